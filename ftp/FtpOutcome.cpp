// The rule for "the operation came to its end whole".
#include "ftp/FtpOutcome.h"

TTransferOutcome Judge(const TTransferSeen& seen)
{
    TTransferOutcome outcome;
    if (!seen.success)
        return outcome;
    switch (seen.awaited) {
    case TAwaitedEnd::Nothing:
        break;
    case TAwaitedEnd::BothHalves:
        // A closed control connection also posts the ready message, and an
        // aborted transfer ends with one: neither is a whole transfer.
        if (!seen.dataDone || !seen.controlDone || seen.aborting)
            return outcome;
        // A continued file counts whole: what it held, and what came.
        if (seen.announcedSize && !seen.text && seen.offset + seen.bytes != *seen.announcedSize) {
            outcome.kind = TTransferOutcome::Incomplete;
            outcome.bytes = seen.offset + seen.bytes;
            outcome.expected = *seen.announcedSize;
            return outcome;
        }
        break;
    case TAwaitedEnd::BackToIdle:
        if (!seen.backToIdle)
            return outcome;
        break;
    }
    outcome.kind = TTransferOutcome::Complete;
    return outcome;
}
