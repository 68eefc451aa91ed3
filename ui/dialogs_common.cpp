/*
 * Holds what the program's dialogs share. It has printf-style formatting into std::string and
 * QString, lenient and strict number parsing, and the NumberField edit-plus-arrows widget.
 * VarnokDialog is the base class: it places itself once on first show, warns through the state's
 * host, and builds the standard button row. RunDialog runs a dialog modally and saves the settings
 * file when a subclass has set applied_.
 */
#include "ui/dialogs_common.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/settings_file.h"
#include "ui/dialog_placement.h"

namespace varnok {

namespace {

// Two passes. The first call measures the length with a null buffer on a copy, because a va_list
// consumed by vsnprintf cannot be reused. The second writes into a buffer with room for the
// terminator. n <= 0 covers both empty output and a format error, and gives "".
std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buffer(size_t(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), size_t(n));
}

}  // namespace

std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

QString QPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return QString::fromStdString(text);
}

// strtod skips leading blanks and reads the longest number prefix, so "12.5 m" gives 12.5 and
// "abc" fails. errno is cleared first so only this call's ERANGE counts. Out-of-range and
// non-finite results are rejected. On failure `value` is left untouched.
bool ParseLeadingDouble(const QString& text, double& value) {
    const std::string s = text.toStdString();
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Unlike ParseLeadingDouble, the whole trimmed text must be an integer: "12 m" and "12.5" fail.
// `value` is only written on success.
bool ParseWholeInt(const QString& text, int& value) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok) value = v;
    return ok;
}

void SaveSettingsAfterDialog(SonarState& state) {
    WithStateLock(state, [&] { SaveSettings(state); });
}

// Children are named after the field: "depth" gives "depthEdit", "depthUp" and "depthDown". Held
// arrows repeat their clicks, and NoFocus keeps keyboard focus in the edit. Without onStep the
// arrows do nothing.
NumberField::NumberField(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(name + "Edit");
    up_ = new QToolButton(this);
    up_->setObjectName(name + "Up");
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setObjectName(name + "Down");
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(16, 11);
    }
    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(edit_);
    row->addLayout(arrows);
    connect(up_, &QToolButton::clicked, this, [this] {
        if (onStep) onStep(+1);
    });
    connect(down_, &QToolButton::clicked, this, [this] {
        if (onStep) onStep(-1);
    });
}

QString NumberField::text() const { return edit_->text(); }

void NumberField::setText(const QString& text) { edit_->setText(text); }

VarnokDialog::VarnokDialog(SonarState& state, QWidget* parent, const QString& title)
    : QDialog(parent), state_(state) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// Placement happens only on the first show. Later shows keep wherever the dialog was last.
void VarnokDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (placed_) return;
    placed_ = true;
    Place();
}

// Placed against the outermost ancestor of the parent. With no parent, MainWindowOf gives null and
// PlaceDialog centres on the screen.
void VarnokDialog::Place() { PlaceDialog(this, MainWindowOf(parentWidget())); }

void VarnokDialog::Warn(const char* caption, const std::string& text) { ShowWarning(state_.host, caption, text); }

// The Ok action is connected directly, so the action itself must accept the dialog; only Cancel
// closes it unconditionally. The defaults button's object name is its text in lower case, e.g.
// "Defaults" gives "defaults".
QHBoxLayout* VarnokDialog::AddOkDefaultsCancelRow(const ButtonRowActions& actions) {
    auto* row = new QHBoxLayout;
    QPushButton* ok = AddButton(row, "Ok", "ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, actions.ok);
    if (actions.apply) connect(AddButton(row, "Apply", "apply"), &QPushButton::clicked, this, actions.apply);
    connect(AddButton(row, actions.defaultsText, actions.defaultsText.toLower()), &QPushButton::clicked, this,
            actions.defaults);
    connect(AddButton(row, "Cancel", "cancel"), &QPushButton::clicked, this, &QDialog::reject);
    return row;
}

QPushButton* VarnokDialog::AddButton(QBoxLayout* layout, const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    // With autoDefault off, Enter reaches the Ok button rather than whichever button has focus.
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
}

// The exec result is ignored; only Applied counts. An Apply followed by Cancel therefore still
// saves the settings.
bool RunDialog(VarnokDialog& dialog, SonarState& state) {
    dialog.exec();
    if (dialog.Applied()) SaveSettingsAfterDialog(state);
    return dialog.Applied();
}

}  // namespace varnok
