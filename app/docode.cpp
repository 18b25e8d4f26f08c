/*
 * Shows the small download window with its label, progress bar and skip button, and keeps its
 * place between runs. The constructor only builds the widgets; FormCreate loads the stored
 * position and width, and FormDestroy writes them back. Each resize lays the widgets out again,
 * and the button hands its click to the preferences window's driver.
 */
#include "app/docode.h"

#include "app/AppIcon.h"
#include "app/Settings.h"
#include "app/main.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>

TDoForm* DoForm = nullptr;

namespace {
constexpr int BarHeight = 16;
}

TDoForm::TDoForm()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName("DoForm");
    setWindowTitle("downloading");
    setWindowIcon(TavroIcon().Handle());

    lDo = new QLabel("lDo", this);
    lDo->setObjectName("lDo");
    lDo->move(4, 8);
    lDo->setTextFormat(Qt::PlainText);

    pb = new QProgressBar(this);
    pb->setObjectName("pb");
    pb->setRange(0, 100);
    pb->setValue(0);
    pb->setTextVisible(false);

    bbSkip = new QPushButton(style()->standardIcon(QStyle::SP_MediaSkipForward), "Skip", this);
    bbSkip->setObjectName("bbSkip");
    bbSkip->setGeometry(0, 4, 55, 21);
    bbSkip->hide();
    QObject::connect(bbSkip, &QPushButton::clicked, [this] { CallGuarded([this] { bbSkipClick(nullptr); }); });

    resize(381, DesignHeight);
}

TDoForm::~TDoForm()
{
    // Clears the global only if it still points here, so a newer window is not lost.
    if (DoForm == this)
        DoForm = nullptr;
}

void TDoForm::FormCreate(TObject*)
{
    TIniFile ini(SettingsFileName());
    move(ini.ReadInteger("pos", "doleft", 10), ini.ReadInteger("pos", "dotop", 10));
    // The stored height is never read.
    resize(ini.ReadInteger("pos", "dowidth", 200), DesignHeight);
}

void TDoForm::FormResize(TObject*)
{
    // The button is 55 wide, so 65 leaves a margin of 10: at width 381 it spans 316 to 371.
    bbSkip->move(width() - 65, bbSkip->y());
}

void TDoForm::FormDestroy(TObject*)
{
    TIniFile ini(SettingsFileName());
    ini.WriteInteger("pos", "doleft", x());
    ini.WriteInteger("pos", "dotop", y());
    ini.WriteInteger("pos", "dowidth", width());
    ini.WriteInteger("pos", "doheight", height());
}

void TDoForm::bbSkipClick(TObject*)
{
    PrefForm->Driver->SkipShown();
}

void TDoForm::ShowWindow()
{
    // Without a display nothing may be shown, so the call does nothing.
    if (Headless)
        return;
    show();
    raise();
}

void TDoForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bar runs along the bottom edge over the full width.
    pb->setGeometry(0, height() - BarHeight, width(), BarHeight);
    // The label starts at 4, so 8 leaves the same margin on the right; the max prevents a negative
    // width in a very narrow window.
    lDo->resize(std::max(0, width() - 8), lDo->sizeHint().height());
    CallGuarded([this] { FormResize(this); });
}
