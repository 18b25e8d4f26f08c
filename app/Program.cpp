/*
 * Makes the windows, sets the program going and takes the windows down again. CreateForms stops
 * after PrefForm when StartRefusal is set, and DestroyForms reads the same field to decide whether
 * the FormDestroy calls may run. PrefForm is made first and deleted last because the others depend
 * on it: QueueForm shows its queue, and LogForm asks it whether and where to save the log.
 */
#include "app/Program.h"

#include "app/LogCode.h"
#include "app/QueueForm.h"
#include "app/Settings.h"
#include "app/docode.h"
#include "app/main.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"

namespace {

// CallGuarded, telling whether fn ended without an error.
bool Guarded(const std::function<void()>& fn)
{
    bool ok = true;
    CallGuarded([&] {
        // Notes the failure, then throws it on so that CallGuarded still handles it.
        try {
            fn();
        } catch (...) {
            ok = false;
            throw;
        }
    });
    return ok;
}

}  // namespace

bool CreateForms(const TGivenSettings& given)
{
    PrefForm = new TPrefForm();
    PrefForm->Given = given;
    CallGuarded([] { PrefForm->FormCreate(PrefForm); });
    if (!PrefForm->StartRefusal.empty())
        return false;
    LogForm = new TLogForm();
    CallGuarded([] { LogForm->FormCreate(LogForm); });
    PrefForm->FlushPendingLog();
    DoForm = new TDoForm();
    CallGuarded([] { DoForm->FormCreate(DoForm); });
    // Without a queue QueueForm is not made, and DestroyForms passes over it.
    if (PrefForm->Queue) {
        QueueForm = new TQueueForm(*PrefForm->Queue);
        PrefForm->BindQueueForm(*QueueForm);
        CallGuarded([] { QueueForm->FormCreate(QueueForm); });
    }
    return true;
}

bool StartsInTray(bool trayGiven)
{
    // Read here, never written: the key stays as the user set it.
    return trayGiven || TIniFile(SettingsFileName()).ReadBool("settings", "starttray", false);
}

void StartProgram(bool tray)
{
    if (!Headless && !tray) {
        PrefForm->show();
        return;
    }
    CallGuarded([] {
        // No window is shown on this path, so FormShow is called by hand; if it throws, the click
        // is not made.
        PrefForm->FormShow(PrefForm);
        PrefForm->bbUseClick(PrefForm);
    });
}

bool DestroyForms()
{
    // A program that was refused the watch folder leaves every file alone.
    const bool writes = !PrefForm || PrefForm->StartRefusal.empty();
    bool ok = true;
    // Each window's end runs even when an earlier one failed.
    if (QueueForm) {
        // The call stands left of "&& ok": the other way round, an earlier failure would skip it.
        if (writes)
            ok = Guarded([] { QueueForm->FormDestroy(QueueForm); }) && ok;
        delete QueueForm;
    }
    if (DoForm) {
        if (writes)
            ok = Guarded([] { DoForm->FormDestroy(DoForm); }) && ok;
        delete DoForm;
    }
    if (LogForm) {
        if (writes)
            ok = Guarded([] { LogForm->FormDestroy(LogForm); }) && ok;
        delete LogForm;
    }
    if (PrefForm) {
        if (writes) {
            ok = Guarded([] { PrefForm->FormDestroy(PrefForm); }) && ok;
            // Asked after FormDestroy, whose failures it can report, and before the form is
            // deleted.
            ok = !PrefForm->EndFailed() && ok;
        }
        delete PrefForm;
    }
    return ok;
}
