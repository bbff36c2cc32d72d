#pragma once
// Dialog units of the dialog templates: a quarter of the font's average character width
// across, an eighth of its height down.
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFontMetrics& metrics)
      : baseX(metrics.averageCharWidth() > 0 ? metrics.averageCharWidth() : 1),
        baseY(metrics.height() > 0 ? metrics.height() : 1) {}

  // Rounded to the nearest pixel, halves up, as the dialog manager scales.
  int X(int units) const { return Scale(units, baseX, 4); }
  int Y(int units) const { return Scale(units, baseY, 8); }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  // Places a control at its template position.
  void Place(QWidget* control, int x, int y, int width, int height) const {
    control->setGeometry(Rect(x, y, width, height));
  }

 private:
  static int Scale(int units, int base, int divisor) {
    const long long scaled = static_cast<long long>(units) * base * 2 + divisor;
    return static_cast<int>(scaled / (2LL * divisor));
  }

  int baseX;
  int baseY;
};
