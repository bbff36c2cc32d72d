// The tile view: build requests and the build thread, marker picking, zooming, coordinates.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "ui/Resources.h"
#include "ui_test_support.h"

namespace {

// Records the code of every pass of the build thread.
struct PassLog {
  // Passes push from the build thread while the test reads from its own, so both sides take this
  // lock.
  std::mutex lock;
  std::vector<BuildRequest> codes;
  // The hook holds a bare pointer to this log, and a log declared after the fixture is destroyed
  // before it. So the tests settle the frame and clear passHook before the log goes out of scope.
  void Attach(CTileView* view) {
    view->passHook = [this](BuildRequest code) {
      std::lock_guard<std::mutex> hold(lock);
      codes.push_back(code);
    };
  }
  // Returns a copy made under the lock, so the caller can compare or index it without holding
  // anything.
  std::vector<BuildRequest> Codes() {
    std::lock_guard<std::mutex> hold(lock);
    return codes;
  }
};

void Press(QWidget* w, QPoint at) { QTest::mousePress(w, Qt::LeftButton, {}, at); }
void Release(QWidget* w, QPoint at) { QTest::mouseRelease(w, Qt::LeftButton, {}, at); }

// A press, one move straight to the end point, then a release. sendEvent runs the handler before
// it returns, so the three steps reach the widget in this order without an event loop.
void Drag(QWidget* w, QPoint from, QPoint to) {
  Press(w, from);
  // A move is caused by no button, hence NoButton first; the LeftButton after it is the held
  // state, which is what tells a drag from a hover.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &move);
  Release(w, to);
}

// The same event as in Drag but with no button held.
void Hover(QWidget* w, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &move);
}

// Sends the double-click event alone, without the press and release that surround a real one, so
// the handling of a press, which moves a shown rectangle, does not run first.
void DoubleClick(QWidget* w, QPoint at) {
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(at), w->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &click);
}

}  // namespace

TEST(BuildThread, ACodeZeroDuringABuildRecomposesOnceAtItsEnd) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  // Holds the first pass inside the hook until the test has made all its requests, so they are
  // certain to arrive during a build and not after it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex lock;
  std::vector<BuildRequest> codes;
  view->passHook = [&](BuildRequest code) {
    // Whether this is the first pass is settled under the lock, but the waiting is done outside
    // it; the mutex is never held by a blocked thread.
    bool first;
    {
      std::lock_guard<std::mutex> hold(lock);
      codes.push_back(code);
      first = codes.size() == 1;
    }
    if (first) released.wait();
  };
  // Created before the first request, so that the image of the first pass is counted too.
  QSignalSpy composed(view, &CTileView::imageComposed);
  view->RequestBuild(BuildRequest::kRebuild);
  ASSERT_TRUE(view->IsBuilding());
  const double brightness = f.Renderer().brightness;
  f.Renderer().brightness = brightness;  // what a slider would set, unchanged here
  // Two requests for the same thing while a build runs must merge: one kRecompose pass follows the
  // rebuild, not two.
  view->RequestBuild(BuildRequest::kRecompose);
  view->RequestBuild(BuildRequest::kRecompose);
  view->RequestBuild(BuildRequest::kRelayout);   // dropped
  view->RequestBuild(BuildRequest::kMapsMoved);  // dropped
  release.set_value();
  Settle(f.frame);
  view->passHook = nullptr;
  // Read without the lock, which is fine only because the frame has settled and the hook is gone.
  // Four requests made during the build leave one extra pass, and each of the two passes composes
  // one image.
  EXPECT_EQ(codes, (std::vector<BuildRequest>{BuildRequest::kRebuild, BuildRequest::kRecompose}));
  EXPECT_EQ(composed.count(), 2);
}

TEST(BuildThread, AResizeTurnsTheRequestIntoCodeFourAndClearsMarkersAndRectangle) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  Drag(view, QPoint(60, 60), QPoint(90, 80));
  ASSERT_TRUE(view->ZoomRectShown());
  // Attached only after the zoom mode's own pass has settled, so that the first code logged
  // belongs to the request made below.
  PassLog log;
  log.Attach(view);
  f.frame.resize(f.frame.width() + 40, f.frame.height() + 20);
  // Lets the pending resize reach the view before the build is requested.
  QCoreApplication::processEvents();
  view->RequestBuild(BuildRequest::kRebuild);
  Settle(f.frame);
  view->passHook = nullptr;
  EXPECT_FALSE(view->ZoomRectShown());
  ASSERT_FALSE(log.Codes().empty());
  // kRebuild was asked for, but the changed size makes the first pass a kRelayout. Only the front
  // is checked; further passes are allowed.
  EXPECT_EQ(log.Codes().front(), BuildRequest::kRelayout);
  EXPECT_EQ(f.Renderer().Width(), view->width());
  EXPECT_EQ(f.Renderer().Height(), view->height());
}

