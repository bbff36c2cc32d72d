// The property panel: pages, graphics options, sliders, save format, rotation rows, Divide and
// the edit bar.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "ui/Resources.h"
#include "ui/WindowPlacement.h"
#include "ui_test_support.h"

namespace {

// Records the code of every build pass the view runs.
class RequestLog {
 public:
  // Settles first, so that a build already under way is not recorded. The hook captures this
  // object and runs on the build thread, which is why the list has a lock and why the destructor
  // has to take the hook away.
  explicit RequestLog(CMainFrame& frame) : frame(frame) {
    Settle(frame);
    frame.View()->passHook = [this](BuildRequest code) {
      std::lock_guard<std::mutex> hold(lock);
      codes.push_back(code);
    };
  }
  ~RequestLog() {
    // A build still running may call the hook, so it has to end before the hook is cleared and the
    // members go.
    Settle(frame);
    frame.View()->passHook = nullptr;
  }
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // The codes run since the last call, once every build has ended.
  std::vector<BuildRequest> Take() {
    // Waits before taking the lock: the hook needs the same lock, and a pass that could not record
    // its code would never finish.
    Settle(frame);
    std::lock_guard<std::mutex> hold(lock);
    std::vector<BuildRequest> taken;
    // The swap leaves the log empty, so the next call returns only what ran after this one.
    taken.swap(codes);
    return taken;
  }

 private:
  CMainFrame& frame;
  std::mutex lock;
  std::vector<BuildRequest> codes;
};

// Holds the next build at the start of its first pass until released.
class BuildGate {
 public:
  // Uses the same hook as RequestLog, so a frame can have only one of the two at a time; the later
  // one replaces the earlier. The constructor only sets the gate up, and Hold starts the build
  // that waits at it.
  explicit BuildGate(CMainFrame& frame) : frame(frame) {
    Settle(frame);
    // Shared, because the hook waits on it in every pass. Once the promise is kept, the wait of
    // each later pass returns at once, so only the first pass is really held.
    std::shared_future<void> open = release.get_future().share();
    frame.View()->passHook = [this, open](BuildRequest code) {
      {
        // The lock ends with this inner block, before the wait on the gate; otherwise Codes could
        // not read the list while the build is held.
        std::lock_guard<std::mutex> hold(lock);
        codes.push_back(code);
      }
      // A promise can be kept only once and a second set_value throws, so the exchange lets just
      // the first pass announce itself.
      if (!announced.exchange(true)) started.set_value();
      open.wait();
    };
  }
  // Opens the gate even when a failed assertion leaves the test early; the build thread would
  // otherwise wait for good.
  ~BuildGate() { Release(); }
  BuildGate(const BuildGate&) = delete;
  BuildGate& operator=(const BuildGate&) = delete;

  // Starts a build and waits until it is running.
  void Hold() {
    // Call it once per gate: get_future throws when it is asked for a second time. On return the
    // build thread is inside its first pass, so whatever the test does next happens during a
    // build.
    frame.OnCommand(ID_BUILD);
    started.get_future().wait();
  }
  void Release() {
    // Tests may release the gate themselves before the destructor does; a second set_value would
    // throw.
    if (released) return;
    released = true;
    release.set_value();
    // The order matters: open the gate, let the build and everything that waited for it finish,
    // and only then take the hook away. Passes that follow the held one are therefore recorded
    // too.
    Settle(frame);
    frame.View()->passHook = nullptr;
  }
  // The codes of the passes run so far, the held one first.
  std::vector<BuildRequest> Codes() {
    std::lock_guard<std::mutex> hold(lock);
    return codes;
  }

 private:
  CMainFrame& frame;
  std::mutex lock;
  std::vector<BuildRequest> codes;
  std::promise<void> release;
  std::promise<void> started;
  std::atomic<bool> announced{false};
  bool released = false;
};

CPropertyPanel& Panel(FrameFixture& f) { return *f.frame.Panel(); }

template <typename T>
T* Control(FrameFixture& f, int id) {
  // Gives null both for an unknown id and for a control of another type, so a wrong T shows up as
  // a null pointer.
  return qobject_cast<T*>(Panel(f).FindControl(id));
}

int MapCount(const CTile& tile) {
  int n = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next) ++n;
  return n;
}

// Returns null when the list is shorter than the position; position 0 is the head of the list.
CIfsMap* MapAt(const CTile& tile, int position) {
  CIfsMap* m = tile.maps;
  for (int i = 0; m && i < position; ++i) m = m->next;
  return m;
}

// Compares addresses, not contents, and gives -1 for a map that is not in this tile.
int Position(const CTile& tile, const CIfsMap* map) {
  int i = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next, ++i)
    if (m == map) return i;
  return -1;
}

std::unique_ptr<CTile> CatalogueTile(int digits, int index) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  // The first map and the first set are made current by hand; the rows and Divide work on the
  // current map.
  tile->currentMap = tile->maps;
  tile->currentSet = tile->sets;
  return tile;
}

// Removes the last map and its edges; the rest stays a tile of the same number system.
void DropLastMap(CTile& tile) {
  // Found before anything is unlinked, while the list still has its full length.
  CIfsMap* last = MapAt(tile, MapCount(tile) - 1);
  for (CIfsSet* s = tile.sets; s; s = s->next) {
    // Points at the link that leads to the edge rather than at the edge, so the first edge of a
    // set is taken out in the same way as a later one.
    CIfsEdge** link = &s->edges;
    while (*link) {
      CIfsEdge* e = *link;
      if (e->map == last) {
        *link = e->next;
        // The link already names the following edge, so it stays where it is; moving on here as
        // well would skip an edge.
        delete e;
      } else {
        link = &e->next;
      }
    }
  }
  // Only now does no edge name the map, which makes it an unused one.
  tile.RemoveUnusedMaps();
  // The dropped map may have been the current one; the first map then takes its place.
  if (!tile.currentMap) tile.currentMap = tile.maps;
  // Numbers, analysis and the places of the sets still describe the longer list, so they are made
  // again.
  tile.NumberMaps();
  tile.Analyse();
  tile.LocateSets();
}

// Makes the tile part of the library and the current tile, as a Tile menu choice does.
CTile* Install(FrameFixture& f, std::unique_ptr<CTile> tile) {
  // The library gets the bare pointer, so the unique_ptr must let go of it first. The returned
  // address is for looking at only.
  CTile* added = tile.release();
  f.frame.Library().Append(added);
  // The tile is already the renderer's current one when SelectTile(0) runs, and it stays so: the
  // tests compare the panel with this tile right after Install.
  f.Renderer().currentTile = added;
  f.frame.SelectTile(0);
  Settle(f.frame);
  return added;
}

std::string InternalText(CTile& tile) {
  std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  // A tile that cannot be written gives a readable marker instead of reading an empty optional.
  return text ? *text : std::string("<none>");
}

QImage Picture(FrameFixture& f) {
  // Handles events that are still queued, so that the grabbed picture shows the panel's present
  // state.
  QCoreApplication::processEvents();
  return Panel(f).grab().toImage();
}

QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

