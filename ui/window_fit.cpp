/*
 * Shrinks a wanted first window size to fit the screen's free area, less room for the window
 * frame.
 */
#include "ui/window_fit.h"

#include <algorithm>

namespace varnok {

QSize FirstWindowSize(QSize wanted, const QRect& available) {
    if (available.isEmpty()) return wanted;
    // Only a quarter of the allowance comes off the width, so a 1280x800 free area caps the size
    // at 1270x760.
    const int width = std::max(1, available.width() - kWindowFrameAllowance / 4);
    const int height = std::max(1, available.height() - kWindowFrameAllowance);
    return QSize(std::min(wanted.width(), width), std::min(wanted.height(), height));
}

}  // namespace varnok