TEST(BuildThread, NoTwoBuildThreadsAndEveryCodeZeroIsHonoured) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  // Atomic because the hook runs on the build thread and the test reads the results on its own.
  // The first counts the passes inside the hook at this moment, the second keeps the highest such
  // number.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> passes{0};
  view->passHook = [&](BuildRequest) {
    int now = ++inside;
    if (now > most) most = now;
    ++passes;
    --inside;
  };
  // Every fifth request is a rebuild, 40 of the 200, and the rest are recompositions. Running the
  // event loop at every seventh step lets finished builds report back in the middle of the stream,
  // so requests meet both a busy and an idle view.
  for (int i = 0; i < 200; ++i) {
    view->RequestBuild(i % 5 == 0 ? BuildRequest::kRebuild : BuildRequest::kRecompose);
    if (i % 7 == 0) QCoreApplication::processEvents();
  }
  Settle(f.frame);
  view->passHook = nullptr;
  EXPECT_EQ(most, 1);
  // Requests merge depending on timing, so the number of passes is not fixed; only a lower bound
  // can be tested.
  EXPECT_GE(passes, 1);
  EXPECT_FALSE(view->IsBuilding());
}

TEST(Markers, AClickOnAMarkerMovesTheDigitAndShowsItsNeighbourCount) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  ASSERT_GT(renderer.markers.Count(), 1);
  // A marker whose digit differs from the map's and that wins at its own pixel.
  int chosen = -1;
  // Takes the first marker whose click has a visible effect: it belongs to a map, its digit is not
  // the one the map already has, and its neighbours were counted. It must also be the nearest at
  // its own pixel, or an overlapping marker would take the click.
  for (int i = 0; i < renderer.markers.Count() && chosen < 0; ++i) {
    DigitMarker& m = renderer.markers[i];
    if (!m.map) continue;
    if (m.digit.x == m.map->digit.x && m.digit.y == m.map->digit.y) continue;
    if (!m.counted || m.neighbours < 0) continue;
    if (renderer.NearestMarker(m.column, m.row) == &m) chosen = i;
  }
  ASSERT_GE(chosen, 0);
  // A copy, so the expected values stay put whatever the build started by the click does to the
  // list. Its map pointer still leads to the live map, whose digit the click changes.
  DigitMarker marker = renderer.markers[chosen];
  PassLog log;
  log.Attach(f.frame.View());
  QTest::mouseClick(f.frame.View(), Qt::LeftButton, {}, QPoint(marker.column, marker.row));
  // Checked before settling: the click itself changes the digit and the message, and the build
  // only follows.
  EXPECT_EQ(marker.map->digit.x, marker.digit.x);
  EXPECT_EQ(marker.map->digit.y, marker.digit.y);
  // The digit and its count, never a bare number.
  EXPECT_EQ(f.frame.MessageText(), QString("Digit (%1, %2): %3 neighbours")
                                       .arg(marker.digit.x)
                                       .arg(marker.digit.y)
                                       .arg(marker.neighbours));
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  ASSERT_FALSE(log.Codes().empty());
  EXPECT_EQ(log.Codes().front(), BuildRequest::kMapsMoved);
}

TEST(Markers, AClickWithNoMarkersOnlyStoresThePressPoint) {
  FrameFixture f;
  f.Renderer().markers.Clear();
  // The tile written out as text serves as a snapshot; comparing two such texts shows whether any
  // of the data written there changed.
  std::string before = *GetIfsText(*f.Current(), kFormatInternal);
  PassLog log;
  log.Attach(f.frame.View());
  QTest::mouseClick(f.frame.View(), Qt::LeftButton, {}, QPoint(10, 10));
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  EXPECT_TRUE(log.Codes().empty());
  EXPECT_EQ(*GetIfsText(*f.Current(), kFormatInternal), before);
  EXPECT_EQ(f.frame.MessageText(), "Ready");
}