QColor PaletteColour(FrameFixture& f, int index) {
  // Palette entries hold red, green and blue from the high byte down: 0x00FF8000 gives 255, 128,
  // 0.
  const uint32_t w = f.Renderer().palette[static_cast<size_t>(index)];
  return QColor((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
}

// The rows' outline starts here, below the column headers.
constexpr int kRowsTop = RotationRows::kTop;

// Exactly black, not merely dark, so that a dark palette colour is not taken for a line.
bool IsBlack(const QColor& c) { return c.red() == 0 && c.green() == 0 && c.blue() == 0; }

void Click(FrameFixture& f, int x, int y) {
  // The coordinates are the panel's own, not those of a page: the rows are painted and clicked on
  // the panel itself.
  QTest::mouseClick(&Panel(f), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
}

}  // namespace

TEST(PanelLayout, WindowPagesAndControls) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  EXPECT_EQ(panel.windowTitle(), "Property");
  // Docked beside the picture at start-up, in the frame's dock titled "Property".
  EXPECT_EQ(panel.Host(), static_cast<QWidget*>(f.frame.PanelDock()));
  EXPECT_FALSE(f.frame.PanelDock()->isFloating());
  EXPECT_EQ(f.frame.dockWidgetArea(f.frame.PanelDock()), Qt::LeftDockWidgetArea);
  EXPECT_EQ(panel.Host()->windowTitle(), "Property");
  EXPECT_EQ(panel.CurrentPage(), 0);
  EXPECT_TRUE(panel.isVisible());

  // Each control lives on its page.
  struct Placement {
    int id;
    int page;
    const char* type;
  };
  // Pages are numbered 0 rotations, 1 graphics options, 2 edit bar and 3 view options, the order
  // in which the commands further down reach them.
  const Placement placements[] = {
      {IDC_DIVIDE, 0, "QPushButton"},      {IDC_QUALITY, 1, "QComboBox"},
      {IDC_DEPTH, 1, "QComboBox"},         {IDC_SHIFT_LIST, 1, "QListWidget"},
      {IDC_SLIDER_B, 1, "CTrackBar"},      {IDC_SLIDER_C, 1, "CTrackBar"},
      {IDC_DEFAULT, 1, "QPushButton"},     {IDC_FLAT, 1, "QPushButton"},
      {IDC_EDIT_BAR, 2, "QPlainTextEdit"}, {IDC_SAVE_FORMAT, 3, "QComboBox"},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.id);
    QWidget* control = panel.FindControl(p.id);
    ASSERT_NE(control, nullptr);
    // Compared by class name through Qt's meta-object, which also accepts a class derived from the
    // named one.
    EXPECT_TRUE(control->inherits(p.type));
    EXPECT_TRUE(panel.PageWindow(p.page)->isAncestorOf(control));
  }
  EXPECT_EQ(panel.FindControl(9999), nullptr);
  // Pages run from 0 to 3; an index on either side gives null rather than the nearest page.
  EXPECT_EQ(panel.PageWindow(4), nullptr);
  EXPECT_EQ(panel.PageWindow(-1), nullptr);

  std::vector<std::string> texts;
  for (int id : {IDC_DIVIDE, IDC_DEFAULT, IDC_FLAT})
    texts.push_back(Control<QPushButton>(f, id)->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Divide", "Default", "Flat"}));
  std::vector<std::string> labels;
  // The list is compared as a whole, so a label that is added, missing or in another place fails
  // the test.
  for (QLabel* label : panel.PageWindow(1)->findChildren<QLabel*>())
    labels.push_back(label->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Quality", "Depth", "Shift", "B", "C"}));
  QList<QLabel*> options = panel.PageWindow(3)->findChildren<QLabel*>();
  ASSERT_EQ(options.size(), 1);
  EXPECT_EQ(options[0]->text(), "Save Format");
  EXPECT_EQ(Control<QListWidget>(f, IDC_SHIFT_LIST)->count(), 0);

  // The rotations page's child hangs 310 pixels below the top of the window frame.
  const int titleBar = panel.geometry().y() - panel.frameGeometry().y();
  EXPECT_EQ(panel.PageWindow(0)->y() + titleBar, 310);
  EXPECT_EQ(panel.PageWindow(0)->size(), QSize(1000, 1000));
  // Divide stays inside the panel.
  QPushButton* divide = Control<QPushButton>(f, IDC_DIVIDE);
  // The button's lower edge, mapped from its own coordinates through its page to the panel's.
  EXPECT_LE(divide->mapTo(&panel, QPoint(0, divide->height())).y(), panel.height());
}

TEST(PanelLayout, ListsAndStartingSettings) {
  FrameFixture f;
  auto items = [](QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
  };
  QComboBox* quality = Control<QComboBox>(f, IDC_QUALITY);
  QComboBox* depth = Control<QComboBox>(f, IDC_DEPTH);
  QComboBox* format = Control<QComboBox>(f, IDC_SAVE_FORMAT);
  EXPECT_EQ(items(quality),
            (std::vector<std::string>{"Very Low", "Low", "Medium", "High", "Very High"}));
  EXPECT_EQ(items(depth), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(items(format),
            (std::vector<std::string>{"Internal", "Fractint", "Ornavex", "LSystem"}));
  // The lists start where the renderer does: quality 2, colour depth 1 and the first save format.
  EXPECT_EQ(quality->currentIndex(), 2);
  EXPECT_EQ(depth->currentIndex(), 1);
  EXPECT_EQ(format->currentIndex(), 0);

  for (int id : {IDC_SLIDER_B, IDC_SLIDER_C}) {
    CTrackBar* slider = Control<CTrackBar>(f, id);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->singleStep(), 1);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks);
  }
  // The two sliders have different scales: B is brightness times 100, so 0.5 stands at 50, and C
  // is contrast times 200, so 0.15 stands at 30.
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_B)->value(), 50);
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_C)->value(), 30);
}

TEST(PanelPages, OnlyTheCurrentPageIsShown) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  // Page -1 stands for no page: no i equals it, so every page must be hidden. It is followed by 2
  // to show that a page comes back after it.
  for (int page : {1, 2, 3, 0, -1, 2}) {
    SCOPED_TRACE(page);
    panel.ShowPage(page);
    EXPECT_EQ(panel.CurrentPage(), page);
    for (int i = 0; i < kPageCount; ++i) EXPECT_EQ(panel.PageWindow(i)->isVisible(), i == page);
  }
  // An index outside -1 ... 3 changes nothing.
  panel.ShowPage(7);
  EXPECT_EQ(panel.CurrentPage(), 2);
}

TEST(PanelPages, TogglesFromTheFrame) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  // The command of the page already shown hides the panel; the command of another page only
  // switches. The test starts on page 0, so the first Edit Bar command is a switch.
  ASSERT_TRUE(panel.IsPageShown(0));
  // Edit Bar twice: shown, then the panel hides.
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_TRUE(panel.IsPageShown(2));
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(panel.IsPageShown(2));
  // Hiding keeps the page number, so CurrentPage and IsPageShown differ here: the second also
  // needs the panel to be visible.
  EXPECT_EQ(panel.CurrentPage(), 2);
  // A hidden panel comes back with the page asked for.
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_TRUE(panel.IsPageShown(2));
  // Graphics Options while the edit bar shows: the page switches, the panel stays.
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(panel.IsPageShown(1));
  EXPECT_FALSE(panel.IsPageShown(2));
  f.frame.OnCommand(ID_VIEW_OPTIONS);
  EXPECT_TRUE(panel.IsPageShown(3));
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  EXPECT_TRUE(panel.IsPageShown(0));
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  EXPECT_FALSE(panel.isVisible());
}

struct SliderCase {
  int id;
  int position;
  double brightness;
  double contrast;
};

TEST(PanelSliders, PositionsSetBAndCAndRecompose) {
  // Each case moves one slider, and the other setting keeps its start value, 0.5 for brightness or
  // 0.15 for contrast. C at 57 gives 57 / 200 = 0.285, and its right end only 0.5.
  const SliderCase cases[] = {
      {IDC_SLIDER_B, 29, 0.29, 0.15}, {IDC_SLIDER_B, 0, 0.0, 0.15}, {IDC_SLIDER_B, 100, 1.0, 0.15},
      {IDC_SLIDER_C, 100, 0.5, 0.5},  {IDC_SLIDER_C, 0, 0.5, 0.0},  {IDC_SLIDER_C, 57, 0.5, 0.285},
  };
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.position);
    // A fresh frame for each case, so that the slider not under test is at its start value.
    FrameFixture f;
    f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
    RequestLog log(f.frame);
    Control<CTrackBar>(f, c.id)->setValue(c.position);
    EXPECT_DOUBLE_EQ(f.Renderer().brightness, c.brightness);
    EXPECT_DOUBLE_EQ(f.Renderer().contrast, c.contrast);
    // B and C only affect how the finished picture is composed, so exactly one recompose runs and
    // no new render.
    EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  }
}

TEST(PanelSliders, DraggingToTheEndsReachesTheLimits) {
  FrameFixture f;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  RequestLog log(f.frame);
  CTrackBar* c = Control<CTrackBar>(f, IDC_SLIDER_C);
  c->setFocus();
  QTest::keyClick(c, Qt::Key_End);
  // End puts the slider at 100, which for C means 100 / 200.
  EXPECT_DOUBLE_EQ(f.Renderer().contrast, 0.5);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  CTrackBar* b = Control<CTrackBar>(f, IDC_SLIDER_B);
  b->setFocus();
  QTest::keyClick(b, Qt::Key_Home);
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.0);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  // One step at a time.
  QTest::keyClick(b, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.01);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  // The right end of B.
  QTest::keyClick(b, Qt::Key_End);
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 1.0);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
}

TEST(PanelSliders, RepaintingAtTheSettingRequestsNothing) {
  FrameFixture f;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  CTrackBar* b = Control<CTrackBar>(f, IDC_SLIDER_B);
  CTrackBar* c = Control<CTrackBar>(f, IDC_SLIDER_C);
  // 29 is chosen because 0.29 * 100 falls just short of 29 in floating point. If a paint turned
  // the setting back into a position by cutting off the fraction, it would see 28 and ask for a
  // build.
  b->setValue(29);
  c->setValue(29);
  Settle(f.frame);
  // Created after the moves have settled, so the recomposes they caused are not in the log.
  RequestLog log(f.frame);
  for (int i = 0; i < 3; ++i) {
    b->grab();
    c->grab();
    // The draw handler is also called directly, so the check does not rest on grab alone.
    Panel(f).OnSliderDraw(IDC_SLIDER_B);
    Panel(f).OnSliderDraw(IDC_SLIDER_C);
  }
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.29);
  EXPECT_DOUBLE_EQ(f.Renderer().contrast, 0.145);
  EXPECT_TRUE(log.Take().empty());
}

TEST(PanelSliders, APaintSeesAPositionTheSettingDoesNotStandFor) {
  FrameFixture f;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  CTrackBar* b = Control<CTrackBar>(f, IDC_SLIDER_B);
  RequestLog log(f.frame);
  {
    // The position moves without a change notice; the next paint picks it up.
    const QSignalBlocker quiet(b);
    // With its signals blocked the slider moves but reports nothing, so the renderer still has 0.5
    // until the paint.
    b->setValue(80);
  }
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.5);
  b->grab();
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.8);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
}

