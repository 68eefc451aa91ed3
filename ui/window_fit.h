#pragma once
// The main window's first size on the screen it opens on: the default size,
// made smaller where the screen's free area (without panels and docks, in
// the scaled pixels of QT_SCALE_FACTOR) is smaller, so the logging status at
// its bottom is never off-screen.

#include <QRect>
#include <QSize>

namespace varnok {

// Room kept for the window manager's title bar and frame.
inline constexpr int kWindowFrameAllowance = 40;

// `wanted` limited to `available` less the frame allowance; an empty
// `available` (no screen known) leaves `wanted` as it is.
QSize FirstWindowSize(QSize wanted, const QRect& available);

}  // namespace varnok
