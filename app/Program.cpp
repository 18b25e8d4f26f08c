#include "app/Program.h"

#include "app/LogCode.h"
#include "app/docode.h"
#include "app/main.h"
#include "platform/Application.h"

void CreateForms()
{
    PrefForm = new TPrefForm();
    CallGuarded([] { PrefForm->FormCreate(PrefForm); });
    LogForm = new TLogForm();
    CallGuarded([] { LogForm->FormCreate(LogForm); });
    PrefForm->FlushPendingLog();
    DoForm = new TDoForm();
    CallGuarded([] { DoForm->FormCreate(DoForm); });
}

void StartProgram()
{
    if (!Headless) {
        PrefForm->show();
        return;
    }
    CallGuarded([] {
        PrefForm->FormShow(PrefForm);
        PrefForm->bbUseClick(PrefForm);
    });
}

void DestroyForms()
{
    // Each window's end runs even when an earlier one failed.
    if (DoForm) {
        CallGuarded([] { DoForm->FormDestroy(DoForm); });
        delete DoForm;
    }
    if (LogForm) {
        CallGuarded([] { LogForm->FormDestroy(LogForm); });
        delete LogForm;
    }
    if (PrefForm) {
        CallGuarded([] { PrefForm->FormDestroy(PrefForm); });
        delete PrefForm;
    }
}