TEST(PanelSliders, SettingsChosenDuringABuildApplyWhenItEnds) {
  FrameFixture f;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  CTrackBar* b = Control<CTrackBar>(f, IDC_SLIDER_B);
  BuildGate gate(f.frame);
  gate.Hold();
  // All three choices are made while the build is held, so none of them may reach the renderer
  // yet.
  b->setValue(77);
  Control<QComboBox>(f, IDC_DEPTH)->setCurrentIndex(4);
  Control<QComboBox>(f, IDC_QUALITY)->setCurrentIndex(0);
  // The build thread reads them: they wait.
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.5);
  EXPECT_EQ(f.Renderer().colourDepth, 1);
  EXPECT_EQ(f.Renderer().quality, 2);
  // Repaints while waiting compare with the chosen value.
  b->grab();
  // The waiting value counts as the current one: had the paint compared with the renderer's 0.5,
  // the slider would seem to have moved again.
  EXPECT_EQ(b->value(), 77);
  gate.Release();
  // Release settles the frame, so the waiting settings have been applied by now and their build
  // has ended.
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.77);
  EXPECT_DOUBLE_EQ(f.Renderer().contrast, 0.15);
  EXPECT_EQ(f.Renderer().colourDepth, 4);
  EXPECT_EQ(f.Renderer().quality, 0);
  // The held build, then one render for the new quality, which composes with the new B.
  EXPECT_EQ(gate.Codes(),
            (std::vector<BuildRequest>{BuildRequest::kRebuild, BuildRequest::kRebuild}));
}

TEST(PanelButtons, FlatDuringABuildMovesTheSlidersAtOnce) {
  FrameFixture f;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  BuildGate gate(f.frame);
  gate.Hold();
  QTest::mouseClick(Control<QPushButton>(f, IDC_FLAT), Qt::LeftButton);
  // The controls show the choice at once, while the renderer keeps its old values until the build
  // ends.
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_B)->value(), 100);
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_C)->value(), 0);
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.5);
  gate.Release();
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 1.0);
  EXPECT_DOUBLE_EQ(f.Renderer().contrast, 0.0);
  EXPECT_EQ(gate.Codes(),
            (std::vector<BuildRequest>{BuildRequest::kRebuild, BuildRequest::kRecompose}));
}

struct ButtonCase {
  int id;
  double brightness;
  double contrast;
  int positionB;
  int positionC;
};

TEST(PanelButtons, DefaultAndFlat) {
  // Flat is the right end of B and the left end of C; Default brings back the start values 0.5 and
  // 0.15, positions 50 and 30.
  const ButtonCase cases[] = {
      {IDC_FLAT, 1.0, 0.0, 100, 0},
      {IDC_DEFAULT, 0.5, 0.15, 50, 30},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.id);
    FrameFixture f;
    f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
    // Both sliders first go to places that neither button uses, so each button has both values to
    // change.
    Control<CTrackBar>(f, IDC_SLIDER_B)->setValue(13);
    Control<CTrackBar>(f, IDC_SLIDER_C)->setValue(71);
    // Its constructor waits for the builds of the two moves above, which keeps them out of the
    // count.
    RequestLog log(f.frame);
    QTest::mouseClick(Control<QPushButton>(f, c.id), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.Renderer().brightness, c.brightness);
    EXPECT_DOUBLE_EQ(f.Renderer().contrast, c.contrast);
    EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_B)->value(), c.positionB);
    EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_C)->value(), c.positionC);
    // One recompose; moving the sliders back asks for none of its own.
    EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  }
}

TEST(PanelButtons, SlidersFollowSettingsThatAreNotWholeSteps) {
  FrameFixture f;
  // 0.29 * 100 is just below 29: the slider must show 29, not 28.
  f.Renderer().brightness = 0.29;
  // The same trap on the other scale: 0.145 stands for position 29, since 29 / 200 = 0.145.
  f.Renderer().contrast = 0.145;
  // The fields were written directly, without the panel knowing; handing over the renderer again
  // makes the sliders read them.
  Panel(f).SetRenderer(&f.Renderer());
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_B)->value(), 29);
  EXPECT_EQ(Control<CTrackBar>(f, IDC_SLIDER_C)->value(), 29);
  RequestLog log(f.frame);
  // Painting must not write a rounded value back: the settings stay as they were and no build
  // starts.
  Control<CTrackBar>(f, IDC_SLIDER_B)->grab();
  Control<CTrackBar>(f, IDC_SLIDER_C)->grab();
  EXPECT_DOUBLE_EQ(f.Renderer().brightness, 0.29);
  EXPECT_DOUBLE_EQ(f.Renderer().contrast, 0.145);
  EXPECT_TRUE(log.Take().empty());
}

struct ChoiceCase {
  int id;
  int index;
};

TEST(PanelChoices, QualityDepthAndSaveFormatWriteTheSettings) {
  // No case uses a start index (quality 2, depth 1, format 0): a combo box reports a choice only
  // when its index changes.
  const ChoiceCase cases[] = {
      {IDC_QUALITY, 0}, {IDC_QUALITY, 4},     {IDC_DEPTH, 0},       {IDC_DEPTH, 8},
      {IDC_DEPTH, 3},   {IDC_SAVE_FORMAT, 1}, {IDC_SAVE_FORMAT, 3}, {IDC_SAVE_FORMAT, 2},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " item " << c.index);
    FrameFixture f;
    RequestLog log(f.frame);
    Control<QComboBox>(f, c.id)->setCurrentIndex(c.index);
    CTileRenderer& r = f.Renderer();
    // Besides the chosen setting, the other two are checked for their start values, so a control
    // that wrote the wrong field would show.
    EXPECT_EQ(r.quality, c.id == IDC_QUALITY ? c.index : 2);
    EXPECT_EQ(r.colourDepth, c.id == IDC_DEPTH ? c.index : 1);
    EXPECT_EQ(SaveFormatPlace(r.saveFormat), c.id == IDC_SAVE_FORMAT ? c.index : 0);
    // A new quality renders at once; depth and format wait for the next render or write.
    const std::vector<BuildRequest> expected =
        c.id == IDC_QUALITY ? std::vector<BuildRequest>{BuildRequest::kRebuild}
                            : std::vector<BuildRequest>{};
    EXPECT_EQ(log.Take(), expected);
  }
}

TEST(PanelChoices, KeyboardChoiceOfTheSaveFormatReachesCopy) {
  FrameFixture f;
  f.frame.OnCommand(ID_VIEW_OPTIONS);
  QComboBox* format = Control<QComboBox>(f, IDC_SAVE_FORMAT);
  format->setFocus();
  // One step down from the first item, Internal, is Fractint.
  QTest::keyClick(format, Qt::Key_Down);
  EXPECT_EQ(f.Renderer().saveFormat, kFormatFractint);
  std::optional<std::string> expected = GetIfsText(*f.Current(), kFormatFractint);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(f.frame.Library().CurrentTileText(), expected);
}

TEST(RotationRows, FirstRowShownAndCellWidth) {
  struct Row {
    int maps;
    int current;
    int first;
  };
  // The expected values are the current map's position minus 8, held between 0 and maps - 16. Of
  // 20 maps, position 10 gives 2, position 15 gives 7 cut to 4, and position 3 gives 0. Up to 16
  // maps, or with no current map (-1), the rows start at 0.
  const Row rows[] = {
      {3, 2, 0},   {16, 15, 0}, {20, 3, 0},  {20, 15, 4},  {20, 19, 4},
      {20, 10, 2}, {17, 16, 1}, {17, -1, 0}, {40, 30, 22}, {40, 39, 24},
  };
  for (const Row& r : rows)
    EXPECT_EQ(RotationRows::FirstShown(r.maps, r.current), r.first) << r.maps << " " << r.current;
  // The width is 168 pixels divided by the number of elements, rounded down: 168 / 5 gives 33.
  // Zero or fewer elements give 0 instead of a division by zero, and so do 169, which leave less
  // than a pixel each.
  const int widths[][2] = {{12, 14}, {8, 21}, {5, 33}, {4, 42}, {2, 84},
                           {1, 168}, {0, 0},  {-4, 0}, {169, 0}};
  for (const auto& w : widths) EXPECT_EQ(RotationRows::CellWidth(w[0]), w[1]) << w[0];
}

TEST(RotationRows, ElementNamesAsTheTextWritesThem) {
  struct Name {
    int element;
    int rotations;
    const char* name;
    const char* shortName;
  };
  // Elements below the number of rotations are pure rotations, the rest the same rotations
  // reflected. With 6 rotations, 7 is 6 + 1: one turn and a reflection, s*r, or 1' for short. The
  // same number means something else in another group: 3 is s^3 with 4 rotations and s*r with 2.
  const Name names[] = {
      {0, 6, "1", "0"},    {1, 6, "s", "1"},       {5, 6, "s^5", "5"}, {6, 6, "r", "0'"},
      {7, 6, "s*r", "1'"}, {11, 6, "s^5*r", "5'"}, {3, 4, "s^3", "3"}, {0, 1, "1", "0"},
      {1, 1, "r", "0'"},   {1, 2, "s", "1"},       {2, 2, "r", "0'"},  {3, 2, "s*r", "1'"},
  };
  for (const Name& n : names) {
    EXPECT_EQ(RotationRows::ElementName(n.element, n.rotations), n.name) << n.element;
    EXPECT_EQ(RotationRows::ShortElementName(n.element, n.rotations), n.shortName) << n.element;
  }
}

