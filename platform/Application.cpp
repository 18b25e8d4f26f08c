/*
 * Drives the program's message loop on two sources: Qt's event loop and the queue of posted
 * messages. ProcessMessages polls Qt at limited intervals and then delivers the posted batch;
 * WaitMessages sleeps in Qt first when that queue is empty. Errors caught by CallGuarded end in
 * HandleException.
 */
#include "Application.h"

#include "Dispatcher.h"
#include "Messages.h"
#include "OutputLines.h"

#include <QCoreApplication>

#include <cctype>
#include <chrono>
#include <cstdio>

static TApplication theApplication;
TApplication* Application = &theApplication;

std::string TApplication::TitleFromExeName(const std::string& exePath)
{
    std::string name = exePath;
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The first dot cuts, so "/opt/MyTool.v2.exe" becomes "MyTool" and then "Mytool"; a name
    // starting with a dot gives an empty title.
    auto dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

TApplication::TApplication() = default;

void TApplication::Run()
{
    // A Terminate that came before the loop started counts too: QCoreApplication::exit has no
    // effect before exec, so the flag has to stop Run here.
    if (terminated_ || !QCoreApplication::instance())
        return;
    QCoreApplication::exec();
}

void TApplication::Terminate()
{
    terminated_ = true;
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

void TApplication::ProcessMessages()
{
    // Asking Qt polls every descriptor. A store pumps before each of its
    // 2048-byte blocks, so a pump soon after the last one delivers only the
    // messages queued on our side, which costs no system call.
    const auto now = std::chrono::steady_clock::now();
    if (QCoreApplication::instance() && now - lastQtPump_ >= kQtPumpInterval) {
        lastQtPump_ = now;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    platform::DeliverPostedBatch();
}

void TApplication::WaitMessages()
{
    // Sleeping with messages still queued would hold them back until some Qt event came, hence the
    // count first.
    if (PendingMessageCount() == 0 && QCoreApplication::instance()) {
        lastQtPump_ = std::chrono::steady_clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ProcessMessages();
}

void TApplication::HandleException(const std::exception& e)
{
    HandleException(std::string(e.what()));
}

void TApplication::HandleException(const std::string& message)
{
    if (ExceptionPresenter) {
        ExceptionPresenter(message);
        return;
    }
    // Collected output goes out first, so the error text follows the lines that led to it.
    FlushOutputLines();
    std::fprintf(stderr, "%s\n", message.c_str());
}

void CallGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(std::string("Unknown error"));
    }
}
