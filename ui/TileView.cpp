#include "ui/TileView.h"

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "document/TileDocument.h"
#include "document/TileEdits.h"
#include "ui/Resources.h"
#include "ui/TileHistory.h"

CTileView::CTileView(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(AFX_IDW_PANE_FIRST));
  // The raster covers the whole window; nothing needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

CTileView::~CTileView() {
  StopAndWait();
  raster.Release();
}

bool CTileView::IsBuilding() const {
  std::lock_guard<std::mutex> hold(buildLock);
  return running;
}

std::optional<BuildRequest> CTileView::RunningPass() const {
  const int pass = runningPass.load();
  if (pass < 0) return std::nullopt;
  return static_cast<BuildRequest>(pass);
}

void CTileView::SetDocument(CTileDocument* d) {
  document = d;
  renderer.FreeTiles();
}

void CTileView::RequestBuild(BuildRequest code) {
  {
    std::lock_guard<std::mutex> hold(buildLock);
    // The tile and settings change only while no build runs; the thread reads them here.
    if (document) {
      passTile = document->Current();
      passSettings = document->Settings();
    }
    // Remembered even while a build runs, so that the running build recomposes once more.
    if (code == BuildRequest::kRecompose) pendingRequest = BuildRequest::kRecompose;
    if (running) return;
  }
  // A thread that has marked itself finished is about to return.
  if (buildThread.joinable()) buildThread.join();

  const QSize device = DeviceSize();
  const int w = device.width();
  const int h = device.height();
  if (markersCutShort) {
    renderer.markers.Clear();
    markersCutShort = false;
  }
  if (w != renderer.Width() || h != renderer.Height()) {
    requestedGrid = QSize(w, h);
    renderer.ResizeBuffers(w, h);
    renderer.markers.Clear();
    zoomRectShown = false;
    code = BuildRequest::kRelayout;
  }
  {
    // The thread is handed its first code directly: a code 0 arriving before the thread has
    // taken it must not replace it.
    std::lock_guard<std::mutex> hold(buildLock);
    pendingRequest.reset();
    running = true;
    renderer.markers.enabled = markersWanted;
  }
  renderer.stopRequested = false;
  buildThread = std::thread(&CTileView::BuildThreadProc, this, code);
  emit buildStateChanged();
}

