#include "app/ErrorBox.h"

#include "platform/Application.h"

#include <QMessageBox>

void InstallMessageBoxPresenter()
{
    Application->ExceptionPresenter = [](const std::string& message) {
        const QString title = QString::fromUtf8(Application->Title);
        const QString text = QString::fromUtf8(message);
        if (Application->Terminated()) {
            // The loop has ended: nothing else can run while the box waits.
            QMessageBox::critical(nullptr, title, text);
            return;
        }
        // Not modal: a nested loop here would run socket notifications and
        // timers inside the handler that failed.
        auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
}

void ShowMessageAndWait(const std::string& message)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(Application->Title), QString::fromUtf8(message));
}