TEST(RotationPage, PaintsOneRowPerMapInItsElementsCell) {
  FrameFixture f;
  CTile& tile = *f.Current();
  // The pixel positions below hold for twelve elements, whose cells are 168 / 12 = 14 pixels wide.
  ASSERT_EQ(tile.numberSystem->elementCount, 12);
  const QImage image = Picture(f);
  const int n = MapCount(tile);
  ASSERT_EQ(n, 3);
  const int b = 14;
  // Outline and the middle line of a group of 8 or more.
  EXPECT_TRUE(IsBlack(Pixel(image, 100, kRowsTop)));
  // The right side of the outline: the rows begin at x = 7 and are 168 wide, so it lies at 175.
  // The middle line is halfway, at 7 + 84 = 91, and one pixel wide.
  EXPECT_TRUE(IsBlack(Pixel(image, 175, 30)));
  EXPECT_TRUE(IsBlack(Pixel(image, 100, 16 * n + kRowsTop)));
  EXPECT_FALSE(IsBlack(Pixel(image, 100, 16 * n + kRowsTop + 5)));
  EXPECT_TRUE(IsBlack(Pixel(image, 91, 30)));
  EXPECT_FALSE(IsBlack(Pixel(image, 92, 30)));
  int row = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next, ++row) {
    SCOPED_TRACE(row);
    // A cell's left edge follows from the map's element and its top from the row: element 3 in row
    // 1 starts at x = 49, 16 pixels below the first row.
    const int left = b * m->element + 7;
    const int top = kRowsTop + 16 * row;
    // Away from both diagonals of the current map's cross.
    EXPECT_EQ(Pixel(image, left + 2, top + 8), PaletteColour(f, m->index % 256));
    // The cell's own left edge is a black line, two pixels beside the colour sample.
    EXPECT_TRUE(IsBlack(Pixel(image, left, top + 8)));
    // The cross marks the current map only.
    const QColor centre = Pixel(image, left + 6, top + 7);
    bool crossed = false;
    // Looks at the nine pixels round the centre, so the test does not depend on exactly where the
    // two diagonals meet.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        crossed |= IsBlack(Pixel(image, left + 6 + dx, top + 7 + dy));
    EXPECT_EQ(crossed, m == tile.currentMap) << centre.name().toStdString();
  }
}

TEST(RotationPage, NothingIsPaintedOnOtherPages) {
  FrameFixture f;
  f.frame.OnCommand(ID_VIEW_OPTIONS);
  const QImage image = Picture(f);
  // On page 0 this point is part of the black outline, as the test above checks.
  EXPECT_FALSE(IsBlack(Pixel(image, 100, kRowsTop)));
  EXPECT_NE(Pixel(image, 9, 15), PaletteColour(f, 0));
}

TEST(RotationPage, ClickOnAnotherElementChangesTheMap) {
  FrameFixture f;
  CTile& tile = *f.Current();
  CIfsMap* second = MapAt(tile, 1);
  ASSERT_NE(second, tile.currentMap);
  // Column 5, or 6 if the map already has element 5, so that the click always changes something.
  const int column = second->element == 5 ? 6 : 5;
  // Cleared by hand, so that a true value afterwards can only come from the click.
  tile.boundaryDirty = false;
  RequestLog log(f.frame);
  // Three pixels inside the chosen column and five inside the second row, since rows are 16 pixels
  // high.
  Click(f, 7 + 14 * column + 3, kRowsTop + 16 + 5);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRelayout});
  EXPECT_EQ(second->element, column);
  EXPECT_EQ(tile.currentMap, second);
  EXPECT_TRUE(tile.boundaryDirty);
  // A copy whose geometry is computed anew must match the map's own exactly: the click has to
  // bring the geometry up to date and not only the element number.
  CIfsMap fresh = *second;
  ASSERT_TRUE(tile.numberSystem->MapGeometry(fresh));
  EXPECT_EQ(fresh.geometry.m.a, second->geometry.m.a);
  EXPECT_EQ(fresh.geometry.m.b, second->geometry.m.b);
  EXPECT_EQ(fresh.geometry.t.x, second->geometry.t.x);
  EXPECT_EQ(fresh.geometry.t.y, second->geometry.t.y);
  // The row shows the new cell.
  const QImage image = Picture(f);
  EXPECT_EQ(Pixel(image, 7 + 14 * column + 2, kRowsTop + 16 + 8), PaletteColour(f, second->index));
  EXPECT_TRUE(f.Renderer().imageReady);
}

TEST(RotationPage, ClickOnTheSameElementOfAnotherMapSelectsIt) {
  FrameFixture f;
  CTile& tile = *f.Current();
  CIfsMap* third = MapAt(tile, 2);
  ASSERT_NE(third, tile.currentMap);
  const int element = third->element;
  const std::string before = InternalText(tile);
  ASSERT_GT(f.Renderer().markers.Count(), 0);
  tile.boundaryDirty = false;
  RequestLog log(f.frame);
  // The third row covers 32 to 47 below the top, so this is its last pixel line, and the column is
  // the map's own element.
  Click(f, 7 + 14 * element + 1, kRowsTop + 32 + 15);
  // No map moves when only the selection changes, so composing the picture again is enough; a
  // changed element needs a relayout.
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRecompose});
  EXPECT_EQ(tile.currentMap, third);
  EXPECT_EQ(third->element, element);
  EXPECT_FALSE(tile.boundaryDirty);
  // Only the current map has changed.
  std::string expected = before;
  const size_t at = expected.find("maps current=m0");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of the text being replaced, so the rest of the line stays as it was.
  expected.replace(at, 15, "maps current=m2");
  EXPECT_EQ(InternalText(tile), expected);
  // The compose pass found the list empty and made the new map's markers.
  ASSERT_GT(f.Renderer().markers.Count(), 0);
  EXPECT_EQ(f.Renderer().markers[0].map, third);
}

TEST(RotationPage, ClicksThatChangeNothing) {
  FrameFixture f;
  CTile& tile = *f.Current();
  CIfsMap* current = tile.currentMap;
  const int element = current->element;
  const std::string before = InternalText(tile);
  struct Point {
    int x;
    int y;
    const char* what;
  };
  // The points outside the rows use the column next to the current element, or lie beyond the last
  // cell. Were one of them taken for a hit, it would name another element and the text would
  // change.
  const Point points[] = {
      {7 + 14 * element + 4, kRowsTop + 5, "the current cell of the current map"},
      {3, kRowsTop + 5, "left of the rows"},
      {7 + 14 * ((element + 1) % 12) + 4, kRowsTop - 4, "above the rows"},
      {7 + 14 * 12 + 1, kRowsTop + 5, "right of the last cell"},
      {7 + 14 * ((element + 1) % 12) + 4, kRowsTop + 16 * 3 + 2, "below the last map"},
      {7 + 14 * ((element + 1) % 12) + 4, kRowsTop + 16 * 16 + 2, "below the last row"},
  };
  RequestLog log(f.frame);
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    Click(f, p.x, p.y);
    EXPECT_EQ(tile.currentMap, current);
    EXPECT_EQ(InternalText(tile), before);
  }
  // Read once after all the points, so a build started by any of them is caught.
  EXPECT_TRUE(log.Take().empty());
}

TEST(RotationPage, ClicksOffPageZeroOrDuringABuildAreIgnored) {
  FrameFixture f;
  CTile& tile = *f.Current();
  const std::string before = InternalText(tile);
  CIfsMap* current = tile.currentMap;
  // An element the second map does not have, so a click that was accepted would show in the text.
  const int target = (MapAt(tile, 1)->element + 1) % 12;
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  Click(f, 7 + 14 * target + 3, kRowsTop + 16 + 3);
  EXPECT_EQ(InternalText(tile), before);
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  ASSERT_TRUE(Panel(f).IsPageShown(0));
  {
    // In a block of its own: the gate's destructor opens it and waits for the build, so the checks
    // after the block also show that the clicks were dropped and not just put off.
    BuildGate gate(f.frame);
    gate.Hold();
    ASSERT_TRUE(f.frame.View()->IsBuilding());
    Click(f, 7 + 14 * target + 3, kRowsTop + 16 + 3);
    Click(f, 7 + 14 * MapAt(tile, 2)->element + 3, kRowsTop + 32 + 3);
  }
  EXPECT_EQ(InternalText(tile), before);
  EXPECT_EQ(tile.currentMap, current);
}