void CTileView::BuildThreadProc(BuildRequest code) {
  bool takePending = false;
  for (;;) {
    CTile* tile = nullptr;
    CRenderSettings settings;
    {
      std::lock_guard<std::mutex> hold(buildLock);
      tile = passTile;
      settings = passSettings;
      if (takePending) {
        // The last pass ended with one pending, which nothing clears meanwhile.
        code = pendingRequest.value_or(BuildRequest::kRecompose);
        pendingRequest.reset();
      }
      renderer.markers.enabled = markersWanted;
    }
    runningPass = static_cast<int>(code);
    if (passHook) passHook(code);

    // The picture first, then the markers' counts, recomposed in batches as they come.
    bool outcomePosted = false;
    bool composed = false;
    bool pictureShown = false;
    bool countsUnshown = false;
    auto lastShown = std::chrono::steady_clock::now();
    CBuildPassHooks hooks;
    hooks.pictureReady = [&](const CBuildPassOutcome& outcome) {
      PostOutcome(outcome);
      outcomePosted = true;
      composed = ComposeAndShow() || composed;
      pictureShown = composed;
      lastShown = std::chrono::steady_clock::now();
      markersTotal = renderer.markers.Count();
      markersDone = 0;
      counting = true;
    };
    hooks.markersCounted = [&](int first, int count) {
      markersDone = first + count;
      if (countHook) countHook(first, count);
      // A batch is shown at most every tenth of a second; the last one when the pass ends.
      const auto now = std::chrono::steady_clock::now();
      countsUnshown = true;
      if (now - lastShown < std::chrono::milliseconds(100)) return;
      lastShown = now;
      countsUnshown = false;
      composed = ComposeAndShow() || composed;
    };
    const CBuildPassOutcome outcome = document ? renderer.RunBuildPass(code, tile, settings, &hooks)
                                               : renderer.RunBuildPass(code, &hooks);
    counting = false;
    if (!outcomePosted) PostOutcome(outcome);

    const bool stopped = renderer.stopRequested;
    // Once more for counts not shown yet (also when they were cut short: the picture is
    // complete), or for a pass that showed no picture on the way.
    if (!pictureShown || countsUnshown) composed = ComposeAndShow() || composed;
    if (!composed && !stopped && code != BuildRequest::kRecompose) {
      // The old picture would pass for this tile's: mark it instead.
      QMetaObject::invokeMethod(
          this,
          [this] {
            cannotDraw = true;
            update();
            emit drawFailed();
          },
          Qt::QueuedConnection);
    }
    // What the pass could not do and why (memory ran out, the markers' budget was met), after
    // drawFailed's own words so that the reason is what stays in the status bar.
    const std::string markerNote = outcome.markerNote;
    QMetaObject::invokeMethod(
        this, [this, markerNote] { uncountedReason = QString::fromStdString(markerNote); },
        Qt::QueuedConnection);
    std::string shortfall = outcome.failure;
    if (!shortfall.empty() && !composed) shortfall = "This tile cannot be drawn: " + shortfall;
    if (*outcome.markerNote)
      shortfall += (shortfall.empty() ? "" : "; ") + std::string(outcome.markerNote);
    if (!shortfall.empty() && !stopped) {
      QMetaObject::invokeMethod(
          this, [this, shortfall] { SetStatusText(QString::fromStdString(shortfall)); },
          Qt::QueuedConnection);
    }

    std::lock_guard<std::mutex> hold(buildLock);
    if (!pendingRequest) {
      running = false;
      runningPass = -1;
      break;
    }
    takePending = true;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        ApplyDeferred();
        // A resize made while the build ran was dropped; catch up now (once per size, so that
        // a grid that cannot be had is not asked for again and again).
        if (!IsBuilding() && isVisible() && requestedGrid.isValid() &&
            DeviceSize() != requestedGrid)
          RequestBuild(BuildRequest::kRelayout);
        emit buildStateChanged();
      },
      Qt::QueuedConnection);
}

QSize CTileView::DeviceSize() const {
  const double ratio = devicePixelRatioF();
  return QSize(TruncToInt32(width() * ratio + 0.5), TruncToInt32(height() * ratio + 0.5));
}

QPoint CTileView::DevicePoint(const QPointF& at) const {
  const double ratio = devicePixelRatioF();
  return QPoint(TruncToInt32(std::floor(at.x() * ratio)), TruncToInt32(std::floor(at.y() * ratio)));
}

bool CTileView::ComposeAndShow() {
  bool composed;
  {
    std::lock_guard<std::mutex> hold(rasterLock);
    composed = renderer.ComposeImage(raster);
    if (composed) {
      // Every count reported so far is final; the rest still read as uncounted.
      shownMarkersOn = renderer.markers.enabled;
      shownMarkers.clear();
      const int count = shownMarkersOn ? renderer.markers.Count() : 0;
      shownMarkers.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        const DigitMarker& m = renderer.markers[i];
        CShownMarker shown;
        shown.column = m.column;
        shown.row = m.row;
        shown.digit = m.digit;
        shown.neighbours = m.neighbours;
        shown.counted = m.counted;
        shown.colour =
            m.map ? renderer.palette[static_cast<uint32_t>(m.map->index) % kPaletteSize] : 0u;
        shownMarkers.push_back(shown);
      }
    }
  }
  if (composed) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          cannotDraw = false;
          // The picture of a pan just made replaces the shifted one.
          if (!panning) panOffset = QPointF();
          update();
          emit imageComposed();
        },
        Qt::QueuedConnection);
  }
  return composed;
}

