// The application object: title, message loop, termination and message pumping.
#pragma once

#include "Types.h"

#include <chrono>
#include <exception>
#include <string>

class TApplication {
public:
    // The title rule: the program file's name without folder, cut before its
    // first ".", every character after the first in lower case.
    static std::string TitleFromExeName(const std::string& exePath);

    TApplication();

    std::string Title;

    // Runs the message loop until Terminate. Requires a Qt application object.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Handles everything pending (Qt events, socket notifications, posted
    // messages) and returns. May be called from inside any handler. Qt is
    // asked at most once per kQtPumpInterval; the messages already posted
    // are delivered every time.
    void ProcessMessages();
    static constexpr std::chrono::microseconds kQtPumpInterval{500};
    // As ProcessMessages, but waits for the next event when nothing is
    // pending: for a loop that has nothing to do until a timer or a socket
    // speaks.
    void WaitMessages();

    // Presents an error that escaped a handler: the presenter if one is set
    // (the GUI shows a message box), else the text on standard error.
    void HandleException(const std::exception& e);
    void HandleException(const std::string& message);
    std::function<void(const std::string&)> ExceptionPresenter;

private:
    bool terminated_ = false;
    std::chrono::steady_clock::time_point lastQtPump_{};
};

extern TApplication* Application;

// Runs fn; an exception escaping it is handed to Application->HandleException.
void CallGuarded(const std::function<void()>& fn);