TEST(ZoomMode, TogglesMarkersCursorAndRecomposes) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  PassLog log;
  log.Attach(view);
  f.frame.OnCommand(32793);
  // Without settling here the second toggle could arrive during the first pass and merge with it,
  // and the two kRecompose codes expected at the end would not be certain.
  Settle(f.frame);
  EXPECT_TRUE(view->ZoomInMode());
  EXPECT_TRUE(f.frame.Action(32793)->isChecked());
  EXPECT_FALSE(f.Renderer().markers.enabled);
  EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(view->cursor().pixmap().size(), QSize(32, 32));
  f.frame.OnCommand(32793);
  Settle(f.frame);
  view->passHook = nullptr;
  EXPECT_FALSE(view->ZoomInMode());
  EXPECT_FALSE(f.frame.Action(32793)->isChecked());
  EXPECT_TRUE(f.Renderer().markers.enabled);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(log.Codes(),
            (std::vector<BuildRequest>{BuildRequest::kRecompose, BuildRequest::kRecompose}));
}

TEST(ZoomMode, DragDrawsARectangleFromCornerToCorner) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  struct Row {
    QPoint from;
    QPoint to;
    CZoomRect expected;
  };
  // The corners must come out ordered whichever way the mouse went. The third row drags up and to
  // the left from (120, 100) to (90, 70) and still expects left 90 and right 120; the fourth goes
  // right and up, so only top and bottom change places.
  const Row rows[] = {{{100, 80}, {130, 85}, {100, 80, 130, 85}},
                      {{50, 60}, {58, 90}, {50, 60, 58, 90}},
                      {{120, 100}, {90, 70}, {90, 70, 120, 100}},
                      {{40, 90}, {160, 30}, {40, 30, 160, 90}}};
  for (const Row& row : rows) {
    // A press moves a rectangle that is already shown, so the one from the previous row has to go
    // before a new one can be drawn.
    view->HideZoomRect();
    Drag(view, row.from, row.to);
    ASSERT_TRUE(view->ZoomRectShown());
    const CZoomRect& r = view->ZoomRect();
    EXPECT_EQ(r.left, row.expected.left);
    EXPECT_EQ(r.right, row.expected.right);
    EXPECT_EQ(r.top, row.expected.top);
    EXPECT_EQ(r.bottom, row.expected.bottom);
  }
}

TEST(ZoomMode, ASmallDragDrawsNothing) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  // Four pixels across and one down counts as a click that slipped, while 30 by 5 and 8 by 30 in
  // the test above do draw.
  Drag(view, QPoint(100, 100), QPoint(104, 101));
  EXPECT_FALSE(view->ZoomRectShown());
}

TEST(ZoomMode, APressMovesTheShownRectangle) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  Drag(view, QPoint(100, 80), QPoint(130, 100));
  CZoomRect before = view->ZoomRect();
  Press(view, QPoint(60, 50));
  Release(view, QPoint(60, 50));
  const CZoomRect& r = view->ZoomRect();
  // The rectangle keeps its size and is centred on the press. It is 30 by 20 here, so a press at
  // (60, 50) gives 45 to 75 across and 40 to 60 down.
  EXPECT_EQ(r.left, 60 - before.Width() / 2);
  EXPECT_EQ(r.right, 60 + before.Width() / 2);
  EXPECT_EQ(r.top, 50 - before.Height() / 2);
  EXPECT_EQ(r.bottom, 50 + before.Height() / 2);
}

TEST(ZoomMode, HoveringShowsWorldCoordinates) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  const CTilePosition p = f.Current()->position;
  const int w = f.Renderer().Width();
  const int h = f.Renderer().Height();
  Hover(view, QPoint(17, 29));
  // position.s is the width of the window in world units, so s / w is the size of a pixel in both
  // directions. With w = 400 and s = 2 a pixel is 0.005, and column 17 lies 183 pixels left of the
  // centre, at p.x - 0.915. The halves are integer divisions and must stay so to match the view.
  double x = (17 - w / 2) * p.s / w + p.x;
  // Rows grow downwards but y grows upwards, hence the row is subtracted from the middle.
  double y = (h / 2 - 29) * p.s / w + p.y;
  EXPECT_EQ(f.frame.MessageText(), QString::asprintf("(%9.6f,%9.6f)", x, y));
  // Outside zoom mode the position is not shown.
  view->OnZoomInMode();
  Settle(f.frame);
  // Replaces the text with a known one, so coordinates left by the earlier hover cannot be
  // mistaken for new ones.
  f.frame.SetMessageText("Ready");
  Hover(view, QPoint(30, 30));
  EXPECT_EQ(f.frame.MessageText(), "Ready");
}

