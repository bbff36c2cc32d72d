#pragma once
// The child window that shows the tile, with the one background build thread behind it.
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "render/RasterImage.h"
#include "render/TileRenderer.h"

class CTileDocument;
class CTileHistory;
class QAction;

struct CZoomRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A digit marker as the view last drew it: copied with the picture, so that painting and hovering
// never read the list the build thread writes.
struct CShownMarker {
  int column = 0;  // device pixels, rows from the top
  int row = 0;
  CVector2 digit;
  int neighbours = -1;
  bool counted = false;
  uint32_t colour = 0;  // the map's palette entry, as a raster word
};

class CTileView : public QWidget {
  Q_OBJECT

 public:
  explicit CTileView(QWidget* parent = nullptr);
  ~CTileView() override;

  // The one entry of every rebuild. UI thread only.
  void RequestBuild(BuildRequest request);
  bool IsBuilding() const;
  // The running build has shown its picture and only counts the digit markers' neighbours.
  bool IsCounting() const { return counting.load(); }
  // Before an edit: a build that only counts markers is ended (its picture stays); true when no
  // build runs afterwards.
  bool ReadyForEdit();
  // Markers counted so far and in all, while a build counts them.
  int MarkersCounted() const { return markersDone.load(); }
  int MarkersToCount() const { return markersTotal.load(); }
  // Asks a running build to stop and waits for its thread to end.
  void StopAndWait();
  // Waits for a running build to end by itself.
  void WaitForBuild();

  // Tells whoever shows the status bar (statusText).
  void SetStatusText(const QString& text);
  // Edits of the tile made in the view go into this history; null: none is kept.
  void SetHistory(CTileHistory* h) { history = h; }
  // The passes draw the document's current tile with its settings, each given to the renderer
  // with its pass; the renderer's own start-up tile goes. Before the first build. Null: the
  // renderer's own tiles and settings.
  void SetDocument(CTileDocument* d);
  // The request of the pass the build thread works on; none when idle.
  std::optional<BuildRequest> RunningPass() const;
  // The last build found nothing it could draw for the current tile.
  bool CannotDraw() const { return cannotDraw; }

  CTileRenderer& Renderer() { return renderer; }
  const CRasterImage& Raster() const { return raster; }

  // Commands 32793 and 32809.
  void OnZoomInMode();
  void OnZoomOut();
  // The Zoom in Mode update rule: enabled, checked when on.
  void UpdateZoomInMode(QAction* action) const;
  // Zoom In: halves the view's width about the pointer when it is over the view, else about the
  // centre.
  void OnZoomIn();
  // The whole tile, as large as the window lets it be.
  void OnFit();
  // Shows or hides the digit markers.
  void OnDigitMarkers();
  bool MarkersShown() const { return markersShown; }
  void UpdateDigitMarkers(QAction* action) const;

  // How far from a marker's centre, in logical pixels, a click still picks it.
  static constexpr double kPickDistance = 4.0;
  // The marker a click at that device point picks: the nearest, if within kPickDistance.
  DigitMarker* MarkerAt(const QPoint& device);
  // Scales the view's width by factor, the world point under that device point staying put; a
  // view change asked for during a build waits for its end.
  void ZoomAbout(const QPoint& device, double factor);
  // Moves the picture by that many device pixels (right and down positive).
  void PanBy(const QPointF& device);
  // The markers as last drawn.
  std::vector<CShownMarker> ShownMarkers() const;
  // Offers a command to the view; true when the view handled it.
  bool OnCommand(int id);

  // The window's size and a point of it in device pixels: the grid the picture is drawn in, and
  // the pixels markers and the zoom rectangle are counted in (the window's own on a screen of
  // one device pixel per point).
  QSize DeviceSize() const;
  QPoint DevicePoint(const QPointF& at) const;

  bool ZoomInMode() const { return zoomInMode; }
  bool ZoomRectShown() const { return zoomRectShown; }
  const CZoomRect& ZoomRect() const { return zoomRect; }
  void HideZoomRect();
  // Moves the view's centre to the zoom rectangle's and narrows the view to it.
  void ZoomIntoRect();

  // Called on the build thread at the start of every pass with its code; for tests that need a
  // build to be running at a known moment.
  std::function<void(BuildRequest request)> passHook;
  // Called on the build thread with every batch of counted markers, before it is shown; for
  // tests that need a build to be counting at a known moment.
  std::function<void(int first, int count)> countHook;

