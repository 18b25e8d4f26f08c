// TPrefForm: its design, start-up, settings file, history boxes, log entry
// point and the end of the run.
#include "app/main.h"

#include "app/AppIcon.h"
#include "app/LogCode.h"
#include "app/PartFiles.h"
#include "app/QueueForm.h"
#include "app/Settings.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "components/TrayShell.h"
#include "net/RateBudget.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/OutputLines.h"
#include "platform/Protect.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

TPrefForm* PrefForm = nullptr;
bool SavedTimerEnabled = true;
bool Headless = false;

namespace {

THistoryComboBox* MakeHistoryBox(QWidget* parent, const char* name, const char* key, int maxLength,
                                 const std::string& initial, bool secret)
{
    auto* box = new THistoryComboBox(parent);
    box->setObjectName(name);
    box->Key = key;
    box->MaxHistoryLength = 10;
    box->SecretHistory = secret;
    box->SetMaxLength(maxLength);
    box->SetText(initial);
    // Long paths must not widen the window beyond its designed size.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    return box;
}

QSpinBox* MakeSpinEdit(QWidget* parent, const char* name, int min, int max)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(min, max);
    // Sized for everyday values, not for the widest number of the range.
    spin->setFixedWidth(50);
    return spin;
}

// For a button whose kind brings no glyph.
constexpr QStyle::StandardPixmap NoGlyph = QStyle::SP_CustomBase;

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap glyph)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    if (glyph != NoGlyph)
        button->setIcon(parent->style()->standardIcon(glyph));
    button->setObjectName(name);
    button->setAutoDefault(false);
    // The three share the row equally, whatever the style's padding.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setMinimumWidth(60);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

TPrefForm::TPrefForm() : QDialog(nullptr, Qt::Window)
{
    BuildDesign();
    BuildTrayMenu();

    FileTimer = std::make_unique<TTimer>(this);
    FileTimer->OnTimer = [this](TObject* s) { Timer(s); };
    Driver = std::make_unique<TDownloadDriver>(this);
    ftpTimer = Driver->ftpTimer.get();
    ftpURL = &Driver->First();
    BindDriver();

    tiTavro = std::make_unique<TTrayIcon>(this);
    tiTavro->SetIcon(TavroIcon());
    tiTavro->OnRightClick = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        tiTavroRightClick(s, b, sh, x, y);
    };
}

TPrefForm::~TPrefForm()
{
    // No change of the folder may reach this window any more.
    changeScan_.reset();
    folderWatch_.reset();
    // The sessions may still report while their sockets close; the driver
    // lets nothing of them reach this window any more.
    ftpURL = nullptr;
    ftpTimer = nullptr;
    Queue = nullptr;
    Driver.reset();
    tiTavro.reset();
    FileTimer.reset();
    if (PrefForm == this)
        PrefForm = nullptr;
}