void CTileView::PostOutcome(const CBuildPassOutcome& outcome) {
  if (outcome.boundaryTried && !outcome.hasDimension) {
    // No boundary for these maps: the dimension shown was another's.
    QMetaObject::invokeMethod(
        this, [this] { emit dimensionText(QString()); }, Qt::QueuedConnection);
  }
  if (outcome.hasDimension) {
    // Formatted here, turned into a window text on the UI thread.
    char text[64];
    std::snprintf(text, sizeof text, "dim=%.15Lf", outcome.dimensionPrecise);
    // A dimension that has no value shows why, never a number.
    std::string message = *outcome.dimensionReason ? std::string("dim=") + outcome.dimensionReason
                                                   : std::string(text);
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          const QString shown = QString::fromStdString(message);
          SetStatusText(shown);
          emit dimensionText(shown);
        },
        Qt::QueuedConnection);
  }
  if (!outcome.randomIteration) return;
  QMetaObject::invokeMethod(
      this, [this] { emit pictureNote(QString::fromLatin1(kRandomIterationNote)); },
      Qt::QueuedConnection);
}

bool CTileView::ReadyForEdit() {
  if (IsCounting()) {
    StopAndWait();
    markersCutShort = true;
  }
  return !IsBuilding();
}

void CTileView::StopAndWait() {
  renderer.stopRequested = true;
  if (buildThread.joinable()) buildThread.join();
}

void CTileView::WaitForBuild() {
  if (buildThread.joinable()) buildThread.join();
}

void CTileView::SetStatusText(const QString& text) { emit statusText(text); }

void CTileView::paintEvent(QPaintEvent*) {
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  QPainter painter(this);
  if (gridWidth <= 0 || gridHeight <= 0) {
    painter.fillRect(rect(), Qt::black);
    painter.end();
    RequestBuild(BuildRequest::kRelayout);
    return;
  }
  const double ratio = devicePixelRatioF();
  {
    std::lock_guard<std::mutex> hold(rasterLock);
    // While a drag pans, the last picture follows the pointer until the new one is drawn.
    const bool shifted = !panOffset.isNull();
    if (shifted) {
      painter.fillRect(rect(), Qt::black);
      painter.save();
      painter.translate(panOffset);
    }
    const int w = raster.Width();
    const int h = raster.Height();
    if (raster.Pixels() && w > 0 && h > 0) {
      // The rows are stored bottom-up: draw the buffer through a flipped transform.
      QImage image(reinterpret_cast<const uchar*>(raster.Pixels()), w, h, w * 4,
                   QImage::Format_RGB32);
      // One raster pixel to one device pixel, also on screens of more than one per point.
      image.setDevicePixelRatio(ratio);
      painter.save();
      painter.translate(0, h / ratio);
      painter.scale(1, -1);
      painter.drawImage(QPointF(0, 0), image);
      painter.restore();
    }
    const double shownWidth = w / ratio;
    const double shownHeight = h / ratio;
    if (width() > shownWidth)
      painter.fillRect(QRectF(shownWidth, 0, width() - shownWidth, height()), Qt::black);
    if (height() > shownHeight) {
      painter.fillRect(
          QRectF(0, shownHeight, std::min<double>(shownWidth, width()), height() - shownHeight),
          Qt::black);
    }
    if (markersShown && shownMarkersOn) PaintMarkers(painter, ratio);
    if (shifted) painter.restore();
  }
  if (cannotDraw) {
    // Dimmed, with the reason across it, so that the old picture is not taken for this tile's.
    painter.fillRect(rect(), QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, "This tile cannot be drawn.");
  }
  if (zoomRectShown && zoomInMode) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The rectangle is kept in the grid's (device) pixels.
    option.rect = QRectF(zoomRect.left / ratio, zoomRect.top / ratio, zoomRect.Width() / ratio,
                         zoomRect.Height() / ratio)
                      .toRect();
    option.backgroundColor = Qt::black;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    // The focus frame of some styles is faint on a dark picture: add a dotted outline.
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
}

void CTileView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Before the first paint there is nothing to redo: the first paint asks for the first build.
  if (!requestedGrid.isValid() || DeviceSize() == requestedGrid) return;
  // A count in progress is of the old window's markers: end it, as the counts it has made are
  // kept and the new window's list searches only what they leave.
  ReadyForEdit();
  RequestBuild(BuildRequest::kRelayout);
}

