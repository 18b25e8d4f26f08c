#include "tests/app/AppTestEnv.h"

#include <sys/stat.h>

std::string AppTest::UseWatchFolder(const std::string& name)
{
    std::string folder = home + "/" + name;
    mkdir(folder.c_str(), 0700);
    Set("History", "Tavro\\watch_0", folder);
    return folder;
}
