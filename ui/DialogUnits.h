#pragma once
// Dialog units of the dialog templates: a quarter of the font's average character width
// across, an eighth of its height down.
#include <QFontMetrics>
#include <QRect>
#include <QWidget>
#include <algorithm>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFontMetrics& metrics)
      : baseX(AverageWidth(metrics)), baseY(metrics.height() > 0 ? metrics.height() : 1) {}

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
  // Places a static text, widened to its text where the font needs more than the template.
  void PlaceText(QWidget* label, int x, int y, int width, int height) const {
    QRect place = Rect(x, y, width, height);
    place.setWidth(std::max(place.width(), label->sizeHint().width()));
    label->setGeometry(place);
  }

 private:
  // The average character width; where a font declares less than its letters take on average
  // (the measure dialog templates are laid out in), the letters' average, so that the templates'
  // texts fit their boxes.
  static int AverageWidth(const QFontMetrics& metrics) {
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int average = std::max(metrics.averageCharWidth(), (letters / 26 + 1) / 2);
    return average > 0 ? average : 1;
  }

  static int Scale(int units, int base, int divisor) {
    const long long scaled = static_cast<long long>(units) * base * 2 + divisor;
    return static_cast<int>(scaled / (2LL * divisor));
  }

  int baseX;
  int baseY;
};
