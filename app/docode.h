// Unit docode: the progress window TDoForm, a strip with a status label and a
// bar along its bottom edge. It always opens 70 pixels high.
#pragma once

#include "platform/Types.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class TDoForm : public QWidget, public TComponent {
public:
    static constexpr int DesignHeight = 70;

    TDoForm();
    ~TDoForm() override;

    QLabel* lDo;
    QProgressBar* pb;
    QPushButton* bbSkip;

    void FormCreate(TObject* Sender);
    void FormResize(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void bbSkipClick(TObject* Sender);

    // Shown and brought to the front; never in headless mode.
    void ShowWindow();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

extern TDoForm* DoForm;
