/*
 * Shows the queue as a table and passes the user's wishes on without changing the queue itself:
 * clicks, keys, drops and pastes end in callbacks that are set from outside. The way back is
 * QueueChanged, to be called after the queue has changed: it resets the model and finds the
 * selected entry again by the link and name that NoteSelection kept. The states are drawn anew by
 * SessionChanged and by a timer that runs from showEvent to hideEvent. FormCreate and FormDestroy
 * load and save the window's place.
 */
#include "app/QueueForm.h"

#include "app/AppIcon.h"
#include "app/LinkDrop.h"
#include "app/Queue.h"
#include "app/QueueModel.h"
#include "app/Settings.h"
#include "app/main.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TQueueForm* QueueForm = nullptr;

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TQueueForm::TQueueForm(const TQueue& queue) : QWidget(nullptr, Qt::Window), queue_(queue)
{
    setObjectName("QueueForm");
    setWindowTitle("Queue");
    setWindowIcon(TavroIcon().Handle());

    Model = new TQueueModel(queue, this);
    tvQueue = new QTableView(this);
    tvQueue->setObjectName("tvQueue");
    tvQueue->setModel(Model);
    tvQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvQueue->setSelectionMode(QAbstractItemView::SingleSelection);
    tvQueue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvQueue->setWordWrap(false);
    tvQueue->setTextElideMode(Qt::ElideMiddle);
    // Rows of one line, all of one height: sized to their contents, every
    // change of the queue would lay out the text of every row, hidden or
    // not (at 1,000 entries that doubled the time of a small download).
    tvQueue->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvQueue->verticalHeader()->setDefaultSectionSize(tvQueue->fontMetrics().height() + 6);
    QHeaderView* header = tvQueue->horizontalHeader();
    header->setSectionResizeMode(TQueueModel::ColLink, QHeaderView::Stretch);
    header->setSectionResizeMode(TQueueModel::ColName, QHeaderView::Interactive);
    header->setSectionResizeMode(TQueueModel::ColRetries, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TQueueModel::ColState, QHeaderView::Interactive);
    header->resizeSection(TQueueModel::ColName, 100);
    // Wide enough for a running entry: its size, rate and time left.
    header->resizeSection(TQueueModel::ColState, 380);

    bbRemove = MakeButton(this, "bbRemove", "Remove");
    bbTop = MakeButton(this, "bbTop", "Move to top");
    bbRetry = MakeButton(this, "bbRetry", "Retry now");
    bbOpenFolder = MakeButton(this, "bbOpenFolder", "Open folder");
    // The lambdas read the callbacks at the click, so these can be set or replaced after the
    // window is built.
    QObject::connect(bbRemove, &QPushButton::clicked, [this] { Act(OnRemove); });
    QObject::connect(bbTop, &QPushButton::clicked, [this] { Act(OnMoveToTop); });
    QObject::connect(bbRetry, &QPushButton::clicked, [this] { Act(OnRetryNow); });
    // Opening the folder needs no entry, so it goes around Act, and UpdateButtons leaves its
    // button alone.
    QObject::connect(bbOpenFolder, &QPushButton::clicked, [this] {
        if (OnOpenFolder)
            CallGuarded([this] { OnOpenFolder(); });
    });
    // The Delete key in the list removes, as in a file manager.
    tvQueue->installEventFilter(this);
    setAcceptDrops(true);
    // setModel gave the table a new selection model, so this connection has to come after it, and
    // a later setModel would need it made again.
    QObject::connect(tvQueue->selectionModel(), &QItemSelectionModel::selectionChanged, [this] {
        NoteSelection();
        UpdateButtons();
    });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(bbRemove);
    buttons->addWidget(bbTop);
    buttons->addWidget(bbRetry);
    buttons->addStretch(1);
    buttons->addWidget(bbOpenFolder);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(tvQueue);
    layout->addLayout(buttons);

    // Not started here: showEvent does that, so a window that stays hidden costs no ticks.
    tick_ = std::make_unique<QTimer>();
    tick_->setInterval(1000);
    QObject::connect(tick_.get(), &QTimer::timeout, [this] { Model->StatesChanged(); });
    UpdateButtons();
    resize(640, 240);
}

TQueueForm::~TQueueForm()
{
    // Another window may have taken the global pointer by now; it is cleared only while it still
    // names this one.
    if (QueueForm == this)
        QueueForm = nullptr;
}

void TQueueForm::FormCreate(TObject*)
{
    TIniFile ini(SettingsFileName());
    move(ini.ReadInteger("pos", "queueleft", 10), ini.ReadInteger("pos", "queuetop", 10));
    resize(ini.ReadInteger("pos", "queuewidth", 640), ini.ReadInteger("pos", "queueheight", 240));
}

