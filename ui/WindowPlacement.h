#pragma once
// Keeping windows on the screen: the first window's size and a floating window brought back.
#include <QRect>
#include <QSize>
#include <algorithm>

// Before the window is mapped the window system's frame is unknown; this much of the available
// area is left to it on each axis.
constexpr int kWindowFrameAllowance = 40;

// The rectangle moved, and shrunk where it is larger, so that it lies inside the available area.
inline QRect FitRectInto(const QRect& rect, const QRect& available) {
  if (available.isEmpty()) return rect;
  const int width = std::min(rect.width(), available.width());
  const int height = std::min(rect.height(), available.height());
  const int x =
      std::clamp(rect.x(), available.left(), available.left() + available.width() - width);
  const int y =
      std::clamp(rect.y(), available.top(), available.top() + available.height() - height);
  return QRect(x, y, width, height);
}

// The size asked for, or less where it and the window system's frame would not fit the area.
inline QSize FirstWindowSize(const QSize& wanted, const QRect& available) {
  if (available.isEmpty()) return wanted;
  const QSize room(std::max(available.width() - kWindowFrameAllowance, 1),
                   std::max(available.height() - kWindowFrameAllowance, 1));
  return wanted.boundedTo(room);
}