namespace {

// The status bar's text when nothing is to be said.
QString IdleText() {
  const std::string_view idle = LoadResourceString(AFX_IDS_IDLEMESSAGE);
  return QString::fromLatin1(idle.data(), static_cast<qsizetype>(idle.size()));
}

QString DigitText(const CVector2& digit) {
  return QString("Digit (%1, %2)")
      .arg(QString::number(digit.x, 'g', 15), QString::number(digit.y, 'g', 15));
}

// What is known of a marker's candidate, for the status bar.
QString MarkerStatus(const CVector2& digit, int neighbours, bool counted, bool counting,
                     const QString& uncountedReason) {
  QString text = DigitText(digit) + ": ";
  if (counted && neighbours >= 0) return text + QString("%1 neighbours").arg(neighbours);
  if (counted) return text + "not a tile";
  if (counting) return text + "not counted yet";
  text += "not counted";
  if (!uncountedReason.isEmpty()) text += " (" + uncountedReason + ")";
  return text;
}

// How much of the window the zoom rectangle's side takes: the larger share of width and height
// (so that the whole rectangle fills the window zoomed into) or the smaller (so that the whole
// window fits into the rectangle zoomed out of).
double RectFill(const CZoomRect& r, const QSize& window, bool larger) {
  const double across = static_cast<double>(r.Width()) / window.width();
  const double down = static_cast<double>(r.Height()) / window.height();
  return larger ? std::max(across, down) : std::min(across, down);
}

QColor ColourOf(uint32_t word) {
  return QColor(RasterRed(word), RasterGreen(word), RasterBlue(word));
}

}  // namespace

DigitMarker* CTileView::MarkerAt(const QPoint& device) {
  DigitMarker* marker = renderer.NearestMarker(device.x(), device.y());
  if (!marker) return nullptr;
  const double reach = kPickDistance * devicePixelRatioF();
  const double dx = marker->column - device.x();
  const double dy = marker->row - device.y();
  return dx * dx + dy * dy <= reach * reach ? marker : nullptr;
}

std::vector<CShownMarker> CTileView::ShownMarkers() const {
  std::lock_guard<std::mutex> hold(rasterLock);
  return shownMarkersOn ? shownMarkers : std::vector<CShownMarker>();
}

QString CTileView::MarkerText(const QPoint& device) const {
  if (!markersShown || zoomInMode) return QString();
  std::lock_guard<std::mutex> hold(rasterLock);
  if (!shownMarkersOn) return QString();
  // The nearest, the earlier on ties, as a click picks.
  const CShownMarker* best = nullptr;
  double bestDistance = 0;
  for (const CShownMarker& m : shownMarkers) {
    const double dx = m.column - device.x();
    const double dy = m.row - device.y();
    const double d = dx * dx + dy * dy;
    if (!best || d < bestDistance) {
      best = &m;
      bestDistance = d;
    }
  }
  const double reach = kPickDistance * devicePixelRatioF();
  if (!best || bestDistance > reach * reach) return QString();
  return MarkerStatus(best->digit, best->neighbours, best->counted, IsCounting(), uncountedReason);
}

void CTileView::PaintMarkers(QPainter& painter, double ratio) const {
  // Sizes in logical pixels, so that they keep their size on screens of any scale; each shape
  // covers the raster's own mark of that marker. Counted valid: a disc in the map's colour;
  // not a tile: a grey cross; not counted: a grey hollow square.
  painter.save();
  const QColor grey(150, 150, 150);
  const QPen rim(Qt::white, 1.0);
  const QPen square(grey, 1.0);
  for (const CShownMarker& m : shownMarkers) {
    const QPointF at((m.column + 0.5) / ratio, (m.row + 0.5) / ratio);
    if (m.counted && m.neighbours >= 0) {
      painter.setPen(rim);
      painter.setBrush(ColourOf(m.colour));
      painter.drawEllipse(at, 2.5, 2.5);
    } else if (m.counted) {
      // Square by square, so that the cross is the same at every scale.
      const QPointF corner = at - QPointF(0.5, 0.5);
      for (int k = -2; k <= 2; ++k) {
        painter.fillRect(QRectF(corner + QPointF(k, k), QSizeF(1, 1)), grey);
        if (k != 0) painter.fillRect(QRectF(corner + QPointF(k, -k), QSizeF(1, 1)), grey);
      }
    } else {
      painter.setPen(square);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(QRectF(at - QPointF(1.5, 1.5), QSizeF(3, 3)));
    }
  }
  painter.restore();
}