void TQueueForm::FormDestroy(TObject*)
{
    TIniFile ini(SettingsFileName());
    // x() and y() count the window frame in, as move() does; width() and height() leave it out, as
    // resize() does. So the four values go back in FormCreate just as they are written here.
    ini.WriteInteger("pos", "queueleft", x());
    ini.WriteInteger("pos", "queuetop", y());
    ini.WriteInteger("pos", "queuewidth", width());
    ini.WriteInteger("pos", "queueheight", height());
}

void TQueueForm::TakeLinks(const std::vector<std::string>& links)
{
    if (OnLinks && !links.empty())
        CallGuarded([this, &links] { OnLinks(links); });
}

int TQueueForm::SelectedIndex() const
{
    const QModelIndexList rows = tvQueue->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    // The table keeps its old rows until QueueChanged runs, so the row can lie past the end of a
    // queue that has shrunk.
    return row < queue_.Count() ? row : -1;
}

void TQueueForm::SelectIndex(int index)
{
    // Checked against the model's rows, not the queue's, since the table can select no others. An
    // index of -1 clears the selection.
    if (index < 0 || index >= Model->rowCount()) {
        tvQueue->clearSelection();
        return;
    }
    tvQueue->selectRow(index);
}

void TQueueForm::NoteSelection()
{
    selectedRow_ = SelectedIndex();
    selectedLink_ = selectedRow_ >= 0 ? queue_.RemoteList[selectedRow_] : std::string();
    selectedName_ = selectedRow_ >= 0 ? queue_.LocalList[selectedRow_] : std::string();
}

void TQueueForm::QueueChanged()
{
    // The same entry stays selected wherever it went; a removed one gives
    // its place to the entry after it.
    const int row = selectedRow_;
    // Taken before the model is reset: the reset drops the table's selection, and SelectedIndex
    // would then find nothing.
    const std::string link = selectedLink_, name = selectedName_;
    Model->QueueChanged();
    if (row < 0) {
        NoteSelection();
        UpdateButtons();
        return;
    }
    int found = -1;
    // Link and name must both match; of entries alike in both, the first is taken.
    for (int i = 0; i < queue_.Count() && found < 0; ++i)
        if (queue_.RemoteList[i] == link && queue_.LocalList[i] == name)
            found = i;
    // With row 1 of three removed, min(1, 1) selects the entry that moved up into row 1. With row
    // 2 removed, the last one, min(2, 1) selects the new last row. An empty queue gives -1 and so
    // no selection.
    SelectIndex(found >= 0 ? found : std::min(row, queue_.Count() - 1));
    // SelectIndex may change nothing and then no signal comes, as with an emptied queue, so the
    // notes and buttons are brought up to date here as well.
    NoteSelection();
    UpdateButtons();
}

void TQueueForm::SessionChanged()
{
    // A hidden window can skip this, because showEvent refreshes the states when it appears.
    if (isVisible())
        Model->StatesChanged();
}

void TQueueForm::Act(const std::function<void(int)>& action)
{
    // The index is looked up when the action is asked for. The Delete key comes here even with
    // nothing selected, when no button could, so the check is needed besides the disabled buttons.
    const int index = SelectedIndex();
    if (index < 0 || !action)
        return;
    CallGuarded([&action, index] { action(index); });
}

void TQueueForm::UpdateButtons()
{
    const bool any = SelectedIndex() >= 0;
    bbRemove->setEnabled(any);
    bbTop->setEnabled(any);
    bbRetry->setEnabled(any);
}

void TQueueForm::ShowWindow()
{
    if (Headless)
        return;
    show();
    raise();
    activateWindow();
}

// Sees the table's keys before the table does. Delete is used up even with nothing selected; Paste
// is used up only if the clipboard held links, and otherwise goes on to the table. The event's
// type has to be tested before the cast to QKeyEvent.
bool TQueueForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvQueue && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        Act(OnRemove);
        return true;
    }
    if (watched == tvQueue && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && PasteLinks())
        return true;
    return QWidget::eventFilter(watched, event);
}

bool TQueueForm::PasteLinks()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    const std::vector<std::string> links = mime ? LinksFromMime(*mime) : std::vector<std::string>{};
    if (links.empty())
        return false;
    TakeLinks(links);
    return true;
}

void TQueueForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the moves and the drop only after the enter event was accepted, so dragMoveEvent
    // need not look at the data again.
    if (event->mimeData() && !LinksFromMime(*event->mimeData()).empty())
        event->acceptProposedAction();
}

void TQueueForm::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void TQueueForm::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> links =
        event->mimeData() ? LinksFromMime(*event->mimeData()) : std::vector<std::string>{};
    if (links.empty())
        return;
    event->acceptProposedAction();
    TakeLinks(links);
}

// Catches Paste when the focus is outside the table, such as on a button that leaves the key to
// its parent.
void TQueueForm::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) && PasteLinks()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TQueueForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The states may be old after a time hidden, and the timer's first tick is a second away.
    Model->StatesChanged();
    tick_->start();
}

void TQueueForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tick_->stop();
}