TEST(RotationPage, RowsFollowTheCurrentMapBeyondSixteenMaps) {
  FrameFixture f;
  // Divide adds maps in steps that may pass 20, so the surplus is dropped from the end of the
  // list.
  auto made = CatalogueTile(2, 0);
  while (MapCount(*made) < 20) made->Divide();
  while (MapCount(*made) > 20) DropLastMap(*made);
  ASSERT_EQ(MapCount(*made), 20);
  CTile* tile = Install(f, std::move(made));
  ASSERT_EQ(tile->numberSystem->elementCount, 8);
  // Eight elements share the 168 pixels, which makes 21 for each.
  const int b = 21;
  // The picked map is the first row shown plus the row clicked: with map 10 current the rows start
  // at 2, so row 1 is map 3.
  struct Case {
    int current;
    int row;
    int picked;
  };
  // First row shown: 0 with the current map at 3, 4 with it at 15.
  const Case cases[] = {{3, 0, 0}, {3, 15, 15}, {15, 0, 4}, {15, 15, 19}, {10, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "current " << c.current << ", row " << c.row);
    // Set again for every case, because the click before it made another map current and so moved
    // the rows.
    tile->currentMap = MapAt(*tile, c.current);
    CIfsMap* expected = MapAt(*tile, c.picked);
    // One element further, going round from 7 to 0, so each click is a real change and gives a
    // relayout.
    const int column = (expected->element + 1) % 8;
    RequestLog log(f.frame);
    Click(f, 7 + b * column + 10, kRowsTop + 16 * c.row + 8);
    EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRelayout});
    EXPECT_EQ(Position(*tile, tile->currentMap), c.picked);
    EXPECT_EQ(expected->element, column);
  }
  // Sixteen rows are painted, the outline closing below the last.
  tile->currentMap = MapAt(*tile, 15);
  // The current map was changed behind the panel's back, so a repaint has to be asked for.
  Panel(f).update();
  const QImage image = Picture(f);
  EXPECT_TRUE(IsBlack(Pixel(image, 100, 16 * 16 + kRowsTop)));
  // With map 15 of 20 current the rows start at 4, so the first row shows map 4.
  const CIfsMap* top = MapAt(*tile, 4);
  EXPECT_EQ(Pixel(image, 7 + b * top->element + 2, kRowsTop + 8), PaletteColour(f, top->index));
}

TEST(RotationPage, AGroupOfTwoMakesWideCellsAndNoMiddleLine) {
  FrameFixture f;
  CTile* tile = Install(f, CatalogueTile(3, 3));
  ASSERT_EQ(tile->numberSystem->elementCount, 2);
  const QImage image = Picture(f);
  // No middle line: beside a cell of element 0 the column at x = 91 stays clear.
  int row = 0;
  for (const CIfsMap* m = tile->maps; m; m = m->next, ++row) {
    // Only rows whose cell is the left one are looked at: the cell for element 1 starts at x = 91
    // itself and has its black edge there.
    if (m->element == 0) {
      EXPECT_FALSE(IsBlack(Pixel(image, 91, kRowsTop + 16 * row + 8))) << row;
    }
  }
  // Column 1 starts at 7 + 84.
  CIfsMap* second = MapAt(*tile, 1);
  // With two elements, 0 and 1, this is the one the map does not have.
  const int column = 1 - second->element;
  RequestLog log(f.frame);
  // 40 pixels in is near the middle of an 84 pixel cell, so the click lands in the right column
  // even if the edge is a little off.
  Click(f, 7 + 84 * column + 40, kRowsTop + 16 + 8);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRelayout});
  EXPECT_EQ(second->element, column);
}

TEST(Divide, SplitsTheCurrentMapAndRebuilds) {
  FrameFixture f;
  CTile& tile = *f.Current();
  ASSERT_EQ(MapCount(tile), 3);
  RequestLog log(f.frame);
  QTest::mouseClick(Control<QPushButton>(f, IDC_DIVIDE), Qt::LeftButton);
  EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRelayout});
  // The current map gives way to one map for each of the three digits: 3 - 1 + 3 = 5.
  EXPECT_EQ(MapCount(tile), 5);
  // The new maps take the old one's place at the head of the list, and the first of them becomes
  // current.
  EXPECT_EQ(tile.currentMap, tile.maps);
  EXPECT_EQ(tile.currentMap->power, 2);
  // The markers were made again for the new current map.
  ASSERT_GT(f.Renderer().markers.Count(), 0);
  EXPECT_EQ(f.Renderer().markers[0].map, tile.currentMap);
  EXPECT_TRUE(f.Renderer().imageReady);
}

// A standard tile of that many digits with a second set made of `extra` more maps onto it: the
// first map still leads to a set of one map per digit, so Divide makes one map per digit.
std::unique_ptr<CTile> WithExtraSet(int digits, int extra) {
  auto tile = CatalogueTile(digits, 0);
  auto* second = new CIfsSet();
  // Put in behind the first set, which therefore remains the head of the list and the current set.
  second->next = tile->sets->next;
  tile->sets->next = second;
  // Walks to the end of the list, so the new maps come last and the first map stays the current
  // one.
  CIfsMap** tail = &tile->maps;
  while (*tail) tail = &(*tail)->next;
  CIfsEdge** edges = &second->edges;
  for (int i = 0; i < extra; ++i) {
    auto* map = new CIfsMap();
    // Power and digit are filled in before MapGeometry, which works the geometry out from the map.
    // The digits (i, 1) differ from one extra map to the next.
    map->power = 1;
    map->digit = CVector2(i, 1);
    tile->numberSystem->MapGeometry(*map);
    *tail = map;
    tail = &map->next;
    auto* edge = new CIfsEdge();
    edge->map = map;
    // All extra maps lead to the first set. No edge leads to the second set, so its size does not
    // change what Divide adds.
    edge->target = tile->sets;
    *edges = edge;
    edges = &edge->next;
  }
  // The lists were extended by hand, so numbers, analysis and places have to be made for the new
  // maps and the new set.
  tile->NumberMaps();
  tile->NumberSets();
  tile->Analyse();
  tile->LocateSets();
  return tile;
}

TEST(Divide, LimitOfSixteenMapsAfterIt) {
  // Divide replaces the current map by one map per edge of the set it leads to: a standard
  // set's digits, or after a Divide the set's own edges, all of them.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CTile>()> make;
    int after;  // maps - 1 + the edges of the current map's target, counted by hand
  };
  auto divided = [](int digits, int times) {
    // Captures by value: the returned function runs in the loop below, long after digits and times
    // have gone out of scope.
    return [=] {
      auto tile = CatalogueTile(digits, 0);
      for (int i = 0; i < times; ++i) tile->Divide();
      return tile;
    };
  };
  // The first six cases come in pairs on either side of the limit: 13 - 1 + 4 = 16 divides and 14
  // - 1 + 4 = 17 does not. In the last two the target set has as many edges as there are maps, so
  // the count grows faster than the digits suggest.
  const Case cases[] = {
      {"4 digits, 9 more", [] { return WithExtraSet(4, 9); }, 13 - 1 + 4},
      {"4 digits, 10 more", [] { return WithExtraSet(4, 10); }, 14 - 1 + 4},
      {"3 digits, 11 more", [] { return WithExtraSet(3, 11); }, 14 - 1 + 3},
      {"3 digits, 12 more", [] { return WithExtraSet(3, 12); }, 15 - 1 + 3},
      {"2 digits, 13 more", [] { return WithExtraSet(2, 13); }, 15 - 1 + 2},
      {"2 digits, 14 more", [] { return WithExtraSet(2, 14); }, 16 - 1 + 2},
      // 4 maps, divided: 7 maps, all edges of the one set.
      {"4 digits divided", divided(4, 1), 7 - 1 + 7},
      // 3, 5, then 9 maps: 17 after, though 9 maps and 3 digits are only 12.
      {"3 digits divided twice", divided(3, 2), 9 - 1 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A frame for each case, since Install leaves its tile in the library.
    FrameFixture f;
    auto made = c.make();
    const int maps = MapCount(*made);
    // Counts the edges of the set that the first edge with the current map leads to; once the
    // count is above zero, later edges with the same map are passed over.
    int targetEdges = 0;
    for (const CIfsSet* s = made->sets; s; s = s->next)
      for (const CIfsEdge* e = s->edges; e; e = e->next)
        if (e->map == made->currentMap && targetEdges == 0)
          for (const CIfsEdge* h = e->target->edges; h; h = h->next) ++targetEdges;
    // Checks the numbers written by hand against the real lists, so that a wrong table does not
    // pass for a wrong limit.
    ASSERT_EQ(maps - 1 + targetEdges, c.after);
    // The limit itself is still allowed: the count after the division is compared, not the count
    // before it.
    const bool divides = c.after <= kDivideLimit;
    CTile* tile = Install(f, std::move(made));
    RequestLog log(f.frame);
    QTest::mouseClick(Control<QPushButton>(f, IDC_DIVIDE), Qt::LeftButton);
    // A refused Divide must not start a build either, and the map count stays as it was.
    EXPECT_EQ(log.Take(), divides ? std::vector<BuildRequest>{BuildRequest::kRelayout}
                                  : std::vector<BuildRequest>{});
    EXPECT_EQ(MapCount(*tile), divides ? c.after : maps);
  }
}

TEST(Divide, NothingForATileWithoutNumberSystemOrDuringABuild) {
  FrameFixture f;
  QTemporaryDir dir;
  const QString path = dir.filePath("odd.ifs");
  {
    // The file closes at the end of this block, so its contents are on disk before the frame opens
    // it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two maps given as plain numbers, one on each line; the tile read from them has no number
    // system, as asserted below.
    file.write("odd {\r\n0.3 -0.2 0.2 0.3 0 0 0.5\r\n0.41 0.1 -0.1 0.41 0.7 0.1 0.5\r\n}\r\n");
  }
  f.frame.OpenFile(path);
  Settle(f.frame);
  ASSERT_STREQ(f.Current()->Name(), "odd");
  ASSERT_EQ(f.Current()->numberSystem, nullptr);
  {
    // The log is closed with this block, which puts the frame's hook back to nothing.
    RequestLog log(f.frame);
    QTest::mouseClick(Control<QPushButton>(f, IDC_DIVIDE), Qt::LeftButton);
    EXPECT_EQ(MapCount(*f.Current()), 2);
    EXPECT_TRUE(log.Take().empty());
    // Clicks on the rows of such a tile do nothing either.
    CIfsMap* current = f.Current()->currentMap;
    // In the second row, so on a tile with a number system this click would at least select the
    // second map.
    Click(f, 7 + 30, kRowsTop + 16 + 3);
    EXPECT_EQ(f.Current()->currentMap, current);
    EXPECT_TRUE(log.Take().empty());
  }

  FrameFixture g;
  {
    BuildGate gate(g.frame);
    gate.Hold();
    // Unlike a slider setting, a Divide asked for during a build is not kept for later.
    QTest::mouseClick(Control<QPushButton>(g, IDC_DIVIDE), Qt::LeftButton);
    EXPECT_EQ(MapCount(*g.Current()), 3);
  }
  // Checked again after the gate has opened and the build has ended: the click was dropped, not
  // postponed.
  EXPECT_EQ(MapCount(*g.Current()), 3);
}

