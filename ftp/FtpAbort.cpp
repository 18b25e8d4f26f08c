// Abort of a running transfer, as RFC 959 asks: Telnet IP, Synch (IAC DM as
// urgent data), ABOR, and one more IAC DM.
#include "ftp/Ftp.h"

namespace {
const char InterruptProcess[] = {'\xFF', '\xF4'};
const char DataMark[] = {'\xFF', '\xF2'};
}

void TFtp::StopTransfer()
{
    if (Aborting)
        return;
    Aborting = true;
    // Inside TLS there is no urgent data and no Telnet signal: ABOR alone.
    if (ControlProtected()) {
        SendLine("ABOR");
        return;
    }

    // Sends all of the bytes with one kind of send; false when StopTransfer
    // must stop. A send that would block is tried again at once.
    auto sendAll = [this](const char* bytes, std::int32_t count, bool urgent) {
        std::int32_t sent = 0;
        while (sent < count) {
            if (ShutDown)
                return false;
            const std::int32_t taken = urgent ? SendOutOfBand(bytes + sent, count - sent)
                                              : Send(bytes + sent, count - sent);
            if (taken > 0)
                sent += taken;
            if (CheckSocketError())
                return false;
        }
        return true;
    };

    if (!sendAll(InterruptProcess, 2, false))
        return;
    if (!sendAll(DataMark, 2, true))
        return;
    SendLine("ABOR");
    if (ShutDown)
        return;
    sendAll(DataMark, 2, false);
}

void TFtp::CancelSession()
{
    // Chained: a URL session still looking the host up or connecting.
    if (!FBusy && !SessionOpen && !Chained)
        return;
    FailSession(ftpeTransferCanceled, "Canceled");
}
