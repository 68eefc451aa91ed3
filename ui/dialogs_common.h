#pragma once
// What every dialog of the program shares: placement on first show, warnings
// through the Host, the number field with its up/down arrows, printf-style
// texts, and applying to the state under its lock.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>

#include "state/sonar_state.h"
#include "ui/state_lock.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class QBoxLayout;
class QHBoxLayout;

namespace varnok {

// printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString QPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The leading decimal number of `text` (after blanks), as the C library reads it;
// nothing when the text does not start with a number.
bool ParseLeadingDouble(const QString& text, double& value);
bool ParseWholeInt(const QString& text, int& value);

// Runs `apply` with the state lock held.
template <typename F>
void WithStateLock(SonarState& state, F&& apply) {
    UiStateLock guard(state);
    apply();
}

// Writes the settings file after a dialog changed settings (takes the lock).
void SaveSettingsAfterDialog(SonarState& state);

// An edit field with up and down arrows beside it, as a number field with a
// spin button. The field holds free text; the arrows call `onStep` with +1 or -1.
class NumberField : public QWidget {
    Q_OBJECT
public:
    NumberField(const QString& name, QWidget* parent);
    QLineEdit* edit() const { return edit_; }
    QToolButton* upArrow() const { return up_; }
    QToolButton* downArrow() const { return down_; }
    QString text() const;
    void setText(const QString& text);
    std::function<void(int direction)> onStep;

private:
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
};

// Base of the dialogs: placed by the dialog rule when first shown, warns through
// the state's Host (so tests never see a blocking box).
class VarnokDialog : public QDialog {
    Q_OBJECT
public:
    VarnokDialog(SonarState& state, QWidget* parent, const QString& title);
    // Whether anything was written to the state while the dialog was open.
    bool Applied() const { return applied_; }

protected:
    void showEvent(QShowEvent* event) override;
    virtual void Place();
    void Warn(const char* caption, const std::string& text);
    // A push button named `objectName`, added to `layout`.
    QPushButton* AddButton(QBoxLayout* layout, const QString& text, const QString& objectName);

    // The button row of the dialogs: "Ok" (the default button), "Apply" when
    // given, the defaults button, "Cancel" (rejects). Further buttons may be
    // added to the returned row.
    struct ButtonRowActions {
        std::function<void()> ok, apply, defaults;
        QString defaultsText = "Defaults";
    };
    QHBoxLayout* AddOkDefaultsCancelRow(const ButtonRowActions& actions);

    SonarState& state_;
    bool applied_ = false;

private:
    bool placed_ = false;
};

// Runs a modal dialog; returns whether it changed the state, and saves the
// settings file when it did.
bool RunDialog(VarnokDialog& dialog, SonarState& state);

}  // namespace varnok