TEST(EditBar, ShowsTheInternalTextAfterEveryChange) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  ASSERT_TRUE(panel.IsPageShown(2));
  CTile& tile = *f.Current();
  EXPECT_EQ(panel.EditBarText(), InternalText(tile));
  // Filling the edit bar from the program does not count as an edit; only typing does.
  EXPECT_FALSE(panel.editChanged);

  // A map's element changed on the rotations page; the edit bar shows it when it comes back.
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  CIfsMap* second = MapAt(tile, 1);
  // Three elements further round the twelve, so the element is sure to differ.
  Click(f, 7 + 14 * ((second->element + 3) % 12) + 3, kRowsTop + 16 + 3);
  Settle(f.frame);
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_EQ(panel.EditBarText(), InternalText(tile));

  // Divide, then the view's zoom out: the text follows the tile at once.
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  QTest::mouseClick(Control<QPushButton>(f, IDC_DIVIDE), Qt::LeftButton);
  Settle(f.frame);
  f.frame.OnCommand(ID_EDIT_BAR);
  // Kept for the check after the zoom: the text contains the view, so a zoom alone changes it.
  const std::string divided = InternalText(tile);
  EXPECT_EQ(panel.EditBarText(), divided);
  f.frame.OnCommand(ID_ZOOM_OUT);
  Settle(f.frame);
  EXPECT_NE(InternalText(tile), divided);
  EXPECT_EQ(panel.EditBarText(), InternalText(tile));
  EXPECT_FALSE(panel.editChanged);
}

TEST(EditBar, OnlyRewrittenWhileShown) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  // The text from the last time the page was shown, which has to outlive the refresh below.
  const std::string shown = panel.EditBarText();
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  // Written directly into the tile, so the text in the bar is now out of date and a rewrite would
  // be noticed.
  f.Current()->position.s *= 2;
  panel.RefreshEditBar();
  EXPECT_EQ(panel.EditBarText(), shown);
  // Hidden panel, page 2 current: not shown either.
  f.frame.OnCommand(ID_EDIT_BAR);
  // The first command shows the page again and the second hides the panel; page 2 stays the
  // current page.
  f.frame.OnCommand(ID_EDIT_BAR);
  ASSERT_FALSE(panel.isVisible());
  f.Current()->position.s *= 2;
  // Read after the tile was changed but before the refresh, so it holds the outdated text.
  const std::string before = panel.EditBarText();
  panel.RefreshEditBar();
  EXPECT_EQ(panel.EditBarText(), before);
}

TEST(EditBar, TypingSetsEditChangedAndSwitchingPagesKeepsIt) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  auto* edit = Control<QPlainTextEdit>(f, IDC_EDIT_BAR);
  ASSERT_FALSE(panel.editChanged);
  // Rename the tile by typing in front of its name.
  edit->setFocus();
  // The internal text begins with the tile's name, so typing at the start turns default into
  // mydefault.
  edit->moveCursor(QTextCursor::Start);
  QTest::keyClicks(edit, "my");
  EXPECT_TRUE(panel.editChanged);
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  EXPECT_TRUE(panel.editChanged);
  // Build reads the edited text.
  f.frame.OnCommand(ID_BUILD);
  Settle(f.frame);
  EXPECT_STREQ(f.Current()->Name(), "mydefault");
  // No message box came up, so the edited text was read without complaint.
  EXPECT_TRUE(f.script.messages.empty());
}

TEST(EditBar, LineEndsAndPlaceAreKept) {
  FrameFixture f;
  // Sixteen maps make the text longer than the edit bar is high; the scroll position can only be
  // tested with lines to scroll through.
  auto made = CatalogueTile(2, 0);
  while (MapCount(*made) < 16) made->Divide();
  CTile* tile = Install(f, std::move(made));
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  const std::string text = InternalText(*tile);
  ASSERT_EQ(panel.EditBarText(), text);
  // The tile's text ends its lines with carriage return and line feed, and the panel has to give
  // them back from an edit control that holds lines rather than line ends.
  ASSERT_NE(text.find("\r\n"), std::string::npos);
  auto* edit = Control<QPlainTextEdit>(f, IDC_EDIT_BAR);
  QScrollBar* scroll = edit->verticalScrollBar();
  // Asserted, because a scroll bar with a smaller range would not take the value 3.
  ASSERT_GE(scroll->maximum(), 3);
  scroll->setValue(3);
  f.frame.OnCommand(ID_ZOOM_OUT);
  Settle(f.frame);
  EXPECT_EQ(panel.EditBarText(), InternalText(*tile));
  // The text was replaced because of the zoom, yet the reader's place in it stays.
  EXPECT_EQ(scroll->value(), 3);
  // Text typed with plain line feeds comes back with carriage returns.
  edit->setPlainText("a\nb\r\nc");
  // Both kinds of line end come out as one pair: the line that already had a carriage return does
  // not get a second one.
  EXPECT_EQ(panel.EditBarText(), "a\r\nb\r\nc");
}

TEST(EditBar, ARefreshDuringABuildWaitsForItsEnd) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  const std::string before = panel.EditBarText();
  {
    BuildGate gate(f.frame);
    gate.Hold();
    // The build waits at the gate and reads the tile only after it opens.
    f.Current()->position.s *= 2;
    panel.RefreshEditBar();
    // Writing the text would read the tile during the build, so the old text stays until the build
    // ends.
    EXPECT_EQ(panel.EditBarText(), before);
  }
  Settle(f.frame);
  EXPECT_NE(panel.EditBarText(), before);
  EXPECT_EQ(panel.EditBarText(), InternalText(*f.Current()));
  // The late rewrite counts as the program's own too, not as an edit.
  EXPECT_FALSE(panel.editChanged);
}

TEST(EditBar, ADeferredRefreshReplacesEarlierEditsButNotTypingDuringTheBuild) {
  for (bool typeDuringBuild : {false, true}) {
    SCOPED_TRACE(typeDuringBuild);
    FrameFixture f;
    CPropertyPanel& panel = Panel(f);
    f.frame.OnCommand(ID_EDIT_BAR);
    auto* edit = Control<QPlainTextEdit>(f, IDC_EDIT_BAR);
    edit->setFocus();
    edit->moveCursor(QTextCursor::Start);
    // An edit made before the refresh is asked for; the refresh is entitled to replace it.
    QTest::keyClicks(edit, "x");
    ASSERT_TRUE(panel.editChanged);
    {
      BuildGate gate(f.frame);
      gate.Hold();
      f.Current()->position.s *= 2;
      panel.RefreshEditBar();
      // Typed after the request, with the cursor still behind the x. This newer edit is what makes
      // the waiting refresh give way.
      if (typeDuringBuild) QTest::keyClicks(edit, "y");
    }
    Settle(f.frame);
    if (typeDuringBuild) {
      EXPECT_TRUE(panel.editChanged);
      // The first nine characters: both typed letters and then the seven of the old name, so
      // neither edit was lost.
      EXPECT_EQ(panel.EditBarText().substr(0, 9), "xydefault");
    } else {
      EXPECT_FALSE(panel.editChanged);
      EXPECT_EQ(panel.EditBarText(), InternalText(*f.Current()));
    }
  }
}

TEST(EditBar, TileChangedFollowsTheTileMenu) {
  FrameFixture f;
  CPropertyPanel& panel = Panel(f);
  f.frame.OnCommand(ID_EDIT_BAR);
  CTile* added = Install(f, CatalogueTile(4, 4));
  EXPECT_EQ(panel.EditBarText(), InternalText(*added));
  // Steps back from the added tile to the one before it, and the edit bar has to follow without
  // being asked.
  f.frame.OnCommand(ID_PREVIOUS_SET);
  Settle(f.frame);
  EXPECT_EQ(panel.EditBarText(), InternalText(*f.Current()));
  EXPECT_NE(f.Current(), added);
}

