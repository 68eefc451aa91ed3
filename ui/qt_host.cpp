#include "ui/qt_host.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace varnok {
namespace {

bool OnUiThread() { return QThread::currentThread() == qApp->thread(); }

// Runs f on the UI thread: at once when already there, queued otherwise.
template <typename F>
void OnUi(QWidget* context, F f) {
    if (OnUiThread())
        f();
    else
        QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

QMessageBox::StandardButtons ButtonsFor(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
        default: return QMessageBox::Ok;
    }
}

MessageAnswer AnswerFor(int button) {
    switch (button) {
        case QMessageBox::Cancel: return MessageAnswer::Cancel;
        case QMessageBox::Yes: return MessageAnswer::Yes;
        case QMessageBox::No: return MessageAnswer::No;
        default: return MessageAnswer::Ok;
    }
}

}  // namespace

Host MakeQtHost(QWidget* mainWindow) {
    QPointer<QWidget> window(mainWindow);
    Host host;
    host.ShowMessage = [window](const std::string& caption, const std::string& text, MessageButtons buttons) {
        const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
        if (!OnUiThread()) {
            // A worker thread only ever shows warnings; it must not wait for the UI.
            OnUi(window, [window, c, t] { QMessageBox::warning(window, c, t); });
            return MessageAnswer::Ok;
        }
        QMessageBox box(QMessageBox::Warning, c, t, ButtonsFor(buttons), window);
        return AnswerFor(box.exec());
    };
    host.SetWindowTitle = [window](const std::string& title) {
        const QString t = QString::fromStdString(title);
        OnUi(window, [window, t] {
            if (window) window->setWindowTitle(t);
        });
    };
    host.RequestRepaint = [window](RepaintArea) {
        OnUi(window, [window] {
            if (window) window->update();
        });
    };
    host.OpenFiles = [window](const std::string& title, const std::string& filter) {
        std::vector<std::string> files;
        for (const QString& f : QFileDialog::getOpenFileNames(window, QString::fromStdString(title), QString(),
                                                               QString::fromStdString(filter)))
            files.push_back(f.toStdString());
        return files;
    };
    host.SaveFile = [window](const std::string& title, const std::string& filter, const std::string& proposed) {
        return QFileDialog::getSaveFileName(window, QString::fromStdString(title), QString::fromStdString(proposed),
                                            QString::fromStdString(filter))
            .toStdString();
    };
    host.CloseProgram = [window] {
        OnUi(window, [window] {
            if (window) window->close();
        });
    };
    return host;
}

}  // namespace varnok
