// Moving around the view: the wheel, drags, keys, Zoom In and Out about the pointer, Fit; and
// the markers' counts a move keeps.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "ui/Resources.h"
#include "ui_test_support.h"

namespace {

// The world point the view shows at a device pixel: x to the right, y up, the window's width
// spanning the view's width s about its centre.
struct World {
  double x;
  double y;
};
World WorldAt(const CTilePosition& p, int w, int h, QPoint at) {
  return {(at.x() - w / 2) * p.s / w + p.x, (h / 2 - at.y()) * p.s / w + p.y};
}

void Wheel(QWidget* w, QPoint at, int delta) {
  QWheelEvent wheel(QPointF(at), w->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &wheel);
}

void DragWith(QWidget* w, Qt::MouseButton button, QPoint from, QPoint to) {
  QTest::mousePress(w, button, {}, from);
  // In steps, as a hand moves.
  for (int k = 1; k <= 4; ++k) {
    const QPoint at = from + (to - from) * k / 4;
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton,
                     button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
  }
  QTest::mouseRelease(w, button, {}, to);
}

std::set<std::pair<double, double>> DigitsOf(const CDigitMarkerList& markers) {
  std::set<std::pair<double, double>> digits;
  for (int i = 0; i < markers.Count(); ++i) digits.insert({markers[i].digit.x, markers[i].digit.y});
  return digits;
}

// The lit pixels' extent in the raster (rows from the top); empty when none is lit.
QRect LitExtent(const CRasterImage& raster) {
  int left = raster.Width(), right = -1, top = raster.Height(), bottom = -1;
  for (int y = 0; y < raster.Height(); ++y) {
    for (int x = 0; x < raster.Width(); ++x) {
      if ((*raster.PixelAt(x, y) & 0x00FFFFFFu) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

TEST(Wheel, ZoomsAboutThePointer) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  const int w = f.Renderer().Width();
  const int h = f.Renderer().Height();
  struct Row {
    QPoint at;
    int delta;
    double factor;  // of the view's width
  };
  const Row rows[] = {{{60, 40}, 120, std::sqrt(0.5)},
                      {{200, 150}, -120, std::sqrt(2.0)},
                      {{30, 170}, 240, 0.5},
                      {{w / 2, h / 2}, -360, std::pow(2.0, 1.5)}};
  for (const Row& row : rows) {
    const CTilePosition before = f.Current()->position;
    const World under = WorldAt(before, w, h, row.at);
    Wheel(view, row.at, row.delta);
    const CTilePosition after = f.Current()->position;
    EXPECT_NEAR(after.s, before.s * row.factor, 1e-12 * before.s) << row.delta;
    const World now = WorldAt(after, w, h, row.at);
    EXPECT_NEAR(now.x, under.x, 1e-9 * before.s) << row.delta;
    EXPECT_NEAR(now.y, under.y, 1e-9 * before.s) << row.delta;
    Settle(f.frame);
  }
}

TEST(Drag, PansWithTheLeftOrMiddleButtonAndEditsNoDigit) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  const int w = f.Renderer().Width();
  ASSERT_GT(f.Renderer().markers.Count(), 0);
  // From a marker, so that a press that picked digits would show.
  const DigitMarker& first = f.Renderer().markers[0];
  const QPoint onMarker(first.column, first.row);
  struct Row {
    Qt::MouseButton button;
    QPoint from;
    QPoint by;
  };
  const Row rows[] = {{Qt::LeftButton, onMarker, {40, -25}},
                      {Qt::MiddleButton, {120, 90}, {-30, 18}},
                      {Qt::LeftButton, {200, 60}, {0, 12}}};
  for (const Row& row : rows) {
    const std::string text = *GetIfsText(*f.Current(), kFormatInternal);
    const CTilePosition before = f.Current()->position;
    DragWith(view, row.button, row.from, row.from + row.by);
    const CTilePosition after = f.Current()->position;
    // The picture follows the pointer: what was under the press is now under the release.
    EXPECT_DOUBLE_EQ(after.x, before.x - row.by.x() * before.s / w);
    EXPECT_DOUBLE_EQ(after.y, before.y + row.by.y() * before.s / w);
    EXPECT_EQ(after.s, before.s);
    Settle(f.frame);
    // Nothing but the view changed: with the old view the text is the old one.
    f.Current()->position = before;
    EXPECT_EQ(*GetIfsText(*f.Current(), kFormatInternal), text);
    f.Current()->position = after;
  }
}

TEST(Keys, ArrowsPanByAnEighthOfTheWindow) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  view->setFocus();
  const QSize device = view->DeviceSize();
  struct Row {
    Qt::Key key;
    double right;  // the view's centre moves by this many eighths of its width / height
    double up;
  };
  const Row rows[] = {
      {Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}, {Qt::Key_Up, 0, 1}, {Qt::Key_Down, 0, -1}};
  for (const Row& row : rows) {
    const CTilePosition before = f.Current()->position;
    const double perPixel = before.s / f.Renderer().Width();
    QTest::keyClick(view, row.key);
    const CTilePosition after = f.Current()->position;
    EXPECT_NEAR(after.x - before.x, row.right * device.width() / 8.0 * perPixel, 1e-12) << row.key;
    EXPECT_NEAR(after.y - before.y, row.up * device.height() / 8.0 * perPixel, 1e-12) << row.key;
    EXPECT_EQ(after.s, before.s);
    Settle(f.frame);
  }
}

TEST(ZoomKeys, ZoomAboutThePointerOverTheViewAndAboutTheCentreElsewhere) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  const int w = f.Renderer().Width();
  const int h = f.Renderer().Height();
  struct Row {
    int command;
    double factor;
  };
  const Row rows[] = {{ID_ZOOM_IN, 0.5}, {ID_ZOOM_OUT, 2.0}};
  // Away from the view: the centre stays.
  for (const Row& row : rows) {
    view->setAttribute(Qt::WA_UnderMouse, false);
    const CTilePosition before = f.Current()->position;
    f.frame.OnCommand(row.command);
    EXPECT_DOUBLE_EQ(f.Current()->position.s, before.s * row.factor);
    EXPECT_NEAR(f.Current()->position.x, before.x, 1e-12 * before.s);
    EXPECT_NEAR(f.Current()->position.y, before.y, 1e-12 * before.s);
    Settle(f.frame);
  }
  // Over it: the point under the pointer stays.
  const QPoint at(70, 50);
  for (const Row& row : rows) {
    QCursor::setPos(view->mapToGlobal(at));
    view->setAttribute(Qt::WA_UnderMouse, true);
    ASSERT_EQ(view->mapFromGlobal(QCursor::pos()), at);
    const CTilePosition before = f.Current()->position;
    const World under = WorldAt(before, w, h, at);
    f.frame.OnCommand(row.command);
    const CTilePosition after = f.Current()->position;
    EXPECT_DOUBLE_EQ(after.s, before.s * row.factor);
    const World now = WorldAt(after, w, h, at);
    EXPECT_NEAR(now.x, under.x, 1e-9 * before.s);
    EXPECT_NEAR(now.y, under.y, 1e-9 * before.s);
    Settle(f.frame);
  }
  view->setAttribute(Qt::WA_UnderMouse, false);
}

TEST(Fit, ShowsTheWholeTileFillingTheWindowInItsLongerDirection) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  f.frame.OnCommand(ID_VIEW_DIGIT_MARKERS);  // the picture's own pixels only
  Settle(f.frame);
  // The start-up tile and an elongated one, each in a tall and a wide window, first zoomed in
  // off its centre so that the window shows only a part of it.
  const std::string longTile = CatalogueTileText(5, 8, "long");
  const QSize frames[] = {f.frame.size(), QSize(900, 320)};
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      f.frame.PasteText(QString::fromStdString(longTile));
      Settle(f.frame);
      ASSERT_STREQ(f.Current()->name.get(), "long");
    }
    for (const QSize& frame : frames) {
      f.frame.resize(frame);
      Settle(f.frame);
      Wheel(view, QPoint(40, 30), 720);
      Settle(f.frame);
      f.frame.OnCommand(ID_VIEW_FIT);
      Settle(f.frame);
      const CRasterImage& raster = view->Raster();
      ASSERT_EQ(QSize(raster.Width(), raster.Height()), view->DeviceSize());
      const QRect lit = LitExtent(raster);
      std::ostringstream where;
      where << "round " << round << ", " << raster.Width() << " x " << raster.Height();
      ASSERT_FALSE(lit.isNull()) << where.str();
      // Nothing cut off by the window's edges...
      EXPECT_GT(lit.left(), 0) << where.str();
      EXPECT_GT(lit.top(), 0) << where.str();
      EXPECT_LT(lit.right(), raster.Width() - 1) << where.str();
      EXPECT_LT(lit.bottom(), raster.Height() - 1) << where.str();
      // ... and one direction filled to within the margin.
      const double across = static_cast<double>(lit.width()) / raster.Width();
      const double down = static_cast<double>(lit.height()) / raster.Height();
      EXPECT_GT(std::max(across, down), 0.95) << where.str() << ": " << across << " x " << down;
    }
  }
}

