// The Help menu's windows as an operator uses them: the guide's contents
// links go to their sections, Back and Home return, a reopened reader shows
// the guide; the key table wraps its texts inside the window.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

#include "core/host.h"
#include "gui_test_support.h"
#include "ui/help_windows.h"

namespace varnok {
namespace {

TEST(HelpWindows, HeadingAnchorsAreTheOnesTheContentsLinkTo) {
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"1. Start-up", "1-start-up"},
        {"6. Hold, Clear Image and background removal", "6-hold-clear-image-and-background-removal"},
        {"12. Setting the computer clock from GPS", "12-setting-the-computer-clock-from-gps"},
        {"Header block (2048 bytes)", "header-block-2048-bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(HeadingAnchor(c.heading), c.anchor);

    QTextDocument document;
    document.setMarkdown("# Title\n\nText\n\n## 2. Connecting to a head\n\nMore\n");
    EXPECT_EQ(AddHeadingAnchors(document), 2);
    bool named = false;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            named = named || it.fragment().charFormat().anchorNames().contains("2-connecting-to-a-head");
    EXPECT_TRUE(named);
}

// Clicks the middle of the first link to `href` in the reader's viewport.
void ClickLink(QTextBrowser* reader, const QString& href) {
    int position = -1;
    for (QTextBlock b = reader->document()->begin(); b.isValid() && position < 0; b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == href) {
                position = it.fragment().position() + it.fragment().length() / 2;
                break;
            }
    ASSERT_GE(position, 0) << "no link to " << href.toStdString();
    QTextCursor middle(reader->document());
    middle.setPosition(position);
    reader->setTextCursor(middle);
    reader->ensureCursorVisible();
    const QRect at = reader->cursorRect(middle);
    guitest::Click(reader->viewport(), at.center() + QPoint(1, 0));
}

// The top of the heading block `heading` in the viewport's coordinates.
int HeadingTop(QTextBrowser* reader, const QString& heading) {
    for (QTextBlock b = reader->document()->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().headingLevel() > 0 && b.text() == heading) {
            QTextCursor c(b);
            return reader->cursorRect(c).top();
        }
    return -1000000;
}

TEST(HelpWindows, ContentsLinksGoToTheirSectionsBackAndHomeReturnAndReopeningShowsTheGuide) {
    guitest::App();
    auto parent = std::make_unique<QWidget>();
    parent->resize(1000, 800);
    QWidget* window = ShowOperatorGuide(parent.get(), Host{});
    ASSERT_NE(window, nullptr) << "the guide is not found";
    auto* reader = window->findChild<QTextBrowser*>("guide");
    auto* back = window->findChild<QPushButton*>("back");
    auto* home = window->findChild<QPushButton*>("home");
    ASSERT_TRUE(reader && back && home);
    const QUrl guide = reader->source();
    EXPECT_EQ(reader->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(back->isEnabled());

    // The contents entry "8. Playback" puts its heading at the top of the view.
    ClickLink(reader, "#8-playback");
    EXPECT_GT(reader->verticalScrollBar()->value(), 0);
    const int top = HeadingTop(reader, "8. Playback");
    EXPECT_GE(top, -2);
    EXPECT_LT(top, reader->fontMetrics().height() * 2) << "the section starts at the top of the view";
    EXPECT_EQ(reader->source().fragment(), "8-playback");

    // Back returns to the contents, Home too.
    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(reader->source().fragment(), "");
    EXPECT_LT(reader->verticalScrollBar()->value(), 100);

    // Over to the format reference and home again.
    ClickLink(reader, "formats.md");
    EXPECT_TRUE(reader->source().path().endsWith("formats.md")) << reader->source().toString().toStdString();
    EXPECT_TRUE(reader->toPlainText().contains("file and datagram formats", Qt::CaseInsensitive));
    home->click();
    EXPECT_EQ(reader->source().adjusted(QUrl::RemoveFragment), guide);

    // Left on the format reference and closed, it opens on the guide.
    ClickLink(reader, "formats.md");
    ASSERT_TRUE(reader->source().path().endsWith("formats.md"));
    window->close();
    QWidget* again = ShowOperatorGuide(parent.get(), Host{});
    EXPECT_EQ(again, window);
    EXPECT_EQ(reader->source().adjusted(QUrl::RemoveFragment), guide);
    EXPECT_TRUE(reader->toPlainText().contains("operator guide", Qt::CaseInsensitive));
}

TEST(HelpWindows, TheKeyTableWrapsItsTextsInsideTheWindow) {
    guitest::App();
    auto parent = std::make_unique<QWidget>();
    for (const QSize size : {QSize(760, 620), QSize(520, 500)}) {
        QWidget* dialog = ShowKeyboardHelp(parent.get());
        dialog->resize(size);
        QApplication::processEvents();
        auto* table = dialog->findChild<QTableWidget*>("keys");
        ASSERT_NE(table, nullptr);
        const int width = table->viewport()->width();
        SCOPED_TRACE(width);
        EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), width + 1) << "no sideways scrolling";
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        const QFontMetrics fm(table->font());
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < 2; ++c) {
                const QString text = table->item(r, c)->text();
                // The wrapped text's height, in the cell's width less its margins.
                const QRect needed = fm.boundingRect(QRect(0, 0, table->columnWidth(c) - 8, 100000),
                                                     Qt::TextWordWrap, text);
                ASSERT_LE(needed.height(), table->rowHeight(r)) << text.toStdString();
            }
    }
}

}  // namespace
}  // namespace varnok