TEST(ZoomMode, DoubleClickRecentresAndZoomsIntoTheRectangle) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  const int w = f.Renderer().Width();
  const int h = f.Renderer().Height();
  // Without a rectangle: recentre only.
  CTilePosition p = f.Current()->position;
  DoubleClick(view, QPoint(40, 30));
  EXPECT_DOUBLE_EQ(f.Current()->position.x, p.x + (40 - w / 2) * p.s / w);
  EXPECT_DOUBLE_EQ(f.Current()->position.y, p.y + (h / 2 - 30) * p.s / w);
  // Recentring must leave the width untouched, so it is compared exactly and not within rounding.
  EXPECT_EQ(f.Current()->position.s, p.s);
  Settle(f.frame);
  // With one: zoom in to it.
  Drag(view, QPoint(100, 80), QPoint(130, 85));
  ASSERT_TRUE(view->ZoomRectShown());
  // Read again because the first double click has moved the centre; the expectation below starts
  // from the present state.
  p = f.Current()->position;
  // Taken before the double click, so the expectation does not depend on what becomes of the
  // rectangle afterwards.
  const int rw = view->ZoomRect().Width();
  DoubleClick(view, QPoint(100, 80));
  // The rectangle's width becomes the window's: 30 pixels of a window 400 wide would scale s by
  // 0.075. The height of the rectangle plays no part.
  EXPECT_DOUBLE_EQ(f.Current()->position.s, p.s * (static_cast<double>(rw) / view->width()));
  Settle(f.frame);
}

TEST(ZoomMode, DoubleClickOutsideZoomModeDoesNothing) {
  FrameFixture f;
  CTilePosition p = f.Current()->position;
  DoubleClick(f.frame.View(), QPoint(40, 30));
  EXPECT_EQ(f.Current()->position.x, p.x);
  EXPECT_EQ(f.Current()->position.s, p.s);
}

TEST(ZoomOut, WithoutARectangleDoublesTheWidth) {
  FrameFixture f;
  CTilePosition p = f.Current()->position;
  PassLog log;
  log.Attach(f.frame.View());
  f.frame.OnCommand(32809);
  // Exact comparison is right here, since doubling a double does not round. The position changes
  // within the command, before any build has finished.
  EXPECT_EQ(f.Current()->position.s, p.s * 2);
  EXPECT_EQ(f.Current()->position.x, p.x);
  EXPECT_EQ(f.Current()->position.y, p.y);
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  EXPECT_EQ(log.Codes(), std::vector<BuildRequest>{BuildRequest::kRelayout});
}

TEST(ZoomOut, WithARectangleFitsTheWindowIntoIt) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  // A tall window and a wide one, so that the height decides once and the width once.
  const QSize frames[] = {f.frame.size(), QSize(900, 320)};
  // Collects which direction decided in each round; it must end up holding both true and false, or
  // one branch of the rule was not tested.
  std::set<bool> byHeightDecided;
  for (const QSize& frame : frames) {
    f.frame.resize(frame);
    // The renderer's width and height are used below, so the build for the new size has to finish
    // first.
    Settle(f.frame);
    Drag(view, QPoint(90, 70), QPoint(120, 90));
    ASSERT_TRUE(view->ZoomRectShown());
    CZoomRect r = view->ZoomRect();
    CTilePosition p = f.Current()->position;
    const int w = f.Renderer().Width();
    const int h = f.Renderer().Height();
    f.frame.OnCommand(32809);
    // The new centre is the middle of the rectangle, taken in whole pixels: (90 + 120) / 2 = 105
    // across.
    EXPECT_DOUBLE_EQ(f.Current()->position.x, p.x + ((r.left + r.right) / 2 - w / 2) * p.s / w);
    EXPECT_DOUBLE_EQ(f.Current()->position.y, p.y + (h / 2 - (r.top + r.bottom) / 2) * p.s / w);
    // The whole window fits into the rectangle: the new width is the least for which the old
    // window's width and height both fit into the rectangle's.
    const double byWidth = p.s * w / r.Width();
    // The old window is p.s * h / w high in world units and must fit into r.Height() pixels of
    // size s / w, which gives this s. For the 30 by 20 rectangle the height decides when h / 20
    // exceeds w / 30, that is when the view is higher than two thirds of its width.
    const double byHeight = p.s * h / r.Height();
    // If both were equal the round would not show which of them was used.
    ASSERT_NE(byWidth, byHeight) << "choose a rectangle not of the window's shape";
    byHeightDecided.insert(byHeight > byWidth);
    // The larger s shows more of the plane; the smaller one would let the old window stick out of
    // the rectangle in the other direction.
    EXPECT_DOUBLE_EQ(f.Current()->position.s, std::max(byWidth, byHeight)) << w << " x " << h;
    Settle(f.frame);
  }
  EXPECT_EQ(byHeightDecided.size(), 2u) << "choose windows of which each direction decides once";
}