TEST(DeferredView, AWheelDuringABuildMovesTheViewWhenItEnds) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;  // build thread only
  std::mutex lock;
  std::vector<BuildRequest> codes;
  view->passHook = [&](BuildRequest code) {
    {
      std::lock_guard<std::mutex> hold(lock);
      codes.push_back(code);
    }
    if (!first) return;
    first = false;
    reached.set_value();
    released.wait();
  };
  f.frame.OnCommand(ID_BUILD);
  reached.get_future().wait();
  const CTilePosition before = f.Current()->position;
  Wheel(view, QPoint(50, 50), 120);
  Wheel(view, QPoint(50, 50), 120);
  // The thread reads the view: it is left as it is while the build runs.
  EXPECT_EQ(f.Current()->position.s, before.s);
  release.set_value();
  Settle(f.frame);
  view->passHook = nullptr;
  EXPECT_NEAR(f.Current()->position.s, before.s / 2, 1e-12 * before.s);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(codes, (std::vector<BuildRequest>{BuildRequest::kRebuild, BuildRequest::kRelayout}));
}

TEST(MarkerCounts, AResizeOrAZoomSearchesOnlyTheNewCandidates) {
  struct Row {
    const char* what;
    std::function<void(FrameFixture&)> move;
  };
  const Row rows[] = {
      {"resize", [](FrameFixture& f) { f.frame.resize(420, 640); }},
      {"zoom out", [](FrameFixture& f) { Wheel(f.frame.View(), QPoint(90, 70), -120); }},
  };
  for (const Row& row : rows) {
    FrameFixture f;
    CTileRenderer& renderer = f.Renderer();
    ASSERT_GT(renderer.markers.Count(), 0) << row.what;
    const std::set<std::pair<double, double>> before = DigitsOf(renderer.markers);
    std::vector<std::pair<std::pair<double, double>, int>> counts;
    for (int i = 0; i < renderer.markers.Count(); ++i) {
      ASSERT_TRUE(renderer.markers[i].counted) << row.what;
      counts.push_back({{renderer.markers[i].digit.x, renderer.markers[i].digit.y},
                        renderer.markers[i].neighbours});
    }
    renderer.markerCounter.ResetStatistics();
    row.move(f);
    Settle(f.frame);
    const std::set<std::pair<double, double>> after = DigitsOf(renderer.markers);
    int fresh = 0;
    for (const auto& digit : after) fresh += before.count(digit) ? 0 : 1;
    ASSERT_GT(fresh, 0) << row.what << ": the move must bring new candidates";
    ASSERT_LT(fresh, static_cast<int>(after.size())) << row.what;
    EXPECT_EQ(renderer.markerCounter.Searched() + renderer.markerCounter.Settled(), fresh)
        << row.what;
    // The candidates seen before keep their counts.
    for (int i = 0; i < renderer.markers.Count(); ++i) {
      const DigitMarker& m = renderer.markers[i];
      for (const auto& [digit, count] : counts)
        if (digit == std::make_pair(m.digit.x, m.digit.y)) {
          EXPECT_EQ(m.neighbours, count) << row.what;
        }
    }
  }
}

