// Time-outs: an expired lookup or connect, and a session that waits for a
// reply or for data and hears nothing.
#include "ftp/Ftp.h"

#include "platform/Timer.h"

void TFtp::SocketTimedOut(TObject*)
{
    FailSession(ftpeTimeout, "timeout");
}

bool TFtp::AwaitingPeer() const
{
    // Something is owed by the server while a chained operation or a
    // retrieve or quit is under way, and by the data connection that still
    // runs after the server closed the control connection; an idle
    // logged-in session waits for nobody.
    if (ShutDown)
        return false;
    return ControlLost || (SessionOpen && (Chained || FBusy));
}

void TFtp::NoteActivity()
{
    IdleCount = TimeOutIdle;
}

void TFtp::IdleTick(TObject*)
{
    if ((!SessionOpen && !ControlLost) || TimeOutIdle <= 0) {
        IdleTimer->SetEnabled(false);
        return;
    }
    // Time in which the rate cap kept the data waiting is no silence of the
    // peer: only time in which we wanted to read and nothing came counts.
    if (!AwaitingPeer() || DataSocket->TakeRateHold()) {
        IdleCount = TimeOutIdle;
        return;
    }
    if (--IdleCount > 0)
        return;
    IdleTimer->SetEnabled(false);
    FailSession(ftpeTimeout, "timeout");
}
