/*
 * Lets the operator pick one of the camera's frame formats from a modal list. The list rows follow
 * the order of formats_, so a row number is also the index that SelectedFormat reads;
 * ChooseVideoFormat builds the dialog, moves it near the middle of the sonar image and runs it.
 */
#include "ui/video_format_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace varnok {

namespace {

// The middle of the sonar image, relative to the main window's top-left corner.
constexpr QPoint kDialogAnchor(508, 332);

// Centred on the anchor, pulled back onto the screen.
void PlaceOnAnchor(QDialog& dialog, QWidget* parent) {
    if (!parent) return;
    const QWidget* main = parent->window();
    const QSize size = dialog.sizeHint();
    // The dialog's centre lands on the anchor: with the main window at (100, 50) and a 300 x 200
    // hint the corner is (100 + 508 - 150, 50 + 332 - 100) = (458, 282).
    QPoint at = main->frameGeometry().topLeft() + kDialogAnchor - QPoint(size.width() / 2, size.height() / 2);
    if (const QScreen* screen = main->screen()) {
        const QRect area = screen->availableGeometry();
        // The upper bound never drops below the lower one, as std::clamp requires, so a dialog
        // wider than the screen goes to its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    dialog.move(at);
}

}  // namespace

VideoFormatDialog::VideoFormatDialog(QWidget* parent, std::vector<VideoFormat> formats, QSize current)
    : QDialog(parent), formats_(std::move(formats)), list_(new QListWidget(this)) {
    setWindowTitle(kVideoFormatDialogTitle);
    int selected = -1;
    for (size_t i = 0; i < formats_.size(); ++i) {
        list_->addItem(QString::fromStdString(formats_[i].Description()));
        // Only the first entry of the current size is taken, so of two pixel formats with that
        // size the earlier wins.
        if (selected < 0 && QSize(formats_[i].Width, formats_[i].Height) == current) selected = int(i);
    }
    // An empty list gets row -1, that is, no selection.
    list_->setCurrentRow(formats_.empty() ? -1 : std::max(selected, 0));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

std::optional<VideoFormat> VideoFormatDialog::SelectedFormat() const {
    const int row = list_->currentRow();
    if (row < 0 || size_t(row) >= formats_.size()) return std::nullopt;
    return formats_[size_t(row)];
}

std::optional<VideoFormat> ChooseVideoFormat(QWidget* parent, const std::vector<VideoFormat>& formats, QSize current) {
    VideoFormatDialog dialog(parent, formats, current);
    // Placed before exec, which shows the dialog; the size hint already covers the layout built in
    // the constructor.
    PlaceOnAnchor(dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.SelectedFormat();
}

}  // namespace varnok
