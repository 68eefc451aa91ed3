#pragma once
// The main window's menu: every item with its command id, check marks and
// greyed state. Items are found by id or by their text without '&' and
// without the shortcut part after the tab ("Record Start...").

#include <QObject>
#include <map>
#include <string>

#include "engine/commands.h"

class QAction;
class QMenu;
class QMenuBar;

namespace varnok {

struct SonarState;

enum class MenuKind { Command, Toggle, Radio };

struct MenuItem {
    int id = 0;
    QAction* action = nullptr;
    MenuKind kind = MenuKind::Command;
};

// The menu text as items are named: without '&' and without the part from the tab on.
std::string MenuItemName(const std::string& text);

class Menus : public QObject {
    Q_OBJECT
public:
    explicit Menus(QMenuBar* bar);

    QAction* Action(int id) const;
    QAction* ActionNamed(const std::string& name) const;
    const std::map<int, MenuItem>& Items() const { return items_; }

    void SetChecked(const std::string& name, bool checked);
    void SetEnabled(const std::string& name, bool enabled);
    void SetChecked(int id, bool checked);
    void SetEnabled(int id, bool enabled);
    // Puts the check mark of a radio group [first, last] on `id` (none when outside).
    void SetRadio(int first, int last, int id);

signals:
    void Command(int id);
    // A top-level menu is about to open.
    void Opening();

private:
    QAction* Add(QMenu* menu, int id, const char* text, MenuKind kind = MenuKind::Command);
    QAction* AddToBar(QMenuBar* bar, int id, const char* text);

    std::map<int, MenuItem> items_;
    std::map<std::string, QAction*> byName_;
};

}  // namespace varnok