TEST(PanelStandalone, WithoutViewTheControlsStillWriteTheRenderer) {
  // With neither renderer nor view, every handler must simply do nothing, and the edit bar stays
  // empty.
  CPropertyPanel empty(nullptr);
  empty.show();
  empty.OnDivide();
  empty.OnFlat();
  empty.TogglePage(2);
  empty.RefreshEditBar();
  EXPECT_EQ(empty.EditBarText(), "");
  QTest::mouseClick(&empty, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));

  CTileRenderer renderer;
  CPropertyPanel panel(nullptr);
  panel.SetRenderer(&renderer);
  panel.show();
  // No view means no build to wait for: the settings are in the renderer as soon as the click
  // returns.
  QTest::mouseClick(qobject_cast<QPushButton*>(panel.FindControl(IDC_FLAT)), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(renderer.brightness, 1.0);
  EXPECT_DOUBLE_EQ(renderer.contrast, 0.0);
  CTile& tile = *renderer.currentTile;
  CIfsMap* second = MapAt(tile, 1);
  // The element after the present one, so the click changes the map and does not just select it.
  const int column = (second->element + 1) % 12;
  QTest::mouseClick(&panel, Qt::LeftButton, Qt::NoModifier,
                    QPoint(7 + 14 * column + 3, kRowsTop + 19));
  EXPECT_EQ(second->element, column);
  EXPECT_EQ(tile.currentMap, second);
  QTest::mouseClick(qobject_cast<QPushButton*>(panel.FindControl(IDC_DIVIDE)), Qt::LeftButton);
  // The tile divides at once even though nothing can redraw it: 3 - 1 + 3 = 5 maps.
  EXPECT_EQ(MapCount(tile), 5);
  panel.TogglePage(2);
  panel.RefreshEditBar();
  EXPECT_EQ(panel.EditBarText(), InternalText(tile));
}

namespace {

// The name the internal text gives an element before a map's power: s to the power of its
// rotation, then r where it is reflected; nothing (shown as "1") for the identity.
std::string WrittenElementName(int element, int rotations) {
  // Spells out the naming rule a second time, independently of RotationRows, so the two can be
  // compared. With 6 rotations, element 8 has k = 2 and is reflected: s^2*r. Element 6 has k = 0,
  // so only r is left, and element 0 leaves nothing and becomes 1.
  const int k = element % rotations;
  std::string name = k == 0 ? "" : k == 1 ? "s" : "s^" + std::to_string(k);
  if (element >= rotations) name += name.empty() ? "r" : "*r";
  return name.empty() ? "1" : name;
}

// The line of the internal text that writes map m<index>.
std::string MapLine(const std::string& text, int index) {
  // The bracket belongs to the search text, so that looking for m1 does not stop at m10.
  const std::string start = "m" + std::to_string(index) + "(x)=";
  const size_t at = text.find(start);
  if (at == std::string::npos) return std::string();
  // From behind the equals sign up to the carriage return that ends the line; a map that is not
  // there gave an empty text above.
  return text.substr(at + start.size(), text.find('\r', at) - at - start.size());
}

// A tile of the default system with that many maps, made by dividing and dropping the last.
CTile* InstallMaps(FrameFixture& f, int count) {
  // Three digits grow from 3 to 5, 9 and 17 maps, so a count such as 16 is reached by going past
  // it and dropping the surplus.
  auto made = CatalogueTile(3, 0);
  while (MapCount(*made) < count) made->Divide();
  while (MapCount(*made) > count) DropLastMap(*made);
  return Install(f, std::move(made));
}

}  // namespace

TEST(RotationBar, HeadersNameEachElementAsTheTextWritesIt) {
  FrameFixture f;
  CTile& tile = *f.Current();
  const int g = tile.numberSystem->elementCount;
  // Only the size of the order matters here, not its sign. Twelve elements are six rotations and
  // the same six reflected.
  const int rotations = std::abs(tile.numberSystem->order);
  ASSERT_EQ(g, 12);
  ASSERT_EQ(rotations, 6);
  const int b = 14;
  CIfsMap* second = MapAt(tile, 1);
  for (int element = 0; element < g; ++element) {
    SCOPED_TRACE(element);
    const std::string name = WrittenElementName(element, rotations);
    EXPECT_EQ(RotationRows::ElementName(element, rotations), name);
    // The header's tooltip names the element.
    const QString tip = Panel(f).ToolTipAt(QPoint(7 + b * element + b / 2, kRowsTop - 3));
    EXPECT_TRUE(tip.contains(QString::fromStdString(": " + name + " ("))) << tip.toStdString();
    // Giving the second map that element writes the header's name in its line.
    if (second->element != element) Click(f, 7 + b * element + 3, kRowsTop + 16 + 5);
    Settle(f.frame);
    Picture(f);
    ASSERT_EQ(second->element, element);
    const std::string line = MapLine(InternalText(tile), second->index);
    // The identity is not written at all: the line starts straight with the A, while other
    // elements come first with a star behind them.
    if (element == 0)
      EXPECT_EQ(line.rfind("A", 0), 0u) << line;
    else
      EXPECT_EQ(line.rfind(name + "*", 0), 0u) << line;
    // A row's tooltip says which map it is and what a click gives it.
    EXPECT_TRUE(Panel(f)
                    .ToolTipAt(QPoint(7 + b * element + 3, kRowsTop + 16 + 5))
                    .startsWith("Map 1 uses Element " + QString::number(element)));
  }
  // Every column's header band holds the ink of its name.
  const QImage image = Picture(f);
  for (int element = 0; element < g; ++element) {
    bool inked = false;
    // Leaves out one pixel at each side of the column, so that a neighbour's ink at the border is
    // not counted.
    for (int x = 7 + b * element + 1; x < 7 + b * (element + 1) - 1; ++x)
      for (int y = RotationRows::kHeaderTop; y < kRowsTop - 1; ++y)
        inked |= Pixel(image, x, y).lightness() < 128;
    EXPECT_TRUE(inked) << element;
  }
  // Off the headers and rows there is no tooltip.
  EXPECT_TRUE(Panel(f).ToolTipAt(QPoint(3, kRowsTop + 5)).isEmpty());
  EXPECT_TRUE(Panel(f).ToolTipAt(QPoint(7 + b * 12 + 1, kRowsTop + 5)).isEmpty());
  // There are three maps, so the fourth row is empty and has nothing to tell.
  EXPECT_TRUE(Panel(f).ToolTipAt(QPoint(20, kRowsTop + 16 * 3 + 2)).isEmpty());
}

