/*
 * Runs the tests with a QCoreApplication alive and SIGPIPE ignored, so writing to a closed socket
 * returns an error instead of ending the process.
 */
#include "platform/Application.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
