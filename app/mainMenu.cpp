// TPrefForm: the tray icon's menu and the window toggles.
#include "app/main.h"

#include "app/LogCode.h"
#include "app/QueueForm.h"
#include "app/docode.h"
#include "components/TrayIcon.h"
#include "platform/Application.h"

#include <QAction>
#include <QMenu>

namespace {

// Builds the tray icon's menu and handles its entries, which show or hide the log, progress and
// queue windows or switch a setting. A click goes from the action through CallGuarded to a
// handler, and the handler sets the check mark itself. Other code reads the marks of the log,
// progress and notify entries as settings, so they are state as well as display. BuildTrayMenu has
// to run before anything that uses pmIcon or the actions, as those pointers are used without a
// check.
QAction* MakeItem(QMenu& menu, const char* name, const char* caption)
{
    // The menu owns the action it returns, so the pointers kept in the form are valid as long as
    // pmIcon lives.
    QAction* item = caption[0] == '-' ? menu.addSeparator() : menu.addAction(QString::fromUtf8(caption));
    item->setObjectName(name);
    return item;
}

}  // namespace

void TPrefForm::BuildTrayMenu()
{
    pmIcon = std::make_unique<QMenu>();
    pmIcon->setObjectName("pmIcon");
    properties1 = MakeItem(*pmIcon, "properties1", "Properties");
    N1 = MakeItem(*pmIcon, "N1", "-");
    Showlog1 = MakeItem(*pmIcon, "Showlog1", "Show log");
    Showqueue1 = MakeItem(*pmIcon, "Showqueue1", "Show queue");
    Showprogress1 = MakeItem(*pmIcon, "Showprogress1", "Show progress");
    Notify1 = MakeItem(*pmIcon, "Notify1", "Notify");
    Slowdown1 = MakeItem(*pmIcon, "Slowdown1", "Slow down");
    N2 = MakeItem(*pmIcon, "N2", "-");
    Quit1 = MakeItem(*pmIcon, "Quit1", "Quit");
    Showlog1->setCheckable(true);
    Showqueue1->setCheckable(true);
    Showprogress1->setCheckable(true);
    Notify1->setCheckable(true);
    Slowdown1->setCheckable(true);

    QObject::connect(properties1, &QAction::triggered, [this] { CallGuarded([this] { properties1Click(nullptr); }); });
    // The handlers own the check marks: undo the toggle Qt makes on its own.
    QObject::connect(Showlog1, &QAction::triggered, [this](bool checked) {
        // Example: a click on the unchecked entry arrives with checked = true; this puts back
        // false, so the handler finds it unchecked, checks it and shows the log. setChecked does
        // not emit triggered, so there is no second round.
        Showlog1->setChecked(!checked);
        CallGuarded([this] { Showlog1Click(nullptr); });
    });
    QObject::connect(Showprogress1, &QAction::triggered, [this](bool checked) {
        Showprogress1->setChecked(!checked);
        CallGuarded([this] { Showprogress1Click(nullptr); });
    });
    QObject::connect(Notify1, &QAction::triggered, [this](bool checked) {
        Notify1->setChecked(!checked);
        CallGuarded([this] { Notify1Click(nullptr); });
    });
    QObject::connect(Slowdown1, &QAction::triggered, [this](bool checked) {
        Slowdown1->setChecked(!checked);
        CallGuarded([this] { Slowdown1Click(nullptr); });
    });
    QObject::connect(Showqueue1, &QAction::triggered, [this](bool checked) {
        // Showqueue1Click returns early without a queue window, and the mark then stays as it was
        // before the click.
        Showqueue1->setChecked(!checked);
        CallGuarded([this] { Showqueue1Click(nullptr); });
    });
    // The queue window's mark is no setting: it tells whether the window
    // shows, which its own close box changes too.
    QObject::connect(pmIcon.get(), &QMenu::aboutToShow,
                     [this] { Showqueue1->setChecked(QueueForm && QueueForm->isVisible()); });
    QObject::connect(Quit1, &QAction::triggered, [this] { CallGuarded([this] { bbExitClick(nullptr); }); });
}

void TPrefForm::tiTavroRightClick(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    // popup takes screen coordinates and returns at once, without waiting for a choice.
    pmIcon->popup(QPoint(X, Y));
}

void TPrefForm::properties1Click(TObject*)
{
    // show alone does not bring forward a window that is already open behind others.
    show();
    raise();
    activateWindow();
}

void TPrefForm::Showlog1Click(TObject*)
{
    if (Showlog1->isChecked()) {
        Showlog1->setChecked(false);
        LogForm->hide();
    } else {
        Showlog1->setChecked(true);
        LogForm->ShowWindow();
    }
}

void TPrefForm::Showprogress1Click(TObject*)
{
    if (Showprogress1->isChecked()) {
        Showprogress1->setChecked(false);
        DoForm->hide();
    } else {
        Showprogress1->setChecked(true);
        // With nothing running only the mark changes; the driver's OnProgressShow reads it later
        // and shows the window then.
        if (Driver->RunningCount() > 0 || ftpURL->Busy())
            DoForm->ShowWindow();
    }
}

void TPrefForm::Showqueue1Click(TObject*)
{
    if (!QueueForm)
        return;
    if (QueueForm->isVisible()) {
        Showqueue1->setChecked(false);
        QueueForm->hide();
    } else {
        Showqueue1->setChecked(true);
        QueueForm->ShowWindow();
    }
}

// "Slow down": the quiet rate by hand, until unchecked; kept in
// [settings] slowdown.
void TPrefForm::Slowdown1Click(TObject*)
{
    // The mark flips even without RateLimits; otherwise the new state is passed on.
    Slowdown1->setChecked(!Slowdown1->isChecked());
    if (RateLimits)
        RateLimits->SetSlowDown(Slowdown1->isChecked());
}

void TPrefForm::bbShowLogClick(TObject*)
{
    // Checked rather than toggled, so a repeated click keeps the log open, and the driver's
    // OnStarting, which hides an unmarked log, leaves it showing.
    Showlog1->setChecked(true);
    LogForm->ShowWindow();
}
