#include "ui/qt_host.h"

#include <atomic>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "core/event_log.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

bool OnUiThread() { return QThread::currentThread() == qApp->thread(); }

// Runs f on the UI thread: at once when already there, queued otherwise.
template <typename F>
void OnUi(QWidget* context, F f) {
    if (OnUiThread())
        f();
    else if (context)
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

// "Varnok Multibeam Sonar Files (*.QGK)": the pattern also matches lower-case names.
QString DialogFilter(const std::string& filter) {
    QString f = QString::fromStdString(filter);
    const int open = f.indexOf('('), close = f.lastIndexOf(')');
    if (open < 0 || close <= open) return f;
    const QString patterns = f.mid(open + 1, close - open - 1);
    QStringList all;
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts)) {
        all << p;
        if (p.toLower() != p) all << p.toLower();
    }
    return f.left(open + 1) + all.join(' ') + f.mid(close);
}

// The answer nobody gave: a warning is taken, a question declined.
MessageAnswer UnattendedAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel: return MessageAnswer::Cancel;
        case MessageButtons::YesNo: return MessageAnswer::No;
        default: return MessageAnswer::Ok;
    }
}

const char* const kClosingProperty = "varnokClosing";

}  // namespace

void MarkProgramClosing(bool closing) {
    if (qApp) qApp->setProperty(kClosingProperty, closing);
}

bool ProgramClosing() { return qApp && qApp->property(kClosingProperty).toBool(); }

void EndModalDialogs() {
    // Innermost first: each ends its own nested event loop.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog) break;
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            box->done(QMessageBox::Cancel);
        else
            dialog->reject();
        if (QApplication::activeModalWidget() == modal) modal->hide();
    }
}

Host MakeQtHost(QWidget* mainWindow, HostTarget* target, std::shared_ptr<RepaintRequests> repaints,
                UnattendedLog unattended, std::shared_ptr<std::atomic<bool>> closing) {
    QPointer<QWidget> window(mainWindow);
    Host host;
    if (!closing) closing = std::make_shared<std::atomic<bool>>(false);
    // While the program closes nobody may be asked: the box would hold up a
    // shutdown or a service manager for good.
    const auto unanswered = [closing] { return closing->load() || ProgramClosing(); };
    if (unattended) {
        host.ShowMessage = [unattended](const std::string& caption, const std::string& text, MessageButtons buttons) {
            unattended(caption + ": " + text);
            return UnattendedAnswer(buttons);
        };
    } else host.ShowMessage = [window, unanswered](const std::string& caption, const std::string& text,
                                                   MessageButtons buttons) {
        if (unanswered()) {
            LogEvent("warning", caption + ": " + text);
            return UnattendedAnswer(buttons);
        }
        const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
        if (!OnUiThread()) {
            // A worker thread only ever shows warnings; it must not wait for the UI.
            OnUi(window, [window, c, t, unanswered] {
                if (unanswered())
                    LogEvent("warning", (c + ": " + t).toStdString());
                else
                    QMessageBox::warning(window, c, t);
            });
            return MessageAnswer::Ok;
        }
        UiStateUnlock unlocked;
        QMessageBox box(QMessageBox::Warning, c, t, ButtonsFor(buttons), window);
        return AnswerFor(box.exec());
    };
    // Titles are set in the order they were asked for (each under the state
    // lock): a title queued by the acquisition thread that arrives after a newer
    // one set on the UI thread (Record Stop) is stale and dropped.
    auto titleGeneration = std::make_shared<std::atomic<uint64_t>>(0);
    host.SetWindowTitle = [window, titleGeneration](const std::string& title) {
        const QString t = QString::fromStdString(title);
        const uint64_t generation = ++*titleGeneration;
        OnUi(window, [window, t, titleGeneration, generation] {
            if (window && titleGeneration->load() == generation) window->setWindowTitle(t);
        });
    };
    host.ShowWindow = [window, target](const std::string& name, bool shown) {
        OnUi(window, [window, target, name, shown] {
            if (window) target->HostShowWindow(name, shown);
        });
    };
    host.RequestRepaint = [repaints](RepaintArea area) { repaints->Request(area); };
    host.OpenFiles = [window](const std::string& title, const std::string& filter) {
        std::vector<std::string> files;
        if (!OnUiThread()) return files;
        UiStateUnlock unlocked;
        for (const QString& f : QFileDialog::getOpenFileNames(window, QString::fromStdString(title), QString(),
                                                               DialogFilter(filter)))
            files.push_back(f.toStdString());
        return files;
    };
    host.SaveFile = [window](const std::string& title, const std::string& filter, const std::string& proposed) {
        if (!OnUiThread()) return std::string{};
        UiStateUnlock unlocked;
        return QFileDialog::getSaveFileName(window, QString::fromStdString(title), QString::fromStdString(proposed),
                                            DialogFilter(filter))
            .toStdString();
    };
    host.CloseProgram = [window] {
        if (window) QMetaObject::invokeMethod(window, [window] { if (window) window->close(); }, Qt::QueuedConnection);
    };
    return host;
}

}  // namespace varnok
