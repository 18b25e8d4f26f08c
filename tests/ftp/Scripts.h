// Ready-made scripts and a download fixture for the scripted-server tests.
#pragma once

#include "tests/ftp/FtpRecorder.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using Script = ScriptedFtpServer;

// The steps of a retrieve whose RETR is answered by `retr`, then QUIT.
inline std::vector<Script::Step> RetrieveSteps(const std::string& path, std::vector<Script::Action> retr,
                                               bool quit = true)
{
    std::vector<Script::Step> steps = {
        {"TYPE I", {Script::Send("200 Type set to I\r\n")}},
        {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
        {"RETR " + path, std::move(retr)},
    };
    if (quit)
        steps.push_back({"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}});
    return steps;
}

// RETR answered with 150 (with the size), the data, and 226.
inline std::vector<Script::Action> SendFile(const std::string& content)
{
    return {Script::Send("150 Opening BINARY mode data connection (" + std::to_string(content.size()) + " bytes)\r\n"),
            Script::Wait(100), Script::Connect(), Script::Data(content), Script::CloseData(), Script::Wait(100),
            Script::Send("226 Transfer complete\r\n")};
}

// `preliminary`, the data over an active connection in the given chunks (a
// pause between them, so they tend to come as reads of their own), close,
// 226.
inline std::vector<Script::Action> SendChunks(
    const std::vector<std::string>& chunks,
    const std::string& preliminary = "150 Here comes the directory listing\r\n")
{
    std::vector<Script::Action> a = {Script::Send(preliminary), Script::Connect()};
    for (const std::string& c : chunks) {
        a.push_back(Script::Data(c));
        a.push_back(Script::Wait(80));
    }
    a.push_back(Script::CloseData());
    a.push_back(Script::Wait(80));
    a.push_back(Script::Send("226 Directory send OK\r\n"));
    return a;
}

inline std::vector<std::string> LoginTranscript(const std::string& user = "anonymous",
                                                const std::string& password = "secret")
{
    return {"USER " + user, "PASS " + password, "SYST"};
}

inline std::vector<std::string> RetrieveTranscript(const std::string& path)
{
    return {"TYPE I", "PORT *", "RETR " + path, "QUIT"};
}

// Transcripts are compared exactly, except that "PORT *" matches any PORT
// with six decimal numbers.
inline ::testing::AssertionResult TranscriptIs(const std::vector<std::string>& actual,
                                               const std::vector<std::string>& expected)
{
    static const std::regex port("PORT (\\d{1,3},){5}\\d{1,3}");
    bool same = actual.size() == expected.size();
    for (std::size_t i = 0; same && i < actual.size(); ++i)
        same = expected[i] == "PORT *" ? std::regex_match(actual[i], port) : actual[i] == expected[i];
    if (same)
        return ::testing::AssertionSuccess();
    std::string text = "transcript:";
    for (const std::string& a : actual)
        text += "\n  [" + a + "]";
    text += "\nexpected:";
    for (const std::string& e : expected)
        text += "\n  [" + e + "]";
    return ::testing::AssertionFailure() << text;
}

template <typename... V>
std::vector<std::string> Concat(std::vector<std::string> first, const V&... rest)
{
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

// One component against one scripted server, downloading into a temporary
// folder.
struct ScriptedDownload {
    explicit ScriptedDownload(std::vector<Script::Session> sessions) : server(std::move(sessions)), rec(ftp)
    {
        ftp.UserName = "anonymous";
        ftp.UserPassword = "secret";
        ftp.LocalFile = dir / "out.bin";
        ftp.SetFtpPort(server.Port());
    }
    void Start(const std::string& path = "/file.bin", const std::string& host = "127.0.0.1")
    {
        ftp.Ftp_URL = "ftp://" + host + path;
        ftp.RetrieveURL();
    }
    bool LocalFileExists() const { return FileExists(ftp.LocalFile); }

    TempFolder dir;
    Script server;
    TFtpProbe ftp;
    FtpRecorder rec;
};
