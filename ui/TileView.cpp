#include "ui/TileView.h"

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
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
  }
  if (composed) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          cannotDraw = false;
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
  if (requestedGrid.isValid() && DeviceSize() != requestedGrid)
    RequestBuild(BuildRequest::kRelayout);
}

void CTileView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  const QPoint at = DevicePoint(e->position());
  const int x = at.x();
  const int y = at.y();
  if (!zoomInMode && ReadyForEdit()) {
    DigitMarker* marker = renderer.NearestMarker(x, y);
    CTile* tile = renderer.currentTile;
    if (marker && marker->map && tile &&
        EditSetDigit(*tile, *marker->map, marker->digit, history ? &history->Core() : nullptr) ==
            TileChange::kDigitMoved) {
      const int neighbours = marker->neighbours;
      const bool counted = marker->counted;
      // The edit bar reads the tile: write it before the build thread works on the tile.
      emit tileEdited();
      // A marker past the budget has no count, which is not a count of -1.
      SetStatusText(counted ? QString::asprintf("%d", neighbours) : QString("not counted"));
      RequestBuild(BuildRequest::kMapsMoved);
    }
  }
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

void CTileView::mouseMoveEvent(QMouseEvent* e) {
  if (!zoomInMode) {
    QWidget::mouseMoveEvent(e);
    return;
  }
  const QPoint at = DevicePoint(e->position());
  if (e->buttons() & Qt::LeftButton) {
    int dx = std::abs(at.x() - pressX);
    int dy = std::abs(at.y() - pressY);
    const int windowWidth = DeviceSize().width();
    const int windowHeight = DeviceSize().height();
    if (windowWidth <= 0 || windowHeight <= 0) return;
    // Keep the window's proportions and cover the dragged extent.
    if (windowWidth * dy >= windowHeight * dx)
      dx = windowWidth * dy / windowHeight;
    else
      dy = windowHeight * dx / windowWidth;
    if (dx >= 5 && dy >= 5) {
      zoomRect = {pressX - dx, pressY - dy, pressX + dx, pressY + dy};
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
  if (zoomRectShown) view.s = w * (static_cast<double>(zoomRect.Width()) / DeviceSize().width());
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
  view.s = w * (static_cast<double>(zoomRect.Width()) / DeviceSize().width());
}

void CTileView::OnZoomInMode() {
  HideZoomRect();
  zoomInMode = !zoomInMode;
  {
    // Markers are hidden while zooming; a running build takes the flag at its next pass.
    std::lock_guard<std::mutex> hold(buildLock);
    markersWanted = !zoomInMode;
  }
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
    view.s = w / (static_cast<double>(zoomRect.Width()) / DeviceSize().width());
  } else {
    view.s = w * 2;
  }
  emit tileEdited();
  RequestBuild(BuildRequest::kRelayout);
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
