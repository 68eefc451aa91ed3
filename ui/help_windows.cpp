/*
 * Builds the Help menu's two windows. The keyboard window is a read-only two-column table filled
 * from the key bindings and the mouse help, and a ColumnFitter keeps its key column narrow as the
 * window is resized. The operator guide is a Markdown file taken from the first candidate path
 * that exists and shown in a text browser. Every page it loads gets anchors on its headings, so
 * that links into the contents can scroll to them. Each window is found again by its object name
 * among the parent's direct children, so repeated calls raise the same window instead of making
 * another.
 */
#include "ui/help_windows.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include <cctype>

#include "core/event_log.h"
#include "core/host.h"
#include "ui/key_bindings.h"

namespace varnok {
namespace {

// Searches only the parent's direct children by object name, so each help window exists once per
// parent. With no parent this returns nullptr and every call builds a new window.
QWidget* ExistingChild(QWidget* parent, const char* name) {
    return parent ? parent->findChild<QWidget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly) : nullptr;
}

// show() alone would leave a window that is already open behind others, so it is also raised and
// given focus.
void Raise(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

// Keeps the key column at most two fifths of the table as the window changes size.
class ColumnFitter : public QObject {
public:
    // Parented to the table, so it is deleted with the table. The natural width is read once here,
    // so it must be made after the column has been sized to its contents.
    explicit ColumnFitter(QTableWidget* table) : QObject(table), table_(table), natural_(table->columnWidth(0)) {}
    // For example, a natural width of 300 px and a 600 px viewport give min(300, 240) = 240 px.
    void Fit() { table_->setColumnWidth(0, std::min(natural_, table_->viewport()->width() * 2 / 5)); }

protected:
    // Passes the event on to the base class, so the resize itself still takes place.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* table_;
    int natural_;
};


}  // namespace

// A second call only brings the existing window to the front.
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
    // Long texts wrap inside the window's width: no cut-off cells, no sideways scrolling.
    table->setWordWrap(true);
    table->setTextElideMode(Qt::ElideNone);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto addRow = [table](const char* what, const char* does) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(what)));
        table->setItem(row, 1, new QTableWidgetItem(QString::fromUtf8(does)));
    };
    // Keys come first and mouse gestures after, each in the order of its table.
    for (const KeyBinding& b : KeyBindings()) addRow(b.keys, b.does);
    for (const MouseHelp& m : MouseActions()) addRow(m.gesture, m.does);
    // The key column can be dragged, and the description column takes whatever width is left.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The first column as wide as its texts, up to two fifths of the table.
    table->resizeColumnToContents(0);
    auto* fitter = new ColumnFitter(table);
    // The filter sits on the viewport because the viewport's width, not the table's, is what the
    // two fifths are measured against.
    table->viewport()->installEventFilter(fitter);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(table);
    dialog->resize(760, 620);
    // Fitted once after the initial resize, since no resize event may reach the filter before the
    // window is shown.
    fitter->Fit();
    Raise(dialog);
    return dialog;
}

// For example, "Tide_Files (2)" becomes "tide_files-2": the parentheses are dropped, the blank
// becomes '-' and '_' is kept. Bytes of 0x80 and above are copied unchanged, so UTF-8 letters pass
// through without lower-casing. Each char is read as unsigned char so that isalnum and tolower
// never receive a negative value.
std::string HeadingAnchor(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c)) anchor += char(std::tolower(c));
        else if (c == ' ' || c == '-') anchor += '-';
        else if (c == '_' || c >= 0x80) anchor += char(c);
    }
    return anchor;
}

int AddHeadingAnchors(QTextDocument& document) {
    int added = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Only heading blocks with text are named. The text is trimmed first so surrounding blanks
        // add no stray '-'.
        if (block.blockFormat().headingLevel() <= 0 || block.text().isEmpty()) continue;
        const QString name = QString::fromStdString(HeadingAnchor(block.text().trimmed().toStdString()));
        QTextCursor cursor(block);
        cursor.setPosition(block.position());
        // The block's length includes its separator, so length - 1 selects exactly the heading's
        // text.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorNames({name});
        // Merging adds the anchor without losing the heading's existing character format.
        cursor.mergeCharFormat(format);
        ++added;
    }
    return added;
}

// Order is the search order. The first path is relative to the executable's folder and is made
// absolute. The other two exist only when their macros are defined at build time.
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
    // The candidate list is built again only to tell the user every place that was searched.
    if (found.empty()) {
        std::string where;
        for (const std::string& path : OperatorGuideCandidates()) where += "\n" + path;
        LogEvent("help", "operator guide not found");
        ShowWarning(host, kOperatorGuideTitle, "The operator guide is not installed. Looked for:" + where);
        return nullptr;
    }
    const QFileInfo file(QString::fromStdString(found));
    const QUrl guide = QUrl::fromLocalFile(file.absoluteFilePath());
    if (QWidget* w = ExistingChild(parent, "operatorGuide")) {
        // Reopened, it shows the guide again, wherever the reader was left.
        if (auto* reader = w->findChild<QTextBrowser*>("guide"); reader && reader->source().adjusted(QUrl::RemoveFragment) != guide)
            reader->setSource(guide, QTextDocument::MarkdownResource);
        Raise(w);
        return w;
    }
    auto* window = new QDialog(parent);
    window->setObjectName("operatorGuide");
    window->setWindowTitle(kOperatorGuideTitle);
    auto* reader = new QTextBrowser(window);
    reader->setObjectName("guide");
    reader->setOpenExternalLinks(true);
    // Relative links and images in the guide resolve against the guide's own folder.
    reader->setSearchPaths({file.absolutePath()});
    auto* back = new QPushButton("Back", window);
    back->setObjectName("back");
    // Starts disabled; backwardAvailable enables it once there is a page to go back to.
    back->setEnabled(false);
    auto* home = new QPushButton("Home", window);
    home->setObjectName("home");
    QObject::connect(back, &QPushButton::clicked, reader, &QTextBrowser::backward);
    QObject::connect(reader, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    QObject::connect(home, &QPushButton::clicked, reader, [reader, guide] {
        // Already on the guide, Home scrolls to the top instead of reloading. The fragment is
        // ignored in this comparison.
        if (reader->source().adjusted(QUrl::RemoveFragment) == guide)
            reader->verticalScrollBar()->setValue(0);
        else
            reader->setSource(guide, QTextDocument::MarkdownResource);
    });
    // Every page read gets its headings' anchors, then goes to the one asked for.
    QObject::connect(reader, &QTextBrowser::sourceChanged, reader, [reader](const QUrl& url) {
        AddHeadingAnchors(*reader->document());
        if (url.hasFragment()) reader->scrollToAnchor(url.fragment());
    });
    // Loaded after the sourceChanged connection is made, so that this first page also gets its
    // heading anchors.
    reader->setSource(guide, QTextDocument::MarkdownResource);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(home);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(buttons);
    layout->addWidget(reader);
    window->resize(900, 720);
    Raise(window);
    return window;
}

}  // namespace varnok
