// Fixture for tests of the three windows: private folders, the windows made
// and destroyed as the program does it.
#pragma once

#include "app/LogCode.h"
#include "app/Program.h"
#include "app/docode.h"
#include "app/main.h"
#include "platform/IniFiles.h"
#include "tests/components/GuiTestEnv.h"

#include <gtest/gtest.h>

#include <string>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshUserFolders();
        Headless = false;
        // The design's driver, one session at a time, and its paths from
        // the server's root; the parallel driver and login paths have tests
        // of their own.
        Set("prefs", "parallel", "1");
        Set("prefs", "urlpaths", "root");
    }
    void TearDown() override { DestroyForms(); }

    void Start() { CreateForms(); }
    void Restart()
    {
        DestroyForms();
        CreateForms();
    }
    static void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, "tavro.ini"));
    }
    static std::string Get(const std::string& section, const std::string& key)
    {
        return GetPrivateProfileStringA(section, key, "<missing>", "tavro.ini");
    }
    std::string IniPath() const { return ConfigFolder() + "/tavro.ini"; }
    // A watch folder of its own, made the newest watch-history entry.
    std::string UseWatchFolder(const std::string& name = "watch");
    // The settings of a download test: a watch folder and the output folder
    // `home`/out, both new (the output folder only named unless makeOut),
    // the login u/pw, no log window.
    void UseDownloadSettings(std::string& watch, std::string& out, bool makeOut = true);
    // How many lines of the log window are exactly `line`.
    static int Logged(const std::string& line);

    std::string home;
};