TEST(RotationBar, TwentyFiveMapsScrollAndTheKeysWalkThem) {
  FrameFixture f;
  CTile* tile = InstallMaps(f, 25);
  ASSERT_EQ(MapCount(*tile), 25);
  const int g = tile->numberSystem->elementCount;
  const int b = RotationRows::CellWidth(g);
  CPropertyPanel& panel = Panel(f);
  // Back to the first map, so the rows start at the top; the field is written directly, hence the
  // update.
  tile->currentMap = tile->maps;
  panel.update();
  QImage image = Picture(f);
  QScrollBar* scroll = panel.RowsScrollBar();
  ASSERT_NE(scroll, nullptr);
  // Sixteen rows of 25 maps: nine more to scroll to, a page at a time.
  EXPECT_TRUE(scroll->isVisible());
  EXPECT_EQ(scroll->minimum(), 0);
  EXPECT_EQ(scroll->maximum(), 9);
  EXPECT_EQ(scroll->pageStep(), 16);
  EXPECT_EQ(scroll->value(), 0);
  // The bar stands to the right of the cells, which end at 7 + 168 = 175, and inside the panel.
  EXPECT_GE(scroll->x(), 7 + 168);
  EXPECT_LE(scroll->geometry().right(), panel.width() - 1);

  // Scrolled to the end, the rows show maps 9 to 24 and a click picks among them.
  scroll->setValue(9);
  image = Picture(f);
  for (int row : {0, 15}) {
    // Row 0 shows map 9 and row 15 map 24, so the first and last rows prove the whole shift.
    const CIfsMap* m = MapAt(*tile, 9 + row);
    EXPECT_EQ(Pixel(image, 7 + b * m->element + 2, kRowsTop + 16 * row + 8),
              PaletteColour(f, m->index % 256))
        << row;
  }
  CIfsMap* last = MapAt(*tile, 24);
  const int column = (last->element + 1) % g;
  {
    RequestLog log(f.frame);
    // The last visible row, which must now mean map 24 and not map 15.
    Click(f, 7 + b * column + 3, kRowsTop + 16 * 15 + 5);
    EXPECT_EQ(log.Take(), std::vector<BuildRequest>{BuildRequest::kRelayout});
  }
  EXPECT_EQ(tile->currentMap, last);
  EXPECT_EQ(last->element, column);
  // The wheel scrolls the rows back.
  QWheelEvent up(QPointF(50, 100), panel.mapToGlobal(QPointF(50, 100)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&panel, &up);
  // One notch upwards; how many rows it moves is left open, only the direction is checked.
  EXPECT_LT(scroll->value(), 9);

  // The keys: Up and Down another map, Home and End the first and last, Left and Right another
  // element; the rows follow the current map.
  panel.setFocus();
  EXPECT_EQ(panel.focusPolicy(), Qt::StrongFocus);
  // What one key press should lead to: the current map's position, the build it starts and the
  // first row shown afterwards. The rows of the table build on each other.
  struct Key {
    Qt::Key key;
    int current;
    std::optional<BuildRequest> code;  // none: no build
    int first;
  };
  // Up on the first map and Down on the last stay where they are and start nothing. End brings the
  // rows to 25 - 16 = 9, and Up to map 23 leaves them there.
  const Key keys[] = {
      {Qt::Key_Home, 0, BuildRequest::kRecompose, 0},
      {Qt::Key_Up, 0, std::nullopt, 0},
      {Qt::Key_Down, 1, BuildRequest::kRecompose, 0},
      {Qt::Key_End, 24, BuildRequest::kRecompose, 9},
      {Qt::Key_Down, 24, std::nullopt, 9},
      {Qt::Key_Up, 23, BuildRequest::kRecompose, 9},
      {Qt::Key_Home, 0, BuildRequest::kRecompose, 0},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(QKeySequence(k.key).toString().toStdString());
    // A new log for each key, so a build is counted for the key that caused it.
    RequestLog log(f.frame);
    QTest::keyClick(&panel, k.key);
    EXPECT_EQ(log.Take(),
              k.code ? std::vector<BuildRequest>{*k.code} : std::vector<BuildRequest>{});
    EXPECT_EQ(Position(*tile, tile->currentMap), k.current);
    panel.update();
    // The picture is taken for its painting, so that the rows have caught up with the current map
    // before the scroll bar is read.
    Picture(f);
    EXPECT_EQ(scroll->value(), k.first);
  }
  CIfsMap* first = tile->maps;
  const int element = first->element;
  struct Turn {
    Qt::Key key;
    int element;
  };
  // Right up to the last element, where it stops; Left back down to 0, where it stops.
  std::vector<Turn> turns;
  // Built from the element the map happens to have: up to g - 1, once more against that end, then
  // down to 0 and once more against it.
  for (int e = element + 1; e < g; ++e) turns.push_back({Qt::Key_Right, e});
  turns.push_back({Qt::Key_Right, g - 1});
  for (int e = g - 2; e >= 0; --e) turns.push_back({Qt::Key_Left, e});
  turns.push_back({Qt::Key_Left, 0});
  for (const Turn& t : turns) {
    RequestLog log(f.frame);
    // Read before the key press; where the key finds the end of the range the element stays equal
    // to it and no relayout may run.
    const int before = first->element;
    QTest::keyClick(&panel, t.key);
    EXPECT_EQ(first->element, t.element);
    EXPECT_EQ(log.Take(), before == t.element ? std::vector<BuildRequest>{}
                                              : std::vector<BuildRequest>{BuildRequest::kRelayout});
  }
  // Turning a map does not move the selection.
  EXPECT_EQ(tile->currentMap, first);
  // Escape leaves the panel where it is.
  QTest::keyClick(&panel, Qt::Key_Escape);
  EXPECT_TRUE(panel.isVisible());

  // Sixteen maps fit: no scroll bar.
  InstallMaps(f, 16);
  Picture(f);
  // The bar belongs to the panel and not to a tile, so the pointer from above is still good after
  // the tile has changed.
  EXPECT_FALSE(scroll->isVisible());
}

TEST(RotationBar, KeysDuringABuildOrOnOtherPagesChangeNothing) {
  FrameFixture f;
  CTile& tile = *f.Current();
  const std::string before = InternalText(tile);
  Panel(f).setFocus();
  f.frame.OnCommand(ID_GRAPHICS_OPTIONS);
  // On the rotations page End would select the last map and change the text.
  QTest::keyClick(&Panel(f), Qt::Key_End);
  EXPECT_EQ(InternalText(tile), before);
  f.frame.OnCommand(ID_ROTATIONS_BAR);
  {
    BuildGate gate(f.frame);
    gate.Hold();
    QTest::keyClick(&Panel(f), Qt::Key_Down);
    // Right would turn a map if it were accepted, so either key would show in the text.
    QTest::keyClick(&Panel(f), Qt::Key_Right);
  }
  // Compared after the gate has opened and the build has ended, so keys kept for later would be
  // noticed as well.
  EXPECT_EQ(InternalText(tile), before);
}

TEST(RotationBar, ARotationReplacesTheStatusMessage) {
  FrameFixture f;
  CTile& tile = *f.Current();
  // What a marker click left there.
  f.frame.SetMessageText("18");
  CIfsMap* second = MapAt(tile, 1);
  // Turns the second map, which also makes it the current one.
  Click(f, 7 + 14 * ((second->element + 1) % 12) + 3, kRowsTop + 16 + 5);
  Settle(f.frame);
  EXPECT_EQ(f.frame.MessageText(), "Ready");
  f.frame.SetMessageText("-10");
  // Down only selects the next map; that is enough to replace the message too.
  QTest::keyClick(&Panel(f), Qt::Key_Down);
  Settle(f.frame);
  EXPECT_EQ(f.frame.MessageText(), "Ready");
}

TEST(PanelWindow, ViewCommandsShowAndRaiseTheFloatingPanelWhereverItIs) {
  FrameFixture f;
  // A maximised frame covers the screen, which is the case in which a floating panel could
  // disappear behind it.
  f.frame.showMaximized();
  Settle(f.frame);
  QDockWidget* dock = f.frame.PanelDock();
  dock->setFloating(true);
  const QRect available = f.frame.screen()->availableGeometry();
  struct Command {
    int id;
    int page;
  };
  const Command commands[] = {
      {ID_VIEW_OPTIONS, 3}, {ID_ROTATIONS_BAR, 0}, {ID_GRAPHICS_OPTIONS, 1}, {ID_EDIT_BAR, 2}};
  for (const Command& c : commands) {
    SCOPED_TRACE(c.id);
    // Lost: closed, or shown far off the screen behind the maximised frame.
    for (bool closed : {true, false}) {
      // 500 pixels beyond the lower right corner, so no part of the dock is on the screen.
      dock->move(available.right() + 500, available.bottom() + 500);
      if (closed) dock->close();
      // In the second round the page is already the current one and the dock is open, only out of
      // sight. The command must fetch it back rather than hide it, as it would with a docked
      // panel.
      f.frame.OnCommand(c.id);
      EXPECT_TRUE(dock->isVisible());
      EXPECT_TRUE(Panel(f).IsPageShown(c.page));
      // The whole window frame with its title bar has to be on the screen, not just the contents.
      EXPECT_TRUE(available.contains(dock->frameGeometry())) << closed;
    }
    // A second command for the shown page keeps a floating panel in sight.
    f.frame.OnCommand(c.id);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(Panel(f).IsPageShown(c.page));
  }
  // Docked again, where nothing can cover it, the commands toggle the page as before.
  dock->setFloating(false);
  // The last command of the loop was Edit Bar, so the toggle below starts from page 2.
  ASSERT_TRUE(Panel(f).IsPageShown(2));
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_FALSE(dock->isVisible());
  f.frame.OnCommand(ID_EDIT_BAR);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_TRUE(Panel(f).IsPageShown(2));
}

TEST(PanelWindow, TheFirstWindowFitsTheAvailableScreen) {
  // A plain frame without the fixture, so its size is the one it chose for itself.
  CMainFrame frame;
  frame.show();
  Settle(frame);
  const QRect available = frame.screen()->availableGeometry();
  // frameGeometry counts the title bar and borders, which have to fit on the screen as well.
  EXPECT_TRUE(available.contains(frame.frameGeometry()))
      << frame.frameGeometry().width() << "x" << frame.frameGeometry().height();
  EXPECT_FALSE(frame.PanelDock()->isFloating());
  EXPECT_TRUE(frame.PanelDock()->isVisible());
}

TEST(PanelWindow, FirstSizeAndPlacementWithinAScreen) {
  // Width and height are each the smaller of the wanted size and the available size less 40: 500 -
  // 40 = 460, while 1920 - 40 is more than 800, so 800 stays. At 840 by 640 the wanted size just
  // fits. Where the screen starts does not matter, and an empty rectangle leaves the size alone.
  struct Size {
    QRect available;
    QSize size;
  };
  // 1600 x 1000 pixels at scale 2 are 800 x 500; the window system's frame needs 40 of them.
  const Size sizes[] = {
      {QRect(0, 0, 800, 500), QSize(760, 460)},    {QRect(0, 0, 1920, 1040), QSize(800, 600)},
      {QRect(1600, 0, 800, 600), QSize(760, 560)}, {QRect(0, 0, 640, 360), QSize(600, 320)},
      {QRect(0, 0, 840, 640), QSize(800, 600)},    {QRect(), QSize(800, 600)},
  };
  for (const Size& s : sizes)
    EXPECT_EQ(FirstWindowSize(QSize(800, 600), s.available), s.size) << s.available.width();
  struct Place {
    QRect rect;
    QRect available;
    QRect fitted;
  };
  // The rectangle is moved by no more than it takes to lie inside: y = 900 with height 300 goes to
  // 1000 - 300 = 700, and x = 5000 with width 224 goes to 800 - 224 = 576. One that fits already
  // stays put, and one larger than the space is cut to it. The last row shows a space that does
  // not begin at 0.
  const Place places[] = {
      {QRect(-50, 900, 400, 300), QRect(0, 0, 1600, 1000), QRect(0, 700, 400, 300)},
      {QRect(100, 100, 400, 300), QRect(0, 0, 1600, 1000), QRect(100, 100, 400, 300)},
      {QRect(5000, 5000, 224, 522), QRect(0, 30, 800, 570), QRect(576, 78, 224, 522)},
      {QRect(10, 10, 900, 700), QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)},
      {QRect(1000, -20, 300, 200), QRect(1600, 0, 800, 600), QRect(1600, 0, 300, 200)},
  };
  for (const Place& p : places) EXPECT_EQ(FitRectInto(p.rect, p.available), p.fitted);
}
