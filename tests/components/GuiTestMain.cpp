// Test main for suites that need widgets: a QApplication (offscreen) instead
// of the shared QCoreApplication, and a private settings folder and home.
#include "platform/Application.h"
#include "tests/components/GuiTestEnv.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FreshUserFolders();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Application->Title = "tavro";
    return RUN_ALL_TESTS();
}
