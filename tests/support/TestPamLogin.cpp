/*
 * Writes a PAM service file under a name of its own and a user list holding one account. The
 * constructor asks Unavailable first and leaves a reason in why_ at each early return. It sets
 * file_ and service_ last, so Ok() stays false after an early return and the destructor has
 * nothing to unlink.
 */
#include "tests/support/TestPamLogin.h"

#include <fstream>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the full path of the first readable match, or an empty string, which Unavailable turns
// into a reason not to run.
std::string PamModule(const std::string& name)
{
    for (const char* dir : {"/lib/x86_64-linux-gnu/security/", "/usr/lib/x86_64-linux-gnu/security/",
                            "/lib/aarch64-linux-gnu/security/", "/usr/lib/aarch64-linux-gnu/security/",
                            "/lib/security/", "/usr/lib/security/", "/lib64/security/"})
        if (access((dir + name).c_str(), R_OK) == 0)
            return dir + name;
    return std::string();
}

std::string RandomHex(std::size_t digits)
{
    std::random_device seed;
    std::mt19937_64 pick(seed());
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < digits; ++i)
        text += hex[pick() % 16];
    return text;
}

// An account without root's rights whose home folder exists; not vsftpd's
// anonymous user.
std::string Account()
{
    for (const char* name : {"nobody", "daemon", "bin"}) {
        const passwd* p = getpwnam(name);
        struct stat st{};
        if (p && p->pw_uid != 0 && p->pw_dir && stat(p->pw_dir, &st) == 0 && S_ISDIR(st.st_mode))
            return name;
    }
    return std::string();
}

}  // namespace

std::string TestPamLogin::Unavailable()
{
    if (geteuid() != 0)
        return "a PAM service in /etc/pam.d needs root";
    if (PamModule("pam_listfile.so").empty())
        return "pam_listfile.so is not installed";
    if (Account().empty())
        return "no account without root's rights has a home folder";
    return std::string();
}

TestPamLogin::TestPamLogin()
{
    why_ = Unavailable();
    if (!why_.empty())
        return;
    user_ = Account();
    if (folder_.Path().empty()) {
        why_ = "no temporary folder";
        return;
    }
    password_ = "pw-" + RandomHex(16);
    const std::string list = folder_ / "users";
    {
        // The inner block closes the stream, so the name is written out before the mode changes
        // and before a login reads the list.
        std::ofstream out(list);
        out << user_ << "\n";
    }
    chmod(list.c_str(), 0600);
    // The process id and random digits keep test runs on one machine from sharing a service file.
    const std::string name = "tavro-test-" + std::to_string(getpid()) + "-" + RandomHex(8);
    const std::string file = "/etc/pam.d/" + name;
    {
        std::ofstream out(file);
        // With sense=allow a name outside the list is refused, and onerr=fail refuses everyone
        // when the list cannot be read.
        out << "auth required " << PamModule("pam_listfile.so") << " item=user sense=allow onerr=fail file=" << list
            << "\n"
               "auth required pam_permit.so\n"
               "account required pam_permit.so\n"
               "session required pam_permit.so\n";
        if (!out) {
            why_ = "cannot write " + file;
            ::unlink(file.c_str());
            return;
        }
    }
    file_ = file;
    service_ = name;
}

TestPamLogin::~TestPamLogin()
{
    if (!file_.empty())
        ::unlink(file_.c_str());
}