TEST(ZoomOut, AHalfWidthRectangleDoublesTheWidth) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  // A rectangle half the window wide and more than half as high: the window fits into it by
  // its width.
  const int ww = view->width();
  const int wh = view->height();
  // Makes ww / 4 and 3 * ww / 4 exact, so the rectangle is exactly half as wide: 100 to 300 in a
  // window of 400.
  ASSERT_EQ(ww % 4, 0) << "choose a window width divisible by four";
  // Keeps the height from deciding. The rectangle is wh - 20 high, so at wh = 60 the height asks
  // for a factor of 60 / 40 = 1.5, less than the 2 that the width asks for, and the factor falls
  // further as wh grows.
  ASSERT_GE(wh, 60);
  Drag(view, QPoint(ww / 4, 10), QPoint(3 * ww / 4, wh - 10));
  ASSERT_TRUE(view->ZoomRectShown());
  ASSERT_EQ(view->ZoomRect().Width(), ww / 2);
  CTilePosition p = f.Current()->position;
  f.frame.OnCommand(32809);
  EXPECT_DOUBLE_EQ(f.Current()->position.s, p.s * 2);
  Settle(f.frame);
}

TEST(ZoomRectangle, BuildZoomsInEveryTime) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  Drag(view, QPoint(100, 80), QPoint(130, 85));
  ASSERT_TRUE(view->ZoomRectShown());
  // Taken once, before the first build; the rectangle keeps its size in pixels, so the same factor
  // applies to the second.
  const double factor = static_cast<double>(view->ZoomRect().Width()) / view->width();
  const double s0 = f.Current()->position.s;
  f.frame.OnCommand(32782);
  Settle(f.frame);
  EXPECT_DOUBLE_EQ(f.Current()->position.s, s0 * factor);
  // The rectangle outlives the build, which is why the next one zooms again: a factor of 0.075
  // gives 0.075 * 0.075 = 0.005625 of the first width after two builds.
  EXPECT_TRUE(view->ZoomRectShown());
  f.frame.OnCommand(32782);
  Settle(f.frame);
  EXPECT_DOUBLE_EQ(f.Current()->position.s, s0 * factor * factor);
}

TEST(ZoomRectangle, CenterViewHidesIt) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->OnZoomInMode();
  Settle(f.frame);
  Drag(view, QPoint(100, 80), QPoint(130, 85));
  ASSERT_TRUE(view->ZoomRectShown());
  f.frame.OnCommand(32802);
  // Checked before settling, so the command itself must hide the rectangle and not the build after
  // it.
  EXPECT_FALSE(view->ZoomRectShown());
  Settle(f.frame);
}

TEST(Paint, TheRasterIsDrawnTheRightWayUp) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  // The view draws the markers over the raster; without them the two agree pixel for pixel.
  f.frame.OnCommand(ID_VIEW_DIGIT_MARKERS);
  Settle(f.frame);
  QImage shot = view->grab().toImage();
  const CRasterImage& raster = view->Raster();
  ASSERT_GT(raster.Width(), 0);
  int compared = 0;
  // A sample of every seventh row and fifth column keeps the test quick. Both images are read at
  // the same x and y, so a picture drawn upside down would fail wherever a row differs from its
  // mirror image.
  for (int y = 0; y < raster.Height(); y += 7) {
    for (int x = 0; x < raster.Width(); x += 5) {
      uint32_t word = *raster.PixelAt(x, y);
      QRgb pixel = shot.pixel(x, y);
      ASSERT_EQ(qRed(pixel), RasterRed(word)) << x << "," << y;
      ASSERT_EQ(qGreen(pixel), RasterGreen(word)) << x << "," << y;
      ASSERT_EQ(qBlue(pixel), RasterBlue(word)) << x << "," << y;
      ++compared;
    }
  }
  // Guards against a raster so small that the loops pass having compared next to nothing.
  EXPECT_GT(compared, 100);
}