void CTileView::PickMarker(const QPoint& device) {
  // A click away from every marker shown leaves the tile and a counting build alone.
  if (MarkerText(device).isEmpty()) return;
  const bool wasCounting = IsCounting();
  if (!ReadyForEdit()) return;
  DigitMarker* marker = MarkerAt(device);
  CTile* tile = renderer.currentTile;
  if (marker && marker->map && tile &&
      EditSetDigit(*tile, *marker->map, marker->digit, history ? &history->Core() : nullptr) ==
          TileChange::kDigitMoved) {
    const CVector2 digit = marker->digit;
    const int neighbours = marker->neighbours;
    const bool counted = marker->counted;
    // The edit bar reads the tile: write it before the build thread works on the tile.
    emit tileEdited();
    SetStatusText(MarkerStatus(digit, neighbours, counted, false, uncountedReason));
    hoverShown = false;
    RequestBuild(BuildRequest::kMapsMoved);
  } else if (wasCounting) {
    // The count ended for an edit that did not come: the markers are counted on.
    RequestBuild(BuildRequest::kRecompose);
  }
}

void CTileView::mousePressEvent(QMouseEvent* e) {
  const bool middle = e->button() == Qt::MiddleButton;
  if (e->button() != Qt::LeftButton && !middle) {
    QWidget::mousePressEvent(e);
    return;
  }
  const QPoint at = DevicePoint(e->position());
  if (middle || !zoomInMode) {
    panning = true;
    panDragged = false;
    panFrom = e->position();
    panOffset = QPointF();
    if (middle) {
      QWidget::mousePressEvent(e);
      return;
    }
  }
  const int x = at.x();
  const int y = at.y();
  pressX = x;
  pressY = y;
  if (zoomRectShown && zoomInMode) {
    const int halfWidth = zoomRect.Width() / 2;
    const int halfHeight = zoomRect.Height() / 2;
    zoomRect = {x - halfWidth, y - halfHeight, x + halfWidth, y + halfHeight};
    update();
  }
  QWidget::mousePressEvent(e);
}

void CTileView::mouseReleaseEvent(QMouseEvent* e) {
  const bool ours =
      (e->button() == Qt::MiddleButton) || (e->button() == Qt::LeftButton && !zoomInMode);
  if (!panning || !ours) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  panning = false;
  if (panDragged) {
    const double ratio = devicePixelRatioF();
    const QPointF moved = e->position() - panFrom;
    PanBy(QPointF(moved.x() * ratio, moved.y() * ratio));
  } else {
    panOffset = QPointF();
    if (e->button() == Qt::LeftButton) PickMarker(DevicePoint(panFrom));
  }
  QWidget::mouseReleaseEvent(e);
}

void CTileView::mouseMoveEvent(QMouseEvent* e) {
  if (panning) {
    const QPointF moved = e->position() - panFrom;
    if (!panDragged && std::hypot(moved.x(), moved.y()) > kPickDistance) panDragged = true;
    if (panDragged) {
      panOffset = moved;
      update();
    }
    return;
  }
  const QPoint at = DevicePoint(e->position());
  if (!zoomInMode) {
    const QString text = MarkerText(at);
    if (!text.isEmpty()) {
      SetStatusText(text);
      hoverShown = true;
    } else if (hoverShown) {
      hoverShown = false;
      SetStatusText(IdleText());
    }
    QWidget::mouseMoveEvent(e);
    return;
  }
  if (e->buttons() & Qt::LeftButton) {
    // From the press point as one corner to the pointer as the other.
    const int dx = std::abs(at.x() - pressX);
    const int dy = std::abs(at.y() - pressY);
    if (dx >= 5 && dy >= 5) {
      zoomRect = {std::min(pressX, at.x()), std::min(pressY, at.y()), std::max(pressX, at.x()),
                  std::max(pressY, at.y())};
      zoomRectShown = true;
      update();
    }
    return;
  }
  const CTile* tile = renderer.currentTile;
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  if (!tile || gridWidth <= 0) return;
  const double w = tile->position.s;
  const double worldX = (at.x() - gridWidth / 2) * w / gridWidth + tile->position.x;
  const double worldY = (gridHeight / 2 - at.y()) * w / gridWidth + tile->position.y;
  SetStatusText(QString::asprintf("(%9.6f,%9.6f)", worldX, worldY));
}

