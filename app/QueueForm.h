// The queue window TQueueForm, behind the tray menu's "Show queue": the
// queue in order with each entry's state, and the actions on an entry.
#pragma once

#include "platform/Types.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTableView;
class QTimer;
class TQueue;
class TQueueModel;
struct TQueueSession;

class TQueueForm : public QWidget, public TComponent {
public:
    explicit TQueueForm(const TQueue& queue);
    ~TQueueForm() override;

    QTableView* tvQueue;
    QPushButton* bbRemove;
    QPushButton* bbTop;
    QPushButton* bbRetry;
    QPushButton* bbOpenFolder;
    TQueueModel* Model;

    // The actions, each given the selected entry's index in the queue.
    std::function<void(int)> OnRemove;
    std::function<void(int)> OnMoveToTop;
    std::function<void(int)> OnRetryNow;
    std::function<void()> OnOpenFolder;
    // Links handed to the window (dropped or pasted): whoever takes them in
    // sets this; TakeLinks is the one way in.
    std::function<void(const std::vector<std::string>&)> OnLinks;
    void TakeLinks(const std::vector<std::string>& links);

    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);

    // The queue changed: the rows again, the selection kept on its entry.
    void QueueChanged();
    // The running download moved on.
    void SessionChanged();
    // The selected entry's index in the queue, or -1.
    int SelectedIndex() const;
    void SelectIndex(int index);
    // Shown and brought to the front; never in headless mode.
    void ShowWindow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Links dropped onto the window or pasted into it go to TakeLinks.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Act(const std::function<void(int)>& action);
    void UpdateButtons();
    const TQueue& queue_;
    // The selected entry as it was chosen: by the time the window hears of
    // a change, the rows have moved.
    std::string selectedLink_, selectedName_;
    int selectedRow_ = -1;
    void NoteSelection();
    // The clipboard's links to TakeLinks; false when it holds none.
    bool PasteLinks();
    // Retry times pass and percentages move: the states are drawn again
    // every second while the window is shown.
    std::unique_ptr<QTimer> tick_;
};

extern TQueueForm* QueueForm;