void TPrefForm::BuildDesign()
{
    setObjectName("PrefForm");
    setWindowTitle("Preferences - Tavro");
    setWindowIcon(TavroIcon().Handle());
    setSizeGripEnabled(false);

    hcbUser = MakeHistoryBox(this, "hcbUser", "Tavro\\user", 50, "Anonymous", false);
    hcbPass = MakeHistoryBox(this, "hcbPass", "Tavro\\password", 50, "", true);
    hcbPass->SetPasswordMode(true);
    hcbOutDir = MakeHistoryBox(this, "hcbOutDir", "Tavro\\output", 100, DefaultFolder(), false);
    hcbWatch = MakeHistoryBox(this, "hcbWatch", "Tavro\\watch", 100, DefaultWatchFolder(), false);
    for (THistoryComboBox* box : {hcbUser, hcbPass, hcbOutDir, hcbWatch})
        box->OnExit = [this](TObject* s) { hcbExit(s); };

    cbSaveLog = new QCheckBox("Save log", this);
    cbSaveLog->setObjectName("cbSaveLog");
    sePeriod = MakeSpinEdit(this, "sePeriod", INT_MIN, INT_MAX);
    seRetries = MakeSpinEdit(this, "seRetries", 1, 100);
    seTimeout = MakeSpinEdit(this, "seTimeout", INT_MIN, INT_MAX);
    QObject::connect(sePeriod, &QSpinBox::valueChanged, [this](int) { CallGuarded([this] { sePeriodChange(nullptr); }); });

    bbShowLog = MakeButton(this, "bbShowLog", "Show Log", NoGlyph);
    bbExit = MakeButton(this, "bbExit", "exit", QStyle::SP_DialogCancelButton);
    bbUse = MakeButton(this, "bbUse", "use", QStyle::SP_DialogOkButton);
    bbUse->setDefault(true);
    QObject::connect(bbShowLog, &QPushButton::clicked, [this] { CallGuarded([this] { bbShowLogClick(nullptr); }); });
    QObject::connect(bbExit, &QPushButton::clicked, [this] { CallGuarded([this] { bbExitClick(nullptr); }); });
    QObject::connect(bbUse, &QPushButton::clicked, [this] { CallGuarded([this] { bbUseClick(nullptr); }); });

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    grid->addWidget(MakeLabel(this, "Label1", "login name", hcbUser), 0, 0);
    grid->addWidget(hcbUser, 0, 1, 1, 3);
    grid->addWidget(MakeLabel(this, "Label2", "login pass", hcbPass), 1, 0);
    grid->addWidget(hcbPass, 1, 1, 1, 3);
    grid->addWidget(MakeLabel(this, "Label3", "save files in", hcbOutDir), 2, 0);
    grid->addWidget(hcbOutDir, 2, 1, 1, 3);
    grid->addWidget(MakeLabel(this, "Label4", "watch dir", hcbWatch), 3, 0);
    grid->addWidget(hcbWatch, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    auto* options = new QGridLayout;
    options->setHorizontalSpacing(6);
    options->setVerticalSpacing(5);
    options->addWidget(cbSaveLog, 0, 0, 1, 2);
    auto* periodLabel = MakeLabel(this, "Label5", "watch interval in sec.", sePeriod);
    periodLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Two lines when the row is short of room, never three.
    periodLabel->setWordWrap(true);
    periodLabel->setMinimumWidth(periodLabel->fontMetrics().horizontalAdvance("watch interval") + 2);
    options->addWidget(periodLabel, 0, 2);
    options->addWidget(sePeriod, 0, 3);
    options->addWidget(MakeLabel(this, "Label6", "retries", seRetries), 1, 0);
    options->addWidget(seRetries, 1, 1);
    auto* timeoutLabel = MakeLabel(this, "Label7", "timeout", seTimeout);
    timeoutLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    options->addWidget(timeoutLabel, 1, 2);
    options->addWidget(seTimeout, 1, 3);
    options->setColumnStretch(2, 1);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(bbShowLog);
    buttons->addWidget(bbExit);
    buttons->addWidget(bbUse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(6);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(options);
    layout->addStretch(2);
    layout->addWidget(bevel);
    layout->addLayout(buttons);

    resize(261, 284);
    setAcceptDrops(true);
    TakeLinksInBoxes();
}

std::string TPrefForm::QueueCountText() const
{
    return Queue ? Queue->CountText() : std::string("0 in queue");
}

std::string TPrefForm::WatchFolder() const
{
    return hcbWatch->Text();
}

bool TPrefForm::SetScanInterval(std::int64_t seconds, bool raise)
{
    if (seconds < 0) {
        if (raise)
            throw Exception("Range check error");
        return false;
    }
    if (seconds > MaxPeriod) {
        if (raise)
            throw Exception("Integer overflow");
        return false;
    }
    FileTimer->SetInterval(static_cast<UINT>(seconds * 1000));
    return true;
}

void TPrefForm::FormCreate(TObject*)
{
    SavedTimerEnabled = true;
    RateLimits = std::make_unique<TRateLimits>(TRateBudget::Process(), [this](const std::string& line) { AddToLog(line); });

    for (THistoryComboBox* box : {hcbUser, hcbPass, hcbOutDir, hcbWatch})
        hcbRead(box);

    {
        TIniFile ini(SettingsFileName());
        move(ini.ReadInteger("pos", "prefleft", 10), ini.ReadInteger("pos", "preftop", 10));
    }
    ReadSettings();
    for (const std::string& problem : Settings().problems)
        AddToLog(problem);
    {
        const TProgramSettings& s = Settings();
        seTimeout->setValue(s.timeout);
        seRetries->setValue(s.retries);
        {
            QSignalBlocker quiet(sePeriod);
            sePeriod->setValue(s.period);
        }
        SetScanInterval(sePeriod->value(), false);
        Showprogress1->setChecked(s.showProgress);
        Showlog1->setChecked(s.showLog);
        cbSaveLog->setChecked(s.saveLog);
        Notify1->setChecked(s.notify);
        Slowdown1->setChecked(s.slowDown);
        // A password the user cleared stays cleared: not the newest entry.
        if (s.passwordCleared)
            hcbPass->SetText("");
    }
    TakeGivenSettings();
    RateLimits->Use(Settings().rate, Settings().slowDown);
    // The stand-ins for "c:\temp" have to exist when they are used.
    EnsureDefaultFolders(hcbOutDir->Text(), WatchFolder());

    // One program per watch folder: its queue files are read only under
    // its lock, and a second program leaves everything as it is.
    const std::string watch = WatchFolder();
    switch (watchLock_.Hold(watch)) {
    case TInstanceLock::Outcome::Held:
        break;
    case TInstanceLock::Outcome::Busy:
        StartRefusal = AlreadyRunningText(watch);
        FileTimer->SetEnabled(false);
        ftpTimer->SetEnabled(false);
        return;
    case TInstanceLock::Outcome::Failed:
        // A folder that is missing or read-only holds no queue to guard; the
        // lock is tried again at every write of the queue files.
        AddToLog("Cannot lock " + LockFileName(watch) + ": " + std::strerror(watchLock_.LastErrno()));
        break;
    }

    Driver->Queue = std::make_unique<TQueue>();
    Queue = Driver->Queue.get();
    Queue->UseJournal = Settings().queueJournal;
    Queue->OnChange = [this] {
        queueSaved_ = SaveQueueAfterChange();
        if (QueueForm)
            QueueForm->QueueChanged();
    };
    try {
        std::vector<std::string> dropped = Queue->Load(WatchFolder());
        for (const std::string& line : dropped)
            AddToLog(line);
        // Part files a crash left behind for entries no longer queued; a
        // queue that could not be read owns unknown ones, so none go then.
        // Those an earlier version named first take their present names.
        RenameOldPartFiles(hcbOutDir->Text(), *Queue);
        RemoveOrphanedParts(hcbOutDir->Text(), *Queue);
        // Make the four files agree again at once, with the journal's
        // changes in them.
        if (Queue->NeedsFold())
            SaveQueueAfterChange(true);
    } catch (const std::exception& e) {
        // The queue stays empty; the rest of the start still happens.
        Application->HandleException(e);
    }

    RateLimits->Start();
    tiTavro->SetActive(true);
    tiTavro->SetToolTip(QueueCountText());
    FollowWatchFolder();
    ShortcutsAtStart();
}

void TPrefForm::TakeGivenSettings()
{
    // Typed into a box and left: the text tops the box's history.
    auto type = [this](THistoryComboBox* box, const std::optional<std::string>& value) {
        if (!value)
            return;
        box->SetText(*value);
        hcbExit(box);
    };
    type(hcbUser, Given.user);
    type(hcbPass, Given.password);
    type(hcbOutDir, Given.output);
    type(hcbWatch, Given.watch);
    if (Given.period) {
        QSignalBlocker quiet(sePeriod);
        sePeriod->setValue(*Given.period);
        SetScanInterval(sePeriod->value(), false);
    }
    if (Given.retries)
        seRetries->setValue(*Given.retries);
    if (Given.timeout)
        seTimeout->setValue(*Given.timeout);
}

void TPrefForm::FormShow(TObject*)
{
    SavedTimerEnabled = ftpTimer->Enabled();
    ftpTimer->SetEnabled(false);
}

void TPrefForm::ReadSettings()
{
    Settings() = ReadProgramSettings(Given);
}

void TPrefForm::bbUseClick(TObject*)
{
    // The settings file may have been edited since the start; the window's
    // own values stay as they are shown.
    ReadSettings();
    RateLimits->Use(Settings().rate, Slowdown1->isChecked());
    // The watch folder may have been changed in the window.
    FollowWatchFolder();
    // Without a notification area the window is the program's only way
    // back: it goes to the task bar instead.
    if (Headless || ShellAvailable())
        hide();
    else
        showMinimized();
    // Always armed: the state recorded at the showing may be stale, and the
    // driver refuses nothing while a session is being set up.
    ftpTimer->SetEnabled(true);
}

void TPrefForm::bbExitClick(TObject*)
{
    Driver->Quit();
    tiTavro->SetActive(false);
    Application->Terminate();
}

void TPrefForm::sePeriodChange(TObject*)
{
    SetScanInterval(sePeriod->value(), true);
}

void TPrefForm::FormDestroy(TObject*)
{
    // Every step runs even when an earlier one failed: a settings write that
    // fails must not cost the queue or leave the icon.
    std::vector<std::string> errors;
    auto attempt = [&errors](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            // A refused file fails every step that writes it: said once.
            if (std::find(errors.begin(), errors.end(), e.what()) == errors.end())
                errors.push_back(e.what());
        }
    };
    for (THistoryComboBox* box : {hcbUser, hcbPass, hcbOutDir, hcbWatch})
        attempt([this, box] { hcbSave(box); });
    attempt([this] {
        TIniFile ini(SettingsFileName());
        ini.WriteInteger("pos", "prefleft", x());
        ini.WriteInteger("pos", "preftop", y());
        TProgramSettings& s = Settings();
        s.timeout = seTimeout->value();
        s.retries = seRetries->value();
        s.period = sePeriod->value();
        s.passwordCleared = hcbPass->Text().empty();
        s.showProgress = Showprogress1->isChecked();
        s.showLog = Showlog1->isChecked();
        s.saveLog = cbSaveLog->isChecked();
        s.notify = Notify1->isChecked();
        s.slowDown = Slowdown1->isChecked();
        WriteProgramSettings(ini, s);
    });
    if (Queue) {
        Queue->OnChange = nullptr;
        attempt([this] {
            LockWatchFolder();
            Queue->Save(WatchFolder());
        });
        Queue = nullptr;
        Driver->Queue.reset();
    }
    tiTavro->SetActive(false);
    endFailed_ = !errors.empty();
    for (const std::string& e : errors)
        Application->HandleException(e);
}

void TPrefForm::LockWatchFolder()
{
    const std::string folder = WatchFolder();
    // Without a lock file (the folder missing or read-only) the write of the
    // queue files itself says what is wrong.
    if (watchLock_.Hold(folder) == TInstanceLock::Outcome::Busy)
        throw Exception(AlreadyRunningText(folder));
}

bool TPrefForm::SaveQueueAfterChange(bool fold)
{
    if (!Queue)
        return false;
    try {
        LockWatchFolder();
        if (fold)
            Queue->Save(WatchFolder());
        else
            Queue->Commit(WatchFolder());
        return true;
    } catch (const std::exception& e) {
        Application->HandleException(e);
        return false;
    }
}

void TPrefForm::hcbRead(THistoryComboBox* box)
{
    const int unopened = box->LoadHistory(SettingsFileName());
    if (box->count() > 0)
        box->SetText(box->Item(0));
    if (unopened > 0) {
        // The login would go on without the password and fail: say why.
        const std::string text =
            "Stored passwords could not be opened with the key file " + ProtectKeyPath() + "; type the password again";
        AddToLog(text);
        if (Headless) {
            FlushOutputLines();
            std::fprintf(stderr, "%s: %s\n", Application->Title.c_str(), text.c_str());
        }
    }
}

void TPrefForm::hcbExit(TObject* Sender)
{
    auto* box = dynamic_cast<THistoryComboBox*>(Sender);
    if (!box)
        return;
    std::string text = box->Text();
    box->AddHistory(text);
    box->SetText(text);
}

void TPrefForm::hcbSave(THistoryComboBox* box)
{
    if (box->SaveHistory(SettingsFileName()) > 0)
        throw Exception("The password could not be protected with the key file " + ProtectKeyPath() +
                        "; it was not saved");
}

void TPrefForm::AddToLog(const std::string& text)
{
    if (Headless) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        WriteOutputLine(line);
    }
    if (!LogForm) {
        pendingLog_.push_back(text);
        return;
    }
    LogForm->Append(text);
}

void TPrefForm::FlushPendingLog()
{
    if (!LogForm)
        return;
    for (const std::string& line : pendingLog_)
        LogForm->Append(line);
    pendingLog_.clear();
}

void TPrefForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Un-minimizing is not a showing of the window.
    if (!event->spontaneous())
        CallGuarded([this] { FormShow(this); });
}

void TPrefForm::closeEvent(QCloseEvent* event)
{
    // The main window: closing it ends the program.
    event->accept();
    Application->Terminate();
}

void TPrefForm::reject()
{
    // Escape does nothing: the window has no cancel button.
}
