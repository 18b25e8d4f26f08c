#include "app/Autostart.h"

#include "platform/Files.h"
#include "platform/IniFiles.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::string AutostartEntryPath()
{
    return SettingsFolder() + "/autostart/tavro.desktop";
}

std::string DesktopExecArgument(const std::string& arg)
{
    static const char reserved[] = " \t\n\"'\\><~|&;$*?#()`";
    if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos)
        return arg;
    // Inside quotes ", `, $ and \ take a backslash; then the string value's
    // own rule doubles every backslash.
    std::string quoted = "\"";
    // The path a$b becomes "a\$b" in this loop and "a\\$b" after the next one; a single backslash
    // ends up as four.
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        value += c;
        if (c == '\\')
            value += '\\';
    }
    return value;
}

std::string AutostartEntryText(const std::string& program)
{
    // A "%" in the path would start a field code.
    std::string exec;
    for (const char c : DesktopExecArgument(program)) {
        exec += c;
        if (c == '%')
            exec += '%';
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavro\n"
           "Comment=Watches a folder for Internet shortcuts with ftp:// links and downloads them\n"
           // Back to the tray and downloading, as the last session left it.
           "Exec=" + exec + " --tray\n"
           "Icon=tavro\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool SetAutostart(bool on, const std::string& program, std::string& error)
{
    const std::string path = AutostartEntryPath();
    if (!on) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    // A line break in the path would end the Exec line early and put lines of its own into the
    // entry; quoting does not prevent that.
    for (const char c : program) {
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "the program's path holds a control character";
            return false;
        }
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    // A new settings folder is private, as the program makes it.
    if (!ForceDirectories(SettingsFolder(), 0700) || !ForceDirectories(folder, 0755)) {
        error = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteFileAtomic(path, AutostartEntryText(program), 0644)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