TEST(BuildThread, ABuildCountingMarkersGivesWayToTheNextAndItsMarkersAreCountedAgain) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  ASSERT_GT(renderer.markers.Count(), 1);
  // The counts of the fixture's finished build are the reference for those made after the
  // interruption.
  std::vector<int> counts;
  for (int i = 0; i < renderer.markers.Count(); ++i)
    counts.push_back(renderer.markers[i].neighbours);
  CTileView* view = f.frame.View();
  std::promise<void> reached;
  bool first = true;  // build thread only
  view->countHook = [&](int, int) {
    // The hook is called again and again, and a promise may be set only once. Later calls, also
    // those of the next build, must pass straight through.
    if (!first) return;
    first = false;
    reached.set_value();
    // Held in the counting until someone stops it.
    while (!renderer.stopRequested) std::this_thread::yield();
  };
  PassLog log;
  log.Attach(view);
  view->RequestBuild(BuildRequest::kRelayout);
  // Goes on only once the build thread really is in the counting, so the checks below cannot fall
  // into an earlier stage of the build.
  reached.get_future().wait();
  EXPECT_TRUE(view->IsBuilding());
  EXPECT_TRUE(view->IsCounting());
  f.frame.UpdateCommandUI();
  // Counting must not lock the user out: these commands stay enabled although a build is running.
  EXPECT_TRUE(f.frame.Action(32782)->isEnabled());
  EXPECT_TRUE(f.frame.Action(32779)->isEnabled());
  // This command has to raise stopRequested, or the held pass would never leave the hook.
  f.frame.OnCommand(32782);
  Settle(f.frame);
  view->countHook = nullptr;
  view->passHook = nullptr;
  // The interrupted pass and the one that replaced it, with no third pass to finish the counting.
  EXPECT_EQ(log.Codes(),
            (std::vector<BuildRequest>{BuildRequest::kRelayout, BuildRequest::kRebuild}));
  // Counted afresh by the Build, as the first build counted them.
  ASSERT_EQ(renderer.markers.Count(), static_cast<int>(counts.size()));
  // Compared by position in the list, so the new build must produce the markers in the same order
  // as well as with the same counts.
  for (int i = 0; i < renderer.markers.Count(); ++i)
    EXPECT_EQ(renderer.markers[i].neighbours, counts[static_cast<size_t>(i)]) << i;
}

namespace {

// A marker of the list no other marker comes near (within reach device pixels) and, with
// valid, whose digit is a tile (or is not); -1 when there is none. Not the map's own digit.
int LoneMarker(CTileRenderer& renderer, double reach, bool valid) {
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& m = renderer.markers[i];
    // A negative count marks a digit that is not a tile, so comparing the sign with valid picks
    // one kind or the other. Markers still uncounted are of neither kind.
    if (!m.map || !m.counted || (m.neighbours >= 0) != valid) continue;
    if (m.digit.x == m.map->digit.x && m.digit.y == m.map->digit.y) continue;
    bool alone = true;
    // Measured against the whole list, including markers that this function would itself pass
    // over, since those can take a click or cover a pixel too.
    for (int j = 0; j < renderer.markers.Count() && alone; ++j) {
      if (j == i) continue;
      const double dx = renderer.markers[j].column - m.column;
      const double dy = renderer.markers[j].row - m.row;
      // Squares are compared to avoid a root. The bound is strict: with a reach of 12, another
      // marker exactly 12 pixels away (144 against 144) spoils it.
      alone = dx * dx + dy * dy > reach * reach;
    }
    if (alone) return i;
  }
  return -1;
}

}  // namespace

