#include "tests/components/GuiTestEnv.h"

#include "platform/Application.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace {

// Every test of a suite gets its own home; they all go when the suite ends,
// so runs do not pile up folders in /tmp.
std::vector<std::string>& MadeHomes()
{
    static std::vector<std::string> homes;
    return homes;
}

void RemoveMadeHomes()
{
    for (const std::string& home : MadeHomes()) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
}

}  // namespace

std::string FreshUserFolders()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // The list outlives every test; its static is made before atexit runs,
    // so it is destroyed only after the folders went.
    if (MadeHomes().empty())
        std::atexit(RemoveMadeHomes);
    MadeHomes().push_back(pattern);
    setenv("HOME", pattern.c_str(), 1);
    std::string config = pattern + "/.config";
    mkdir(config.c_str(), 0700);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return pattern;
}

std::string ConfigFolder()
{
    return std::getenv("XDG_CONFIG_HOME");
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

PresentedErrors::PresentedErrors()
{
    Application->ExceptionPresenter = [this](const std::string& m) { messages.push_back(m); };
}

PresentedErrors::~PresentedErrors()
{
    Application->ExceptionPresenter = nullptr;
}

std::string PresentedErrors::Joined() const
{
    std::string all;
    for (const auto& m : messages)
        all += m + "\n";
    return all;
}