void CTileView::leaveEvent(QEvent* e) {
  if (hoverShown) {
    hoverShown = false;
    SetStatusText(IdleText());
  }
  QWidget::leaveEvent(e);
}

void CTileView::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) {
    QWidget::wheelEvent(e);
    return;
  }
  // One notch of 120 narrows the view by a factor of the square root of two.
  ZoomAbout(DevicePoint(e->position()), std::pow(2.0, -delta / 240.0));
  e->accept();
}

void CTileView::keyPressEvent(QKeyEvent* e) {
  const QSize device = DeviceSize();
  const double stepX = device.width() / 8.0;
  const double stepY = device.height() / 8.0;
  switch (e->key()) {
    case Qt::Key_Left:
      PanBy(QPointF(stepX, 0));
      break;
    case Qt::Key_Right:
      PanBy(QPointF(-stepX, 0));
      break;
    case Qt::Key_Up:
      PanBy(QPointF(0, stepY));
      break;
    case Qt::Key_Down:
      PanBy(QPointF(0, -stepY));
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

CTilePosition CTileView::TargetView() const {
  const CTile* tile = renderer.currentTile;
  if (deferredView && deferredTile == tile) return *deferredView;
  return tile ? tile->position : CTilePosition();
}

void CTileView::MoveView(const CTilePosition& to) {
  CTile* tile = renderer.currentTile;
  if (!tile || !(to.s > 0.0) || !std::isfinite(to.s) || !std::isfinite(to.x) ||
      !std::isfinite(to.y))
    return;
  // The rectangle is in window pixels of the view it was drawn on.
  HideZoomRect();
  if (!ReadyForEdit()) {
    // The build thread reads the view: the change waits for its end.
    deferredView = to;
    deferredTile = tile;
    return;
  }
  deferredView.reset();
  tile->position = to;
  emit tileEdited();
  RequestBuild(BuildRequest::kRelayout);
}

void CTileView::ApplyDeferred() {
  if (IsBuilding()) return;
  if (deferredView) {
    const CTilePosition to = *deferredView;
    const bool same = deferredTile == renderer.currentTile;
    deferredView.reset();
    if (same) MoveView(to);
  }
  if (fitPending) {
    fitPending = false;
    if (fitTile == renderer.currentTile) FitStep();
  }
}

void CTileView::ZoomAbout(const QPoint& device, double factor) {
  const CTilePosition from = TargetView();
  const int gridWidth = renderer.Width() > 0 ? renderer.Width() : DeviceSize().width();
  const int gridHeight = renderer.Width() > 0 ? renderer.Height() : DeviceSize().height();
  if (!(from.s > 0.0) || gridWidth <= 0 || !(factor > 0.0)) return;
  CTilePosition to = from;
  const double perPixel = from.s / gridWidth;
  to.x += (device.x() - gridWidth / 2) * perPixel * (1 - factor);
  to.y += (gridHeight / 2 - device.y()) * perPixel * (1 - factor);
  to.s = from.s * factor;
  MoveView(to);
}

void CTileView::PanBy(const QPointF& device) {
  const CTilePosition from = TargetView();
  const int gridWidth = renderer.Width() > 0 ? renderer.Width() : DeviceSize().width();
  if (!(from.s > 0.0) || gridWidth <= 0) return;
  CTilePosition to = from;
  to.x -= device.x() * from.s / gridWidth;
  to.y += device.y() * from.s / gridWidth;
  MoveView(to);
}

void CTileView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !zoomInMode || !ReadyForEdit()) {
    QWidget::mouseDoubleClickEvent(e);
    return;
  }
  CTile* tile = renderer.currentTile;
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  if (!tile || gridWidth <= 0 || DeviceSize().width() <= 0) return;
  const QPoint at = DevicePoint(e->position());
  CTilePosition& view = tile->position;
  const double w = view.s;
  view.x += (at.x() - gridWidth / 2) * w / gridWidth;
  view.y += (gridHeight / 2 - at.y()) * w / gridWidth;
  if (zoomRectShown) view.s = w * RectFill(zoomRect, DeviceSize(), true);
  emit tileEdited();
  RequestBuild(BuildRequest::kRelayout);
}