TEST(Markers, AClickPicksOnlyWithinFourPixelsOfAMarker) {
  struct Row {
    QPoint offset;
    bool picks;  // the distance is at most four pixels
  };
  // The reach is a circle and not a square. Against 4 * 4 = 16, (0, -4) gives 16 and (-3, 2) gives
  // 13, so both pick; (3, 3) gives 18 and (-4, 2) gives 20, so they do not, though neither
  // coordinate exceeds four.
  const Row rows[] = {{{0, 0}, true},   {{3, 0}, true},   {{0, -4}, true}, {{2, 2}, true},
                      {{-3, 2}, true},  {{5, 0}, false},  {{3, 3}, false}, {{0, 6}, false},
                      {{-4, 2}, false}, {{12, -9}, false}};
  for (const Row& row : rows) {
    // A fresh window for each row, because a click that picks changes the tile and would spoil the
    // rows after it.
    FrameFixture f;
    CTileRenderer& renderer = f.Renderer();
    // With the other markers more than 16 pixels away, a click up to six pixels from this one is
    // still more than ten from the rest, so its own distance decides.
    const int lone = LoneMarker(renderer, 16.0, true);
    ASSERT_GE(lone, 0) << "no marker stands alone";
    const DigitMarker marker = renderer.markers[lone];
    const std::string before = *GetIfsText(*f.Current(), kFormatInternal);
    const QPoint at = QPoint(marker.column, marker.row) + row.offset;
    QTest::mouseClick(f.frame.View(), Qt::LeftButton, {}, at);
    Settle(f.frame);
    // LoneMarker passes over markers whose digit the map already has, so the two can be equal here
    // only if the click moved the map.
    const bool moved =
        marker.map->digit.x == marker.digit.x && marker.map->digit.y == marker.digit.y;
    EXPECT_EQ(moved, row.picks) << row.offset.x() << "," << row.offset.y();
    if (!row.picks) {
      // A miss must leave the whole tile alone, not just this map's digit.
      EXPECT_EQ(*GetIfsText(*f.Current(), kFormatInternal), before);
    }
  }
}

TEST(Markers, AClickFarFromEveryMarkerLeavesTheTile) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  CTileView* view = f.frame.View();
  // The window's point farthest from every marker.
  QPoint far;
  double farthest = -1;
  // Tries the points of a grid three pixels apart and keeps the one whose nearest marker is
  // farthest. All distances here are squares.
  for (int y = 0; y < view->height(); y += 3) {
    for (int x = 0; x < view->width(); x += 3) {
      double nearest = 1e18;
      for (int i = 0; i < renderer.markers.Count(); ++i) {
        const double dx = renderer.markers[i].column - x;
        const double dy = renderer.markers[i].row - y;
        nearest = std::min(nearest, dx * dx + dy * dy);
      }
      if (nearest > farthest) {
        farthest = nearest;
        far = QPoint(x, y);
      }
    }
  }
  // Also a square: the point must be more than ten pixels from every marker, well outside the four
  // that pick.
  ASSERT_GT(farthest, 10.0 * 10.0);
  const std::string before = *GetIfsText(*f.Current(), kFormatInternal);
  PassLog log;
  log.Attach(view);
  QTest::mouseClick(view, Qt::LeftButton, {}, far);
  Settle(f.frame);
  view->passHook = nullptr;
  EXPECT_TRUE(log.Codes().empty());
  EXPECT_EQ(*GetIfsText(*f.Current(), kFormatInternal), before);
}

TEST(Markers, HoveringAMarkerShowsItsDigitAndCount) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  CTileView* view = f.frame.View();
  struct Row {
    bool valid;
  };
  for (const Row row : {Row{true}, Row{false}}) {
    const int lone = LoneMarker(renderer, 12.0, row.valid);
    ASSERT_GE(lone, 0) << row.valid;
    const DigitMarker& m = renderer.markers[lone];
    const QString digit = QString("Digit (%1, %2): ").arg(m.digit.x).arg(m.digit.y);
    f.frame.SetMessageText("Ready");
    // One pixel right and two up is about 2.2 pixels off, so hovering works near a marker and not
    // only on its exact pixel.
    Hover(view, QPoint(m.column + 1, m.row - 2));
    EXPECT_EQ(f.frame.MessageText(), digit + (row.valid ? QString("%1 neighbours").arg(m.neighbours)
                                                        : QString("not a tile")));
    // Off the marker again: the idle text.
    Hover(view, QPoint(m.column + 7, m.row + 7));
    // Seven pixels each way is about 9.9 from the marker, out of its reach, and its description
    // must not linger.
    EXPECT_EQ(f.frame.MessageText(), "Ready");
  }
}

