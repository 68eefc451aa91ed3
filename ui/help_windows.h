#pragma once
// The Help menu's windows: "Keyboard and Mouse", built from the keyboard
// handler's own table, and the operator guide read from the installed copy.

#include <string>
#include <vector>

class QTextDocument;
class QWidget;

namespace varnok {

struct Host;

inline constexpr const char* kKeyboardHelpTitle = "Keyboard and Mouse";
inline constexpr const char* kOperatorGuideTitle = "Operator Guide";
inline constexpr const char* kOperatorGuideFile = "operator-guide.md";

// Shows the "Keyboard and Mouse" window (made once, a child of `parent`).
QWidget* ShowKeyboardHelp(QWidget* parent);

// Where the guide is looked for, first found wins: beside the program's
// installation (../share/doc/varnok), the installation folder it was built
// for, and the source tree's docs folder of a build.
std::vector<std::string> OperatorGuideCandidates();

// Shows the guide in a reader window with Back and Home; says where it looked
// when there is none. Reopened, it shows the guide again.
QWidget* ShowOperatorGuide(QWidget* parent, const Host& host);

// The anchor a Markdown heading is linked by, as the guide's contents write
// it: lower case, blanks to '-', other punctuation dropped ("1. Start-up" ->
// "1-start-up").
std::string HeadingAnchor(const std::string& heading);

// Qt's Markdown import makes no anchors: names every heading of `document`
// with its HeadingAnchor. Returns how many headings were named.
int AddHeadingAnchors(QTextDocument& document);

}  // namespace varnok