void CTileView::HideZoomRect() {
  if (zoomRectShown) update();
  zoomRectShown = false;
}

void CTileView::ZoomIntoRect() {
  CTile* tile = renderer.currentTile;
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  if (!zoomRectShown || !tile || gridWidth <= 0 || DeviceSize().width() <= 0) return;
  CTilePosition& view = tile->position;
  const double w = view.s;
  view.x += ((zoomRect.left + zoomRect.right) / 2 - gridWidth / 2) * w / gridWidth;
  view.y += (gridHeight / 2 - (zoomRect.top + zoomRect.bottom) / 2) * w / gridWidth;
  view.s = w * RectFill(zoomRect, DeviceSize(), true);
}

void CTileView::OnZoomInMode() {
  HideZoomRect();
  zoomInMode = !zoomInMode;
  ApplyMarkersWanted();
  UpdateCursor();
  RequestBuild(BuildRequest::kRecompose);
}

void CTileView::OnZoomOut() {
  if (!ReadyForEdit()) return;
  CTile* tile = renderer.currentTile;
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  if (!tile) return;
  CTilePosition& view = tile->position;
  const double w = view.s;
  if (zoomRectShown && gridWidth > 0 && DeviceSize().width() > 0) {
    view.x += ((zoomRect.left + zoomRect.right) / 2 - gridWidth / 2) * w / gridWidth;
    view.y += (gridHeight / 2 - (zoomRect.top + zoomRect.bottom) / 2) * w / gridWidth;
    view.s = w / RectFill(zoomRect, DeviceSize(), false);
  } else {
    ZoomAboutPointer(2.0);
    return;
  }
  emit tileEdited();
  RequestBuild(BuildRequest::kRelayout);
}

void CTileView::ZoomAboutPointer(double factor) {
  const QPoint local = mapFromGlobal(QCursor::pos());
  if (underMouse() && rect().contains(local)) {
    ZoomAbout(DevicePoint(QPointF(local)), factor);
    return;
  }
  const QSize grid =
      renderer.Width() > 0 ? QSize(renderer.Width(), renderer.Height()) : DeviceSize();
  ZoomAbout(QPoint(grid.width() / 2, grid.height() / 2), factor);
}

void CTileView::OnZoomIn() { ZoomAboutPointer(0.5); }

void CTileView::OnFit() {
  fitRound = 0;
  FitStep();
}