TEST(Markers, DigitMarkersHidesAndShowsThem) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  CTileView* view = f.frame.View();
  const int lone = LoneMarker(renderer, 12.0, true);
  ASSERT_GE(lone, 0);
  // Copied so that the point and the map stay known while the markers are switched off and on.
  const DigitMarker marker = renderer.markers[lone];
  const QPoint at(marker.column, marker.row);
  f.frame.UpdateCommandUI();
  QAction* action = f.frame.Action(ID_VIEW_DIGIT_MARKERS);
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isCheckable());
  EXPECT_TRUE(action->isChecked());
  // Shown: the valid marker is a disc in its map's colour over the picture.
  const uint32_t colour = renderer.palette[static_cast<uint32_t>(marker.map->index) % kPaletteSize];
  // The palette index wraps, so maps beyond kPaletteSize share colours with earlier ones.
  QImage shot = view->grab().toImage();
  // The mask drops the alpha byte, leaving only red, green and blue to compare.
  EXPECT_EQ(shot.pixel(at) & 0xFFFFFFu,
            qRgb(RasterRed(colour), RasterGreen(colour), RasterBlue(colour)) & 0xFFFFFFu);

  f.frame.OnCommand(ID_VIEW_DIGIT_MARKERS);
  Settle(f.frame);
  EXPECT_FALSE(action->isChecked());
  EXPECT_FALSE(view->MarkersShown());
  EXPECT_FALSE(renderer.markers.enabled);
  EXPECT_TRUE(view->ShownMarkers().empty());
  // Neither drawn nor picked nor described.
  const std::string before = *GetIfsText(*f.Current(), kFormatInternal);
  f.frame.SetMessageText("Ready");
  Hover(view, at);
  EXPECT_EQ(f.frame.MessageText(), "Ready");
  // The same point would pick this marker if it were shown, so an unchanged tile proves that
  // hidden markers take no clicks.
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  Settle(f.frame);
  EXPECT_EQ(*GetIfsText(*f.Current(), kFormatInternal), before);
  shot = view->grab().toImage();
  // With the disc gone the pixel must show the raster beneath it again.
  const uint32_t word = *view->Raster().PixelAt(at.x(), at.y());
  EXPECT_EQ(shot.pixel(at) & 0xFFFFFFu,
            qRgb(RasterRed(word), RasterGreen(word), RasterBlue(word)) & 0xFFFFFFu);

  f.frame.OnCommand(ID_VIEW_DIGIT_MARKERS);
  Settle(f.frame);
  EXPECT_TRUE(action->isChecked());
  EXPECT_TRUE(renderer.markers.enabled);
  EXPECT_FALSE(view->ShownMarkers().empty());
}

TEST(Markers, ValidAndInvalidDigitsDifferInColourAndShape) {
  FrameFixture f;
  CTileRenderer& renderer = f.Renderer();
  CTileView* view = f.frame.View();
  const int valid = LoneMarker(renderer, 12.0, true);
  const int invalid = LoneMarker(renderer, 12.0, false);
  ASSERT_GE(valid, 0);
  ASSERT_GE(invalid, 0);
  const QImage shot = view->grab().toImage();
  // True when a pixel, given relative to the marker's centre, is anything but black, whatever its
  // colour.
  auto lit = [&](const DigitMarker& m, int dx, int dy) {
    return (shot.pixel(m.column + dx, m.row + dy) & 0xFFFFFFu) != 0;
  };
  const DigitMarker& v = renderer.markers[valid];
  const DigitMarker& n = renderer.markers[invalid];
  // A valid digit: a disc (its four sides two pixels out are covered); no tile: a cross (its
  // diagonals two pixels out are, in the grey of the crosses).
  for (QPoint side : {QPoint(2, 0), QPoint(-2, 0), QPoint(0, 2), QPoint(0, -2)})
    EXPECT_TRUE(lit(v, side.x(), side.y())) << side.x() << "," << side.y();
  // The crosses share one fixed grey, while a disc takes the colour of its map.
  const QRgb grey = qRgb(150, 150, 150) & 0xFFFFFFu;
  for (QPoint corner : {QPoint(2, 2), QPoint(-2, -2), QPoint(2, -2), QPoint(-2, 2)})
    EXPECT_EQ(shot.pixel(n.column + corner.x(), n.row + corner.y()) & 0xFFFFFFu, grey)
        << corner.x() << "," << corner.y();
  // The shapes alone could agree at the centre, so the colour there must differ from the grey of
  // the crosses too.
  EXPECT_NE(shot.pixel(v.column, v.row) & 0xFFFFFFu, grey);
}
