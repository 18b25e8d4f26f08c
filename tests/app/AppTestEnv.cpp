/*
 * Puts a test's folders and login into tavro.ini and counts lines in the log window, which must
 * exist by then.
 */
#include "tests/app/AppTestEnv.h"

#include <sys/stat.h>

void AppTest::UseDownloadSettings(std::string& watch, std::string& out, bool makeOut)
{
    watch = UseWatchFolder();
    out = home + "/out";
    if (makeOut)
        mkdir(out.c_str(), 0700);
    Set("History", "Tavro\\output_0", out);
    Set("History", "Tavro\\user_0", "u");
    Set("History", "Tavro\\password_0", "pw");
    Set("settings", "showlog", "0");
}

std::string AppTest::UseWatchFolder(const std::string& name)
{
    std::string folder = home + "/" + name;
    // The result goes unchecked, so a repeated name just reuses its folder.
    mkdir(folder.c_str(), 0700);
    Set("History", "Tavro\\watch_0", folder);
    return folder;
}

int AppTest::Logged(const std::string& line)
{
    int n = 0;
    for (const std::string& l : LogForm->Lines())
        n += l == line;
    return n;
}