void CTileView::FitStep() {
  CTile* tile = renderer.currentTile;
  if (!tile) return;
  const bool wasCounting = IsCounting();
  if (!ReadyForEdit()) {
    fitPending = true;
    fitTile = tile;
    return;
  }
  const double gridWidth = renderer.Width() > 0 ? renderer.Width() : DeviceSize().width();
  const double gridHeight = renderer.Width() > 0 ? renderer.Height() : DeviceSize().height();
  if (!(gridWidth > 0 && gridHeight > 0)) {
    if (wasCounting) RequestBuild(BuildRequest::kRecompose);
    return;
  }
  // A little room, so that the outermost pixels are not on the window's edge.
  constexpr double kMargin = 1.02;
  // Views Fit may show, each after a build.
  constexpr int kMaxRounds = 8;
  const CTilePosition& now = tile->position;
  const double perPixel = now.s / gridWidth;
  const double left = now.x - (gridWidth / 2) * perPixel;
  const double right = now.x + (gridWidth / 2) * perPixel;
  const double bottom = now.y - (gridHeight / 2) * perPixel;
  const double top = now.y + (gridHeight / 2) * perPixel;
  // The walk does not descend into what lies outside the window, so the last picture tells the
  // tile's extent only when the disc that holds the set lay inside the window; else show that
  // disc first and fit to its picture.
  const CIfsSet* set = tile->currentSet;
  const bool discKnown = set && set->component && set->component->discsValid && set->radius > 0.0 &&
                         std::isfinite(set->radius);
  const bool discInside = discKnown && now.s > 0.0 && set->centre.x - set->radius >= left &&
                          set->centre.x + set->radius <= right &&
                          set->centre.y - set->radius >= bottom &&
                          set->centre.y + set->radius <= top;
  const CRenderBox& box = renderer.BoundingBox();
  const double boxWidth = box.maxX - box.minX;
  const double boxHeight = box.maxY - box.minY;
  const bool boxKnown = renderer.imageReady && std::isfinite(boxWidth) &&
                        std::isfinite(boxHeight) && boxWidth >= 0 && boxHeight >= 0 &&
                        (boxWidth > 0 || boxHeight > 0);
  CTilePosition to = now;
  if (fitRound == 0 && discKnown && !discInside) {
    to.x = set->centre.x;
    to.y = set->centre.y;
    // The disc's diameter across the window's shorter side.
    to.s = 2 * set->radius * std::max(1.0, gridWidth / gridHeight) * kMargin;
    fitRound = 1;
    MoveView(to);
    fitPending = true;
    fitTile = tile;
    return;
  }
  if (!boxKnown) {
    fitRound = 0;
    if (wasCounting) RequestBuild(BuildRequest::kRecompose);
    return;
  }
  to.x = (box.minX + box.maxX) / 2;
  to.y = (box.minY + box.maxY) / 2;
  // The longer of the tile's directions, as the window sees them, fills it.
  to.s = std::max(boxWidth, boxHeight * gridWidth / gridHeight) * kMargin;
  // The box is of the leaves at this view's scale, each widened by its set's disc shrunk by the
  // maps' mean scale; a map that stretches one way more than the other stretches its pieces
  // beyond that, so a closer view's finer leaves may reach farther than a wider view's box.
  // Fitted again until the picture of a view lies inside it and fills it to within the margin.
  const bool inside =
      box.minX >= left && box.maxX <= right && box.minY >= bottom && box.maxY <= top;
  const bool filled = now.s <= to.s * kMargin;
  if (fitRound > 0 && inside && filled) {
    fitRound = 0;
    if (wasCounting) RequestBuild(BuildRequest::kRecompose);
    return;
  }
  if (fitRound >= kMaxRounds) {
    // The last picture's box decides.
    fitRound = 0;
    MoveView(to);
    return;
  }
  ++fitRound;
  MoveView(to);
  fitPending = true;
  fitTile = tile;
}

void CTileView::ApplyMarkersWanted() {
  // Markers are hidden while zooming; a running build takes the flag at its next pass.
  std::lock_guard<std::mutex> hold(buildLock);
  markersWanted = markersShown && !zoomInMode;
}

void CTileView::OnDigitMarkers() {
  markersShown = !markersShown;
  ApplyMarkersWanted();
  if (!markersShown && hoverShown) {
    hoverShown = false;
    SetStatusText(IdleText());
  }
  update();
  RequestBuild(BuildRequest::kRecompose);
}

void CTileView::UpdateDigitMarkers(QAction* action) const {
  if (!action) return;
  action->setEnabled(true);
  action->setCheckable(true);
  action->setChecked(markersShown);
}

void CTileView::UpdateZoomInMode(QAction* action) const {
  if (!action) return;
  action->setEnabled(true);
  action->setCheckable(true);
  action->setChecked(zoomInMode);
}

bool CTileView::OnCommand(int id) {
  switch (id) {
    case ID_ZOOM_IN_MODE:
      OnZoomInMode();
      return true;
    case ID_ZOOM_OUT:
      OnZoomOut();
      return true;
    case ID_ZOOM_IN:
      OnZoomIn();
      return true;
    case ID_VIEW_FIT:
      OnFit();
      return true;
    case ID_VIEW_DIGIT_MARKERS:
      OnDigitMarkers();
      return true;
    default:
      return false;
  }
}

void CTileView::UpdateCursor() {
  if (zoomInMode)
    setCursor(QCursor(QPixmap(":/zoom_cursor.png"), 12, 12));
  else
    unsetCursor();
}
