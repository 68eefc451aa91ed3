#include "ui/help_windows.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/event_log.h"
#include "core/host.h"
#include "ui/key_bindings.h"

namespace varnok {
namespace {

QWidget* ExistingChild(QWidget* parent, const char* name) {
    return parent ? parent->findChild<QWidget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly) : nullptr;
}

void Raise(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace

QWidget* ShowKeyboardHelp(QWidget* parent) {
    if (QWidget* w = ExistingChild(parent, "keyboardHelp")) {
        Raise(w);
        return w;
    }
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("keyboardHelp");
    dialog->setWindowTitle(kKeyboardHelpTitle);
    auto* table = new QTableWidget(dialog);
    table->setObjectName("keys");
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({"Key or mouse", "What it does"});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    auto addRow = [table](const char* what, const char* does) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(what)));
        table->setItem(row, 1, new QTableWidgetItem(QString::fromUtf8(does)));
    };
    for (const KeyBinding& b : KeyBindings()) addRow(b.keys, b.does);
    for (const MouseHelp& m : MouseActions()) addRow(m.gesture, m.does);
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(table);
    dialog->resize(760, 620);
    Raise(dialog);
    return dialog;
}

std::vector<std::string> OperatorGuideCandidates() {
    std::vector<std::string> paths;
    const QString beside = QCoreApplication::applicationDirPath() + "/../share/doc/varnok/" + kOperatorGuideFile;
    paths.push_back(QFileInfo(beside).absoluteFilePath().toStdString());
#ifdef VARNOK_DOC_DIR
    paths.push_back(std::string(VARNOK_DOC_DIR) + "/" + kOperatorGuideFile);
#endif
#ifdef VARNOK_SOURCE_DOC_DIR
    paths.push_back(std::string(VARNOK_SOURCE_DOC_DIR) + "/" + kOperatorGuideFile);
#endif
    return paths;
}

QWidget* ShowOperatorGuide(QWidget* parent, const Host& host) {
    std::string found;
    for (const std::string& path : OperatorGuideCandidates())
        if (QFileInfo(QString::fromStdString(path)).isFile()) {
            found = path;
            break;
        }
    if (found.empty()) {
        std::string where;
        for (const std::string& path : OperatorGuideCandidates()) where += "\n" + path;
        LogEvent("help", "operator guide not found");
        ShowWarning(host, kOperatorGuideTitle, "The operator guide is not installed. Looked for:" + where);
        return nullptr;
    }
    if (QWidget* w = ExistingChild(parent, "operatorGuide")) {
        Raise(w);
        return w;
    }
    auto* window = new QDialog(parent);
    window->setObjectName("operatorGuide");
    window->setWindowTitle(kOperatorGuideTitle);
    auto* reader = new QTextBrowser(window);
    reader->setObjectName("guide");
    reader->setOpenExternalLinks(true);
    const QFileInfo file(QString::fromStdString(found));
    reader->setSearchPaths({file.absolutePath()});
    reader->setSource(QUrl::fromLocalFile(file.absoluteFilePath()), QTextDocument::MarkdownResource);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(reader);
    window->resize(900, 720);
    Raise(window);
    return window;
}

}  // namespace varnok