 signals:
  // A build thread started or ended (delivered on the UI thread).
  void buildStateChanged();
  // A pass composed a new picture (delivered on the UI thread).
  void imageComposed();
  // A text for the status bar's message pane.
  void statusText(const QString& text);
  // The boundary's dimension as "dim=%.15f", after a pass that computed it.
  void dimensionText(const QString& text);
  // The view changed the current tile's maps or view: the edit bar is out of date.
  void tileEdited();
  // A pass ended without a picture although nobody stopped it: the tile cannot be drawn.
  void drawFailed();
  // A remark on the picture just drawn (random iteration); empty for none.
  void pictureNote(const QString& text);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // code: the first pass's; later passes take pendingRequest.
  void BuildThreadProc(BuildRequest code);
  // Build thread: composes the raster and, when that gave a picture, has the UI show it.
  bool ComposeAndShow();
  // Build thread: hands the pass's facts (dimension, random iteration) to the UI thread.
  void PostOutcome(const CBuildPassOutcome& outcome);
  void UpdateCursor();
  // What the view shows next: a view change waiting for the build, else the tile's own.
  CTilePosition TargetView() const;
  // Shows that view of the current tile now, or when the running build ends.
  void MoveView(const CTilePosition& to);
  // Build ended: the view change or Fit that waited for it.
  void ApplyDeferred();
  // One round of Fit: from the last picture to a view that shows it all, until it no longer moves.
  void FitStep();
  // Clicks pick digits on a plain press and release; a drag pans.
  void PickMarker(const QPoint& device);
  // The status text of hovering that point: a marker's digit and count; empty off markers.
  QString MarkerText(const QPoint& device) const;
  void PaintMarkers(QPainter& painter, double ratio) const;
  void ApplyMarkersWanted();
  // About the pointer when it is over the view, else about the centre.
  void ZoomAboutPointer(double factor);

  CTileRenderer renderer;
  CRasterImage raster;
  std::thread buildThread;
  std::optional<BuildRequest> pendingRequest;  // guarded by buildLock
  bool running = false;                        // guarded by buildLock
  // The marker list's enabled flag the UI wants; applied by the thread between passes.
  bool markersWanted = true;  // guarded by buildLock
  mutable std::mutex buildLock;
  CTileDocument* document = nullptr;
  // What the next pass draws, taken from the document on the UI thread (guarded by buildLock).
  CTile* passTile = nullptr;
  CRenderSettings passSettings;
  // Held while the thread writes the raster and while paint reads it.
  mutable std::mutex rasterLock;
  // The grid size last asked of the renderer; invalid until the first build.
  QSize requestedGrid;
  int pressX = 0;
  int pressY = 0;
  CZoomRect zoomRect;
  bool zoomRectShown = false;
  bool zoomInMode = false;
  CTileHistory* history = nullptr;
  std::atomic<int> runningPass{-1};  // the request as an int; -1 idle
  std::atomic<bool> counting{false};
  std::atomic<int> markersDone{0};
  std::atomic<int> markersTotal{0};
  // A build was ended while it counted: the counts left are not final, so the next build
  // computes the markers again. UI thread only.
  bool markersCutShort = false;
  bool cannotDraw = false;
  // View > Digit Markers. UI thread only.
  bool markersShown = true;
  // Guarded by rasterLock; written by ComposeAndShow.
  std::vector<CShownMarker> shownMarkers;
  bool shownMarkersOn = false;
  // Why the last pass left markers uncounted; empty when it counted them all. UI thread only.
  QString uncountedReason;
  // The hover text last shown came from a marker. UI thread only.
  bool hoverShown = false;
  // A press and its drag (logical pixels): the left button outside zoom mode, or the middle.
  bool panning = false;
  bool panDragged = false;
  QPointF panFrom;
  QPointF panOffset;  // the picture's shift while dragged
  // A view change or Fit asked for while a build ran, for that tile. UI thread only.
  std::optional<CTilePosition> deferredView;
  const CTile* deferredTile = nullptr;
  bool fitPending = false;
  int fitRound = 0;  // views Fit has shown so far, each fitted to the picture before it
  const CTile* fitTile = nullptr;
};