TEST(MarkerCounts, AResizeDuringTheCountEndsItAndCountsTheNewWindowsList) {
  FrameFixture f;
  CTileView* view = f.frame.View();
  CTileRenderer& renderer = f.Renderer();
  std::promise<void> reached;
  bool first = true;  // build thread only
  view->countHook = [&](int, int) {
    if (!first) return;
    first = false;
    reached.set_value();
    // Held in the counting until someone stops it.
    while (!renderer.stopRequested) std::this_thread::yield();
  };
  std::mutex lock;
  std::vector<BuildRequest> codes;
  view->passHook = [&](BuildRequest code) {
    std::lock_guard<std::mutex> hold(lock);
    codes.push_back(code);
  };
  // Counted afresh, so that the count has work to be held in.
  renderer.markerCounter.Forget();
  view->RequestBuild(BuildRequest::kRelayout);
  reached.get_future().wait();
  ASSERT_TRUE(view->IsCounting());
  f.frame.resize(420, 640);
  Settle(f.frame);
  view->countHook = nullptr;
  view->passHook = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(codes, (std::vector<BuildRequest>{BuildRequest::kRelayout, BuildRequest::kRelayout}));
  }
  EXPECT_EQ(QSize(renderer.Width(), renderer.Height()), view->DeviceSize());
  ASSERT_GT(renderer.markers.Count(), 0);
  for (int i = 0; i < renderer.markers.Count(); ++i) EXPECT_TRUE(renderer.markers[i].counted) << i;
}
