// The main frame: menus, toolbars, status bar, update rules and the commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/Tile.h"
#include "document/TileDocument.h"
#include "formats/SaveFormats.h"
#include "ui/NewTileDlg.h"
#include "ui/PropertyPanel.h"
#include "ui/TileHistory.h"
#include "ui_test_support.h"

namespace {

// One row of a menu: text and command (0 for a separator).
struct Item {
  // Kept just as QAction::text() gives it, so the '&' of a mnemonic and a tab with its key, as in
  // "&Undo\tCtrl+Z", take part in the comparison.
  std::string text;
  int id;
};

// A separator gets id 0 whatever data its action holds, but its text is still copied; the expected
// lists therefore write one as {"", 0}.
std::vector<Item> ItemsOf(QMenu* menu) {
  std::vector<Item> items;
  for (QAction* a : menu->actions())
    items.push_back({a->text().toStdString(), a->isSeparator() ? 0 : a->data().toInt()});
  return items;
}

// The Tile menu's tile items (the commands after them left out).
QList<QAction*> TileItems(QMenu* menu) {
  QList<QAction*> items;
  // Both ends of the range count, so 36000 to 37000 lets at most 1001 distinct commands through.
  // The test with forty thousand blocks relies on that number.
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->data().toInt() >= 36000 && a->data().toInt() <= 37000) items << a;
  return items;
}

// Separators stay in the list as 0, so a comparison fails when a group boundary moves, not just
// when a button does.
std::vector<int> IdsOf(QToolBar* bar) {
  std::vector<int> ids;
  for (QAction* a : bar->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
  return ids;
}

// A format that refuses the tile yields an empty string here, which looks the same as an empty
// text. Tests that must tell a refusal apart call GetIfsText themselves and look at the optional.
std::string TextOf(CTile& tile, SaveFormat format) {
  std::optional<std::string> text = GetIfsText(tile, format);
  return text ? *text : std::string();
}

// A six-coefficient block of contractions that no lattice number system explains.
const char kForeignBlock[] =
    "odd {\r\n"
    "0.3 -0.2 0.2 0.3 0 0 0.5\r\n"
    "0.41 0.1 -0.1 0.41 0.7 0.1 0.5\r\n"
    "}\r\n";

}  // namespace

// True when the items of want appear in items in that order (other items may stand between).
bool HoldsInOrder(const std::vector<Item>& items, const std::vector<Item>& want) {
  // Index of the first wanted item not found yet. Taking the earliest match is enough, since it
  // leaves the most items for the rest. With want {A, B} and items {A, X, B}, next goes 1, 1, 2
  // and the result is true; an empty want is held by any list.
  size_t next = 0;
  for (const Item& item : items) {
    if (next < want.size() && item.text == want[next].text && item.id == want[next].id) ++next;
  }
  return next == want.size();
}

TEST(Menus, MenuBarHoldsTheResourceMenuInOrder) {
  CMainFrame frame;
  QList<QAction*> bar = frame.menuBar()->actions();
  // An assertion that ends the test, because the loop below indexes the bar from 0 to 4.
  ASSERT_EQ(bar.size(), 5);
  const char* titles[] = {"&File", "&Edit", "&Tile", "&View", "&Help"};
  // Holds the items that have to be present, not the full menus: HoldsInOrder passes over extra
  // ones. A new command needs no entry here unless it comes first in its menu.
  const std::vector<std::vector<Item>> expected = {
      {{"New...", 57600},
       {"Open...", 57601},
       {"", 0},
       {"Save As...", 57603},
       {"", 0},
       {"E&xit", 57665}},
      {{"&Undo\tCtrl+Z", 57643},
       {"&Redo\tCtrl+Y", 57644},
       {"", 0},
       {"Cu&t\tCtrl+X", 57635},
       {"&Copy\tCtrl+C", 57634},
       {"&Paste\tCtrl+V", 57637}},
      {{"Default", 36000}},
      {{"&Toolbar", 59392},
       {"&Status Bar", 59393},
       {"", 0},
       {"Options", 32810},
       {"Graphics Options", 1032},
       {"Rotations Bar", 1033},
       {"Edit Bar", 1034}},
      {{"&About Quiltor...", 57664}},
  };
  for (int m = 0; m < 5; ++m) {
    SCOPED_TRACE(titles[m]);
    EXPECT_EQ(bar[m]->text(), titles[m]);
    std::vector<Item> items = ItemsOf(bar[m]->menu());
    EXPECT_TRUE(HoldsInOrder(items, expected[m]));
    // The resource menu's first item stays first (the Tile menu is found by it).
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].id, expected[m][0].id);
  }
}

TEST(Menus, EveryToolbarCommandIsAlsoInAMenuWithItsIcon) {
  CMainFrame frame;
  // Collects the action objects, not their ids, so a toolbar button passes only if it shares its
  // QAction with a menu. A second action with the same id would have its own enabled and checked
  // state and is not accepted. Submenus are not searched.
  std::set<QAction*> inMenus;
  for (QAction* top : frame.menuBar()->actions())
    for (QAction* a : top->menu()->actions()) inMenus.insert(a);
  for (QToolBar* bar : {frame.FileToolBar(), frame.BuildToolBar()}) {
    for (QAction* a : bar->actions()) {
      if (a->isSeparator()) continue;
      EXPECT_TRUE(inMenus.count(a)) << a->data().toInt();
      EXPECT_FALSE(a->icon().isNull()) << a->data().toInt();
    }
  }
}

TEST(Menus, StandardKeysReachTheirCommands) {
  CMainFrame frame;
  // Redo has two rows because it must answer to both keys. The check uses contains(), so a command
  // may have further shortcuts without failing.
  const std::pair<int, QKeySequence> keys[] = {{57600, QKeySequence(QKeySequence::New)},
                                               {57601, QKeySequence(QKeySequence::Open)},
                                               {57603, QKeySequence("Ctrl+Shift+S")},
                                               {57665, QKeySequence("Ctrl+Q")},
                                               {57670, QKeySequence(QKeySequence::HelpContents)},
                                               {32782, QKeySequence(Qt::Key_F5)},
                                               {32779, QKeySequence(Qt::Key_Escape)},
                                               {32809, QKeySequence(Qt::Key_Minus)},
                                               {57644, QKeySequence("Ctrl+Y")},
                                               {57644, QKeySequence("Ctrl+Shift+Z")}};
  for (const auto& [id, key] : keys) {
    ASSERT_NE(frame.Action(id), nullptr) << id;
    EXPECT_TRUE(frame.Action(id)->shortcuts().contains(key))
        << id << " " << key.toString().toStdString();
  }
  // Qt takes its standard keys from the platform, so the rows above would follow whatever it
  // reports. These two lines tie New and Open to the actual keys.
  EXPECT_EQ(QKeySequence(QKeySequence::New), QKeySequence("Ctrl+N"));
  EXPECT_EQ(QKeySequence(QKeySequence::Open), QKeySequence("Ctrl+O"));
}

TEST(Menus, CutHasNoHandlerAndUndoWaitsForAChange) {
  CMainFrame frame;
  // Refreshes the enabled states before they are read. The frame is fresh, so there is no change
  // yet that Undo or Redo could act on.
  frame.UpdateCommandUI();
  for (int id : {57643, 57644, 57635}) EXPECT_FALSE(frame.Action(id)->isEnabled()) << id;
  EXPECT_TRUE(frame.Action(57637)->isEnabled());
  for (int id : {57600, 57601, 57603, 57634, 32802, 32803, 32815, 32816, 57664})
    EXPECT_TRUE(frame.Action(id)->isEnabled()) << id;
}

TEST(Menus, AcceleratorsOfTheEditCommands) {
  CMainFrame frame;
  struct Row {
    int id;
    const char* keys[2];
  };
  const Row rows[] = {{57634, {"Ctrl+C", "Ctrl+Ins"}},
                      {57637, {"Ctrl+V", "Shift+Ins"}},
                      {57635, {"Ctrl+X", "Shift+Del"}},
                      {57643, {"Ctrl+Z", "Alt+Backspace"}}};
  for (const Row& row : rows) {
    QList<QKeySequence> keys = frame.Action(row.id)->shortcuts();
    // Stops here on any other count, since both entries are indexed below. The order is checked as
    // well: Qt treats the first shortcut as the primary one, the one a menu displays.
    ASSERT_EQ(keys.size(), 2) << row.id;
    EXPECT_EQ(keys[0], QKeySequence(row.keys[0])) << row.id;
    EXPECT_EQ(keys[1], QKeySequence(row.keys[1])) << row.id;
  }
}

TEST(Toolbars, ButtonsInOrder) {
  CMainFrame frame;
  EXPECT_EQ(IdsOf(frame.FileToolBar()),
            (std::vector<int>{57600, 57601, 57603, 0, 57634, 57637, 0, 57664}));
  EXPECT_EQ(IdsOf(frame.BuildToolBar()),
            (std::vector<int>{32782, 32779, 0, 32793, 32809, 32802, 32803, 0, 32804, 0, 32810, 1032,
                              1033, 1034, 0, 32815, 32816}));
  EXPECT_EQ(frame.BuildToolBar()->windowTitle(), "Build Toolbar");
  EXPECT_EQ(frame.FileToolBar()->iconSize(), QSize(16, 16));
  for (QToolBar* bar : {frame.FileToolBar(), frame.BuildToolBar()}) {
    EXPECT_EQ(frame.toolBarArea(bar), Qt::TopToolBarArea);
    for (QAction* a : bar->actions())
      if (!a->isSeparator()) {
        EXPECT_FALSE(a->icon().isNull()) << a->data().toInt();
      }
  }
  // Both on one row: the build toolbar to the right of the file toolbar.
  EXPECT_FALSE(frame.toolBarBreak(frame.BuildToolBar()));
}

TEST(Toolbars, PromptsAndTooltipsFromTheStringTable) {
  CMainFrame frame;
  struct Row {
    int id;
    const char* prompt;
    const char* tip;
  };
  // For the 57xxx rows the prompt and the tip differ, so those rows would reveal the two being
  // swapped; in the other rows they are the same words.
  const Row rows[] = {
      {1032, "Graphics Options", "Graphics Options"},
      {1033, "Rotations Bar", "Rotations Bar"},
      {1034, "Edit Bar", "Edit Bar"},
      {32779, "Stop Building", "Stop Building"},
      {32782, "Build", "Build"},
      {32793, "Zoom in Mode", "Zoom in Mode"},
      {32802, "Center View", "Center View"},
      {32803, "Origin View", "Origin View"},
      {32804, "Boundary Mode", "Boundary Mode"},
      {32809, "Zoom Out", "Zoom Out"},
      {32810, "Options", "Options"},
      {32815, "Previous set in Menu", "Previous set in Menu"},
      {32816, "Next set in Menu", "Next set in Menu"},
      {57600, "Create a new document", "New"},
      {57634, "Copy the IFS into the Clipboard", "Copy"},
      {57637, "Insert Clipboard contents", "Paste"},
      {57665, "Quit the application; prompts to save documents", "Exit"},
  };
  for (const Row& row : rows) {
    QAction* a = frame.Action(row.id);
    ASSERT_NE(a, nullptr) << row.id;
    EXPECT_EQ(a->statusTip(), row.prompt) << row.id;
    EXPECT_EQ(a->toolTip(), row.tip) << row.id;
  }
}

TEST(StatusBar, MessagePaneAndThreeKeyIndicators) {
  CMainFrame frame;
  EXPECT_EQ(frame.MessageText(), "Ready");
  // The labels come back in the order in which they became children of the status bar, so the
  // fixed indices below check that order. Indices 1 and 2 are the busy and dimension fields, whose
  // texts are read through the frame.
  QList<QLabel*> panes = frame.statusBar()->findChildren<QLabel*>();
  std::vector<QString> texts;
  for (QLabel* pane : panes) texts.push_back(pane->text());
  // The message pane first and the key indicators last; the busy and dimension fields between.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "Ready");
  EXPECT_EQ(texts[3], "CAP");
  EXPECT_EQ(texts[4], "NUM");
  EXPECT_EQ(texts[5], "SCRL");
  EXPECT_EQ(frame.DimensionText(), "");
  EXPECT_EQ(frame.BusyText(), "");
  // A prompt shows while a command is hovered; leaving it brings back "Ready".
  QStatusTipEvent hover("Build");
  // sendEvent delivers the event before it returns, so the pane can be read on the next line
  // without running the event loop.
  QApplication::sendEvent(&frame, &hover);
  EXPECT_EQ(frame.MessageText(), "Build");
  // Qt announces that the pointer has left a command with an empty tip. The frame has to turn it
  // into "Ready" instead of showing a blank pane.
  QStatusTipEvent leave("");
  QApplication::sendEvent(&frame, &leave);
  EXPECT_EQ(frame.MessageText(), "Ready");
}

TEST(UpdateRules, BuildAndStopFollowTheBuildThread) {
  FrameFixture f;
  f.frame.UpdateCommandUI();
  EXPECT_TRUE(f.frame.Action(32782)->isEnabled());
  EXPECT_FALSE(f.frame.Action(32779)->isEnabled());

  // Holds the build inside its first pass until the test releases it, so the state during a build
  // can be checked without depending on timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> passes{0};
  // The hook runs while the test goes on, hence the atomic counter; the first pass waits and later
  // ones go straight through. It refers to locals that are destroyed before f, so it has to be
  // cleared before the test ends.
  f.frame.View()->passHook = [&](BuildRequest) {
    if (passes++ == 0) released.wait();
  };
  f.frame.View()->RequestBuild(BuildRequest::kRebuild);
  f.frame.UpdateCommandUI();
  EXPECT_FALSE(f.frame.Action(32782)->isEnabled());
  EXPECT_TRUE(f.frame.Action(32779)->isEnabled());
  // "Ready" does not stand beside "Building: ...", but a message other than it does.
  QCoreApplication::processEvents();
  // The label itself is needed because hiding it leaves its text alone: MessageText() could not
  // tell a hidden "Ready" from a visible one.
  QLabel* message = f.frame.statusBar()->findChildren<QLabel*>().front();
  ASSERT_EQ(message->text(), "Ready");
  EXPECT_TRUE(message->isHidden());
  f.frame.SetMessageText("This tile cannot be drawn.");
  EXPECT_FALSE(message->isHidden());
  f.frame.SetMessageText("Ready");
  EXPECT_TRUE(message->isHidden());
  // Stop Building reaches the renderer.
  f.frame.OnCommand(32779);
  // Checked while the pass is still held, so the flag can only come from the command and not from
  // a build that has ended.
  EXPECT_TRUE(f.Renderer().stopRequested);
  // Has to come before Settle, which would otherwise wait for a build that is itself waiting for
  // the test.
  release.set_value();
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  // The build has ended, but the commands are read after an explicit refresh, as at the start of
  // the test.
  f.frame.UpdateCommandUI();
  EXPECT_TRUE(f.frame.Action(32782)->isEnabled());
  EXPECT_FALSE(f.frame.Action(32779)->isEnabled());
  EXPECT_FALSE(message->isHidden());
}

TEST(UpdateRules, ToolbarAndStatusBarToggles) {
  FrameFixture f;
  f.frame.UpdateCommandUI();
  EXPECT_TRUE(f.frame.Action(59392)->isChecked());
  f.frame.OnCommand(59392);
  // The command hides the file toolbar alone; the build toolbar has to stay, although the menu
  // calls the item just "&Toolbar".
  EXPECT_FALSE(f.frame.FileToolBar()->isVisible());
  EXPECT_TRUE(f.frame.BuildToolBar()->isVisible());
  EXPECT_FALSE(f.frame.Action(59392)->isChecked());
  f.frame.OnCommand(59393);
  EXPECT_FALSE(f.frame.statusBar()->isVisible());
  EXPECT_FALSE(f.frame.Action(59393)->isChecked());
  // The same commands bring both bars back, which shows that they flip the current state and do
  // not merely hide.
  f.frame.OnCommand(59392);
  f.frame.OnCommand(59393);
  EXPECT_TRUE(f.frame.FileToolBar()->isVisible());
  EXPECT_TRUE(f.frame.statusBar()->isVisible());
}

TEST(UpdateRules, PanelPageTogglesAreCheckedWhenTheirPageIsShown) {
  FrameFixture f;
  struct Row {
    int id;
    int page;
  };
  // Pairs each command with the index of its panel page. The rows follow the order of the toolbar,
  // which is not the order of the pages: Options is page 3 and Rotations Bar page 0.
  const Row rows[] = {{32810, 3}, {1032, 1}, {1033, 0}, {1034, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // The command is a toggle, so it is sent only when the page is not already shown. Sent for the
    // page that is open, it would hide the panel.
    if (!f.frame.Panel()->IsPageShown(row.page)) f.frame.OnCommand(row.id);
    EXPECT_TRUE(f.frame.Panel()->IsPageShown(row.page));
    EXPECT_TRUE(f.frame.Action(row.id)->isChecked());
    for (const Row& other : rows)
      if (other.id != row.id) {
        EXPECT_FALSE(f.frame.Action(other.id)->isChecked()) << other.id;
      }
    // Toggling the shown page hides the panel.
    f.frame.OnCommand(row.id);
    // The panel is now hidden, so the next row has its command open the panel again, not just
    // switch from one visible page to another.
    EXPECT_FALSE(f.frame.Panel()->isVisible());
    EXPECT_FALSE(f.frame.Action(row.id)->isChecked());
  }
}

TEST(Build, EditedTextIsReadIntoTheTile) {
  FrameFixture f;
  f.frame.OnCommand(1034);  // the edit bar
  std::string text = TextOf(*f.Current(), kFormatInternal);
  // rfind with position 0 is a test for the start of the string. It makes sure that the seven
  // characters replaced next are the name "default" and nothing else.
  ASSERT_EQ(text.rfind("default{", 0), 0u) << text;
  text.replace(0, 7, "renamed");
  TypeIntoEditBar(f.frame, QString::fromStdString(text));
  f.frame.OnCommand(32782);
  EXPECT_TRUE(f.script.messages.empty());
  // Checked before Settle: the text is read into the tile while the command runs, and only the
  // drawing is left to the build.
  EXPECT_STREQ(f.Current()->Name(), "renamed");
  Settle(f.frame);
  EXPECT_TRUE(f.Renderer().imageReady);
}

TEST(Build, BrokenTextShowsErrorAndBuildsNothing) {
  FrameFixture f;
  f.frame.OnCommand(1034);
  std::atomic<int> passes{0};
  // Counts passes so that the test can show that none ran. It is atomic because passes run apart
  // from the test's own thread.
  f.frame.View()->passHook = [&](BuildRequest) { ++passes; };
  TypeIntoEditBar(f.frame, "this is no tile");
  f.frame.OnCommand(32782);
  ASSERT_EQ(f.script.messages.size(), 1u);
  EXPECT_EQ(f.script.messages[0], "Error");
  EXPECT_FALSE(f.frame.View()->IsBuilding());
  // Gives a build that was started by mistake the time to reach the hook; without this wait a
  // count of 0 would prove little.
  Settle(f.frame);
  EXPECT_EQ(passes, 0);
  f.frame.View()->passHook = nullptr;
}

TEST(Build, UneditedBuildKeepsTheTileAndRebuilds) {
  FrameFixture f;
  std::string before = TextOf(*f.Current(), kFormatInternal);
  std::vector<BuildRequest> codes;
  // The hook appends to a plain vector while the test's thread goes on, so the append is locked.
  // The comparison below needs no lock, as it comes after Settle and after the hook is cleared.
  std::mutex lock;
  f.frame.View()->passHook = [&](BuildRequest code) {
    std::lock_guard<std::mutex> hold(lock);
    codes.push_back(code);
  };
  f.frame.OnCommand(32782);
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  // Exactly one pass, a full rebuild. The unchanged text checked next shows that Build without an
  // edit leaves the tile as it was.
  EXPECT_EQ(codes, std::vector<BuildRequest>{BuildRequest::kRebuild});
  EXPECT_EQ(TextOf(*f.Current(), kFormatInternal), before);
}

TEST(CopyAndSave, EveryFormatWritesTheCurrentTileText) {
  FrameFixture f;
  QTemporaryDir dir;
  for (SaveFormat format : kSaveFormats) {
    SCOPED_TRACE(SaveFormatPlace(format));
    f.frame.Document().SetSaveFormat(format);
    // Asked for before the commands run, so it decides which branch applies: a text means that
    // both commands must write exactly that, no value means that both must refuse.
    std::optional<std::string> expected = GetIfsText(*f.Current(), format);
    // The script's lists grow from one round to the next, so the ones that are compared as a whole
    // are emptied for each format.
    f.script.messages.clear();
    // A known text, so that a refused Copy can be shown to have left the clipboard alone.
    QApplication::clipboard()->setText("before");
    f.frame.OnCommand(57634);
    // Each format gets a file of its own, so ReadFile cannot return what an earlier round wrote.
    f.script.saveName = dir.filePath(QString("tile%1.ifs").arg(SaveFormatPlace(format)));
    f.script.fileTitles.clear();
    f.frame.OnCommand(57603);
    if (expected) {
      EXPECT_TRUE(f.script.messages.empty());
      EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *expected);
      EXPECT_EQ(ReadFile(f.script.saveName), *expected);
      ASSERT_EQ(f.script.fileTitles.size(), 1u);
      EXPECT_EQ(f.script.fileTitles[0], "Save IFS file");
      // Save As offers each save format, the panel's chosen.
      EXPECT_EQ(f.script.filters.back(),
                "Internal IFS File (*.ifs);;Fractint IFS File (*.ifs);;Ornavex IFS File "
                "(*.ifs);;LSystem IFS File (*.ifs);;All Files (*.*)");
      EXPECT_EQ(f.script.suffixes.back(), "ifs");
    } else {
      // Two equal messages, one from Copy and one from Save As. The empty fileTitles below shows
      // that Save As refuses before it asks for a name.
      EXPECT_EQ(f.script.messages,
                (std::vector<QString>{"Unable convert this set to current text format",
                                      "Unable convert this set to current text format"}));
      EXPECT_EQ(QApplication::clipboard()->text(), "before");
      EXPECT_TRUE(f.script.fileTitles.empty());
    }
  }
}

TEST(CopyAndSave, AFormatThatRefusesTheTileSaysSo) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(dir, "foreign.ifs", kForeignBlock));
  ASSERT_TRUE(f.script.messages.empty());
  Settle(f.frame);
  // The premise of the test: the block was read without a message, yet it has no number system,
  // and the internal format turns such a tile down.
  ASSERT_EQ(f.Current()->numberSystem, nullptr);
  f.frame.Document().SetSaveFormat(kFormatInternal);
  QApplication::clipboard()->setText("before");
  f.frame.OnCommand(57634);
  f.script.saveName = dir.filePath("never.ifs");
  f.frame.OnCommand(57603);
  EXPECT_EQ(f.script.messages,
            (std::vector<QString>{"Unable convert this set to current text format",
                                  "Unable convert this set to current text format"}));
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  // The refusal has to come before the file is opened for writing, or an empty file would be left
  // behind.
  EXPECT_FALSE(QFile::exists(f.script.saveName));
}

TEST(CopyAndSave, SaveReplacesAnExistingFileAndCancelWritesNothing) {
  FrameFixture f;
  QTemporaryDir dir;
  QString path = WriteFile(dir, "old.ifs", "old contents");
  f.script.saveName = path;
  f.frame.OnCommand(57603);
  // The whole file is compared, so text left over from the old contents, before or after the new,
  // would fail the test.
  EXPECT_EQ(ReadFile(path), TextOf(*f.Current(), kFormatInternal));
  // An empty name plays the part of a cancelled dialog, as Qt's file dialogs return an empty
  // string then. Cancelling is no error, so no message may follow.
  f.script.saveName.clear();
  f.frame.OnCommand(57603);
  EXPECT_TRUE(f.script.messages.empty());
}

TEST(CopyAndSave, AFileThatCannotBeWrittenIsReportedWithItsName) {
  FrameFixture f;
  QTemporaryDir dir;
  // The folders do not exist, so the file cannot be created. The message is checked for the file's
  // name only, which leaves its wording free.
  f.script.saveName = dir.filePath("missing/folder/tile.ifs");
  f.frame.OnCommand(57603);
  ASSERT_EQ(f.script.messages.size(), 1u);
  EXPECT_TRUE(f.script.messages[0].contains("tile.ifs")) << f.script.messages[0].toStdString();
  EXPECT_FALSE(QFile::exists(f.script.saveName));
}

TEST(CopyAndSave, BoundaryModeWritesTheBoundaryTile) {
  FrameFixture f;
  f.frame.OnCommand(32804);
  Settle(f.frame);
  ASSERT_TRUE(f.Renderer().boundaryMode);
  // The boundary tile is there once boundary mode has been built, hence the Settle above. The
  // current tile owns it, and the pointer taken below is borrowed.
  ASSERT_NE(f.Current()->boundary, nullptr);
  f.frame.OnCommand(57634);
  CTile* boundary = f.Current()->boundary.get();
  EXPECT_EQ(boundary->position.s, f.Current()->position.s);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), TextOf(*boundary, kFormatInternal));
  // Without this, the comparison above could pass for the wrong reason: a copy of the tile's own
  // text, or an empty text for both.
  EXPECT_NE(TextOf(*boundary, kFormatInternal), TextOf(*f.Current(), kFormatInternal));
}

TEST(Open, SeveralBlocksBecomeTheLibraryInFileOrder) {
  FrameFixture f;
  QTemporaryDir dir;
  std::string text = CatalogueTileText(2, 0, "first") + "\r\n" + CatalogueTileText(3, 0, "second") +
                     "\r\n" + kForeignBlock + CatalogueTileText(4, 1, "fourth");
  f.frame.OpenFile(WriteFile(dir, "many.ifs", text));
  Settle(f.frame);
  EXPECT_TRUE(f.script.messages.empty());
  CTileLibrary library = f.frame.Library();
  ASSERT_EQ(library.Count(), 4);
  // Compares pointers: the library object gives access to the document's own tiles and not to
  // copies of them.
  EXPECT_EQ(f.Current(), library.TileAt(0));
  EXPECT_STREQ(f.Current()->Name(), "first");
  QList<QAction*> items = TileItems(f.frame.TileMenu());
  ASSERT_EQ(items.size(), 4);
  const char* names[] = {"first", "second", "odd", "fourth"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i]->text(), names[i]);
    EXPECT_EQ(items[i]->data().toInt(), 36000 + i);
    // The check mark says whether a tile is exact, not which one is current, so several items can
    // be checked at once. The block without a number system, at index 2, is listed unchecked.
    EXPECT_EQ(items[i]->isChecked(), library.TileAt(i)->IsExact()) << i;
  }
  EXPECT_FALSE(items[2]->isChecked());
  EXPECT_TRUE(items[0]->isChecked());
  EXPECT_TRUE(f.Renderer().imageReady);
}

TEST(Open, AFileWithoutTilesLeavesTheLibrary) {
  FrameFixture f;
  QTemporaryDir dir;
  CTile* before = f.Current();
  f.script.openName = WriteFile(dir, "none.ifs", "just some words\r\nand no braces\r\n");
  f.frame.OnCommand(57601);
  EXPECT_EQ(f.script.fileTitles, std::vector<QString>{"Open IFS file"});
  EXPECT_EQ(f.script.messages, std::vector<QString>{"No tile found in file."});
  // The box's own words stay; why is its detailed text.
  EXPECT_EQ(f.script.details, std::vector<QString>{"It holds no block NAME{ ... }."});
  // The same pointer as before: a file without tiles must not even replace the current tile with
  // an equal one.
  EXPECT_EQ(f.Current(), before);
  EXPECT_EQ(f.frame.Library().Count(), 1);
  // With a capital D this is the text the menu starts with. A menu that has been filled again
  // shows the tile's own name, "default", as the test of New expects.
  EXPECT_EQ(f.frame.TileMenu()->actions()[0]->text(), "Default");
}

TEST(Open, EmptyMissingAndOversizedFilesEndSilently) {
  FrameFixture f;
  QTemporaryDir dir;
  std::string big = CatalogueTileText(3, 0, "big");
  // Spaces after the block bring the file to exactly 1048575 bytes, the smallest size that is
  // refused. The next string is one byte shorter and is read, so the pair fixes the limit on both
  // sides.
  std::string oversized = big + std::string(1048575 - big.size(), ' ');
  std::string exact = big + std::string(1048574 - big.size(), ' ');
  CTile* before = f.Current();
  for (const QString& path : {WriteFile(dir, "empty.ifs", ""), dir.filePath("missing.ifs"),
                              WriteFile(dir, "over.ifs", oversized)}) {
    f.frame.OpenFile(path);
    EXPECT_TRUE(f.script.messages.empty()) << path.toStdString();
    EXPECT_EQ(f.Current(), before);
  }
  // One byte less is read.
  f.frame.OpenFile(WriteFile(dir, "exact.ifs", exact));
  Settle(f.frame);
  EXPECT_TRUE(f.script.messages.empty());
  EXPECT_STREQ(f.Current()->Name(), "big");
}

TEST(Open, WhileABuildRunsItIsStoppedFirst) {
  FrameFixture f;
  QTemporaryDir dir;
  QString path =
      WriteFile(dir, "two.ifs", CatalogueTileText(2, 0, "a") + CatalogueTileText(2, 1, "b"));
  // There is no Settle before OpenFile, so the file can arrive while this build is still using the
  // old tile.
  f.frame.View()->RequestBuild(BuildRequest::kRebuild);
  f.frame.OpenFile(path);
  Settle(f.frame);
  EXPECT_EQ(f.frame.Library().Count(), 2);
  EXPECT_STREQ(f.Current()->Name(), "a");
  EXPECT_TRUE(f.Renderer().imageReady);
}

TEST(New, AddsTile1AtTheEndAndSelectsIt) {
  FrameFixture f;
  int presetDigits = 0;
  int presetIndex = -1;
  std::string presetName;
  // Stands in for the user: it sees the dialog after the command has preset it, notes the presets,
  // fills in an answer and returns the dialog's result. The cast relies on New opening no other
  // kind of dialog.
  f.script.dialog = [&](QDialog& dialog) {
    auto& d = static_cast<CNewTileDlg&>(dialog);
    presetDigits = d.digitCount;
    presetIndex = d.candidateIndex;
    presetName = d.tileName;
    d.digitCount = 4;
    d.candidateIndex = 1;
    return static_cast<int>(QDialog::Accepted);
  };
  f.frame.OnCommand(57600);
  Settle(f.frame);
  EXPECT_EQ(presetDigits, 3);
  EXPECT_EQ(presetIndex, 0);
  EXPECT_EQ(presetName, "tile1");
  CTileLibrary library = f.frame.Library();
  ASSERT_EQ(library.Count(), 2);
  EXPECT_EQ(f.Current(), library.TileAt(1));
  EXPECT_STREQ(f.Current()->Name(), "tile1");
  // The new tile starts with the first map and the first set of its lists selected.
  EXPECT_EQ(f.Current()->currentMap, f.Current()->maps);
  EXPECT_EQ(f.Current()->currentSet, f.Current()->sets);
  ASSERT_NE(f.Current()->numberSystem, nullptr);
  const CMatrix2& e = f.Current()->numberSystem->expansion;
  // The determinant of the expansion gives the number of digits up to its sign, so the 4 chosen in
  // the dialog must come back as 4 or -4; abs covers expansions that reverse orientation.
  EXPECT_EQ(std::abs(TruncToInt32(e.a * e.d - e.b * e.c)), 4);
  QList<QAction*> items = TileItems(f.frame.TileMenu());
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "default");
  EXPECT_EQ(items[1]->text(), "tile1");
  EXPECT_TRUE(f.Renderer().imageReady);

  // The next New starts from the current tile's digit count; Cancel changes nothing.
  f.script.dialog = [&](QDialog& dialog) {
    presetDigits = static_cast<CNewTileDlg&>(dialog).digitCount;
    return static_cast<int>(QDialog::Rejected);
  };
  f.frame.OnCommand(57600);
  // The current tile is now the one with 4 digits, so the preset has moved from 3 to 4. No Settle
  // is needed, as a rejected dialog changes nothing.
  EXPECT_EQ(presetDigits, 4);
  EXPECT_EQ(f.frame.Library().Count(), 2);
}

TEST(New, ADialogAnswerOutsideTheCatalogueAddsNothing) {
  FrameFixture f;
  f.script.dialog = [](QDialog& dialog) {
    auto& d = static_cast<CNewTileDlg&>(dialog);
    // A digit count of 0 and an index of -1 name no candidate. The dialog still returns Accepted,
    // so the command itself has to turn the answer down.
    d.digitCount = 0;
    d.candidateIndex = -1;
    return static_cast<int>(QDialog::Accepted);
  };
  f.frame.OnCommand(57600);
  Settle(f.frame);
  EXPECT_EQ(f.frame.Library().Count(), 1);
  EXPECT_STREQ(f.Current()->Name(), "default");
}

TEST(TileMenu, ChoosingATileSelectsItAndKeepsTheCheckMarks) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(dir, "two.ifs", CatalogueTileText(2, 0, "a") + kForeignBlock));
  Settle(f.frame);
  QList<QAction*> items = TileItems(f.frame.TileMenu());
  ASSERT_EQ(items.size(), 2);
  // Qt flips a checkable action's mark when it is triggered, but here the mark stands for
  // exactness. It therefore has to be set back: item 1 must end unchecked and item 0 checked,
  // whichever was chosen.
  items[1]->trigger();
  Settle(f.frame);
  EXPECT_STREQ(f.Current()->Name(), "odd");
  EXPECT_FALSE(items[1]->isChecked());
  items[0]->trigger();
  Settle(f.frame);
  EXPECT_STREQ(f.Current()->Name(), "a");
  EXPECT_TRUE(items[0]->isChecked());
}

TEST(TileMenu, PreviousAndNextWrapAround) {
  FrameFixture f;
  // One tile: both select it again.
  f.frame.OnCommand(32816);
  // Needed after each step, because a selection made during a build is ignored and the next
  // command would be lost.
  Settle(f.frame);
  EXPECT_STREQ(f.Current()->Name(), "default");
  f.frame.OnCommand(32815);
  Settle(f.frame);
  EXPECT_STREQ(f.Current()->Name(), "default");

  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(
      dir, "three.ifs",
      CatalogueTileText(2, 0, "A") + CatalogueTileText(3, 0, "B") + CatalogueTileText(4, 1, "C")));
  Settle(f.frame);
  struct Step {
    int command;
    const char* expected;
  };
  // Opening leaves A current. Previous wraps round to C and then goes to B; Next goes to C, wraps
  // to A and goes to B.
  const Step steps[] = {{32815, "C"}, {32815, "B"}, {32816, "C"}, {32816, "A"}, {32816, "B"}};
  for (const Step& step : steps) {
    f.frame.OnCommand(step.command);
    Settle(f.frame);
    EXPECT_STREQ(f.Current()->Name(), step.expected) << step.command;
  }
}

TEST(TileMenu, SelectionIsIgnoredWhileABuildRuns) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(
      WriteFile(dir, "two.ifs", CatalogueTileText(2, 0, "a") + CatalogueTileText(3, 0, "b")));
  Settle(f.frame);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every pass waits here, so the build is certain to be running when both commands arrive: the
  // step to the next tile and the direct choice of the second one.
  f.frame.View()->passHook = [&](BuildRequest) { released.wait(); };
  f.frame.View()->RequestBuild(BuildRequest::kRebuild);
  f.frame.OnCommand(32816);
  f.frame.OnCommand(36001);
  EXPECT_STREQ(f.Current()->Name(), "a");
  // The name is checked before this line, while the build is still held. Settle can finish only
  // after the release.
  release.set_value();
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
}

TEST(BoundaryMode, ShowsTheDimensionAndTogglesOff) {
  FrameFixture f;
  f.frame.OnCommand(32804);
  Settle(f.frame);
  EXPECT_TRUE(f.Renderer().boundaryMode);
  EXPECT_TRUE(f.frame.Action(32804)->isChecked());
  ASSERT_NE(f.Current()->boundary, nullptr);
  QString expected = QString::asprintf("dim=%.15f", f.Current()->boundary->BoundaryDimension());
  EXPECT_EQ(f.frame.MessageText(), expected);
  // The comparison above would also accept text such as "dim=nan" if both sides had it. The
  // pattern asks for one digit, a point and exactly fifteen decimals.
  EXPECT_TRUE(QRegularExpression("^dim=\\d\\.\\d{15}$").match(f.frame.MessageText()).hasMatch())
      << f.frame.MessageText().toStdString();
  f.frame.OnCommand(32804);
  Settle(f.frame);
  EXPECT_FALSE(f.Renderer().boundaryMode);
  EXPECT_FALSE(f.frame.Action(32804)->isChecked());
}

TEST(BoundaryMode, StaysOffForATileWithoutNumberSystemButStillBuilds) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(dir, "foreign.ifs", kForeignBlock));
  Settle(f.frame);
  ASSERT_EQ(f.Current()->numberSystem, nullptr);
  std::vector<BuildRequest> codes;
  std::mutex lock;
  // Records the kind of each pass, under a lock because the passes run beside the test. The single
  // kRebuild expected below shows that the command still draws the tile when the mode cannot be
  // turned on.
  f.frame.View()->passHook = [&](BuildRequest code) {
    std::lock_guard<std::mutex> hold(lock);
    codes.push_back(code);
  };
  f.frame.OnCommand(32804);
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
  EXPECT_FALSE(f.Renderer().boundaryMode);
  EXPECT_EQ(codes, std::vector<BuildRequest>{BuildRequest::kRebuild});
}

TEST(ViewCommands, CenterViewFitsTheLastPicture) {
  FrameFixture f;
  ASSERT_TRUE(f.Renderer().imageReady);
  // Taken before the command, since the build it starts makes a new picture and may change the
  // box.
  CRenderBox box = f.Renderer().BoundingBox();
  const double w = f.Renderer().Width();
  const double h = f.Renderer().Height();
  f.frame.OnCommand(32802);
  const CTilePosition& p = f.Current()->position;
  EXPECT_DOUBLE_EQ(p.x, (box.minX + box.maxX) / 2);
  EXPECT_DOUBLE_EQ(p.y, (box.minY + box.maxY) / 2);
  // The smaller of the two scales lets both sides of the box fit, and s is the width the view then
  // covers, plus 5 percent. For a view of 400 by 300 and a box of 2 by 2, the scales are 200 and
  // 150, so s is 400 / 150 * 1.05 = 2.8.
  EXPECT_DOUBLE_EQ(p.s, w / std::min(w / (box.maxX - box.minX), h / (box.maxY - box.minY)) * 1.05);
  Settle(f.frame);
  EXPECT_TRUE(f.Renderer().imageReady);
}

TEST(ViewCommands, CenterViewBeforeTheFirstPictureDoesNothing) {
  CMainFrame frame;
  // A copy, while after below is a reference into the tile, so a change made by the command would
  // show up as a difference.
  CTilePosition before = frame.View()->Renderer().currentTile->position;
  frame.OnCommand(32802);
  const CTilePosition& after = frame.View()->Renderer().currentTile->position;
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.s, before.s);
  EXPECT_FALSE(frame.View()->IsBuilding());
}

TEST(ViewCommands, OriginViewCentresOnTheOrigin) {
  FrameFixture f;
  CRenderBox box = f.Renderer().BoundingBox();
  // Integers here, unlike in the Center View test: w / 2 below drops the half pixel, so a width of
  // 401 gives 200. With doubles the expected scale would differ for odd sizes.
  const int w = f.Renderer().Width();
  const int h = f.Renderer().Height();
  // Moves the view off the origin first, so that a command that does nothing cannot pass.
  f.Current()->position.x = 0.25;
  f.frame.OnCommand(32803);
  const CTilePosition& p = f.Current()->position;
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  // The origin stays in the middle, so each half of the view must hold the farther side of the
  // box. A box from -1 to 3 gives ex = 3, and half the width has to cover 3 units.
  const double ex = std::max(std::fabs(box.minX), std::fabs(box.maxX));
  const double ey = std::max(std::fabs(box.minY), std::fabs(box.maxY));
  EXPECT_DOUBLE_EQ(p.s, w / std::min((w / 2) / ex, (h / 2) / ey) * 1.05);
  Settle(f.frame);
}

TEST(ViewCommands, IgnoredWhileABuildRuns) {
  FrameFixture f;
  CTilePosition before = f.Current()->position;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.frame.View()->passHook = [&](BuildRequest) { released.wait(); };
  f.frame.View()->RequestBuild(BuildRequest::kRebuild);
  // Center View, Origin View, Zoom Out and Build, sent while the pass is held. A copy of the
  // position taken before the build shows that none of them moved the view.
  for (int id : {32802, 32803, 32809, 32782}) f.frame.OnCommand(id);
  EXPECT_EQ(f.Current()->position.x, before.x);
  EXPECT_EQ(f.Current()->position.y, before.y);
  EXPECT_EQ(f.Current()->position.s, before.s);
  release.set_value();
  Settle(f.frame);
  f.frame.View()->passHook = nullptr;
}

TEST(Closing, ExitClosesTheFrameAndItsPanel) {
  FrameFixture f;
  // Without this, the last check would also pass for a panel that had never been shown.
  ASSERT_TRUE(f.frame.Panel()->isVisible());
  f.frame.OnCommand(57665);
  EXPECT_FALSE(f.frame.isVisible());
  EXPECT_FALSE(f.frame.Panel()->isVisible());
}

TEST(Closing, WhileABuildRunsTheBuildIsStoppedAndAwaited) {
  // Held by pointer so that the test can destroy the frame at a chosen moment, straight after it
  // was closed during a build.
  auto frame = std::make_unique<CMainFrame>();
  frame->resize(400, 300);
  frame->show();
  QCoreApplication::processEvents();
  // Lets the build that showing the frame may have started come to its end before the hook is set.
  Settle(*frame);
  CTileRenderer& renderer = frame->View()->Renderer();
  // A build that runs until it is told to stop.
  frame->View()->passHook = [&renderer](BuildRequest) {
    while (!renderer.stopRequested) std::this_thread::yield();
  };
  frame->View()->RequestBuild(BuildRequest::kRebuild);
  EXPECT_TRUE(frame->View()->IsBuilding());
  frame->close();
  // Read straight after close(), with no Settle between, so close() itself must have stopped the
  // build and waited for it. A close that waited without asking for the stop would hang in the
  // hook.
  EXPECT_FALSE(frame->View()->IsBuilding());
  frame.reset();
}

// --- Open: many blocks, files that are not regular ---

TEST(Open, FortyThousandBlocksBecomeTheLibraryWithOneRefreshOfTheFrame) {
  FrameFixture f;
  QTemporaryDir dir;
  std::string text;
  // Builds forty thousand equal blocks named "b"; the next line renames the first one "a" by its
  // first character. The two names show below that the first and last tiles are where they belong.
  for (int i = 0; i < 40000; ++i) text += "b{\n.5 0 0 .5 0 0\n}\n";
  text.replace(0, 1, "a");
  const QString path = WriteFile(dir, "many.ifs", text);
  int refreshes = 0;
  // Counts how often the frame is told to follow the history. One signal for each tile would give
  // at least 40000, far over the limit of 100 checked below.
  QObject::connect(&f.frame.History(), &CTileHistory::changed, [&] { ++refreshes; });
  f.frame.OpenFile(path);
  Settle(f.frame);
  CTileLibrary library = f.frame.Library();
  ASSERT_EQ(library.Count(), 40000);
  EXPECT_STREQ(library.TileAt(0)->Name(), "a");
  EXPECT_STREQ(library.TileAt(39999)->Name(), "b");
  EXPECT_EQ(f.Current(), library.TileAt(0));
  // Every tile knows its file; the title and commands follow the history a few times, as for
  // any Open, not once a tile.
  for (const CTile* tile = library.TileAt(0); tile; tile = tile->next)
    ASSERT_EQ(f.frame.History().FilePath(tile), path);
  EXPECT_LT(refreshes, 100);
  // The Tile menu lists as many as it has commands for.
  EXPECT_EQ(TileItems(f.frame.TileMenu()).size(), 1001);
}

TEST(Open, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  FrameFixture f;
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.ifs");
  // Opening a named pipe for reading normally blocks until something opens it for writing, so a
  // plain open would freeze the frame.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ifs"));
  struct Case {
    QString path;
    const char* what;
  };
  // /dev/null reads as empty, and an empty regular file ends silently in the test above. The
  // message expected here shows that the kind of file is looked at, not just its contents.
  const Case cases[] = {
      {fifo, "a named pipe"}, {dir.filePath("folder.ifs"), "a folder"}, {"/dev/null", "a device"}};
  for (const Case& c : cases) {
    f.script.messages.clear();
    CTile* before = f.Current();
    // Should the open wait for a writer, one comes after a while, and the test goes on to fail
    // instead of hanging.
    std::mutex guard;
    std::condition_variable done;
    bool opened = false;
    std::thread writer([&] {
      std::unique_lock<std::mutex> lock(guard);
      // The predicate covers both a spurious wake-up and an open that finished before this thread
      // began to wait. In the normal case the thread ends here without touching the path.
      if (done.wait_for(lock, std::chrono::seconds(5), [&] { return opened; })) return;
      // O_NONBLOCK keeps the helper itself from hanging: opening a pipe for writing that has no
      // reader then fails at once. A failed open, as for the folder, needs nothing closed.
      const int fd = ::open(QFile::encodeName(c.path).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    f.frame.OpenFile(c.path);
    {
      std::lock_guard<std::mutex> lock(guard);
      // Set under the lock, so the change cannot fall between the writer's look at the flag and
      // its going to sleep, which would lose the notification.
      opened = true;
    }
    done.notify_all();
    // Joined before the assertions, because ASSERT_EQ returns from the test on failure: a thread
    // still joinable when destroyed ends the program, and this one refers to locals of the loop.
    writer.join();
    ASSERT_EQ(f.script.messages.size(), 1u) << c.what;
    EXPECT_EQ(
        f.script.messages[0],
        QString("Unable to open \"%1\": it is %2.").arg(QDir::toNativeSeparators(c.path), c.what));
    EXPECT_EQ(f.Current(), before) << c.what;
    EXPECT_EQ(f.frame.Library().Count(), 1) << c.what;
  }
}

// --- The document: the frame owns the tiles, the view's renderer is lent them ---

TEST(Document, TheRendererIsLentTheDocumentsTileAndTheFrameHearsEachChangeOnce) {
  FrameFixture f;
  CTileDocument& document = f.frame.Document();
  CTileRenderer& renderer = f.Renderer();
  // The renderer has no list of tiles of its own; it is given just the current one, which has to
  // be the document's object itself.
  EXPECT_EQ(renderer.tiles, nullptr);
  EXPECT_EQ(renderer.currentTile, document.Current());
  std::vector<DocumentChange> heard;
  QObject::connect(&f.frame.History(), &CTileHistory::documentChanged,
                   [&](const CDocumentEvent& event) { heard.push_back(event.change); });

  // Paste: one change; the first pasted tile is current, lent and drawn.
  f.frame.PasteText(
      QString::fromStdString(CatalogueTileText(2, 0, "a") + CatalogueTileText(4, 1, "b")));
  Settle(f.frame);
  EXPECT_EQ(heard, std::vector<DocumentChange>{DocumentChange::kLibrary});
  // The default tile and the two pasted ones. The paste makes the first of its tiles current, "a",
  // not the last, and both arrive with a single kLibrary event.
  ASSERT_EQ(document.Count(), 3);
  EXPECT_STREQ(document.Current()->Name(), "a");
  EXPECT_EQ(renderer.currentTile, document.Current());
  EXPECT_TRUE(renderer.imageReady);

  // The Tile menu chooses through the document.
  heard.clear();
  TileItems(f.frame.TileMenu())[2]->trigger();
  Settle(f.frame);
  EXPECT_EQ(heard, std::vector<DocumentChange>{DocumentChange::kCurrentTile});
  EXPECT_EQ(document.Current(), document.TileAt(2));
  EXPECT_EQ(renderer.currentTile, document.TileAt(2));

  // A setting chosen on the panel is the document's, and the renderer is lent it.
  heard.clear();
  // The panel's controls carry their id as a decimal string for an object name, which is how the
  // combo box is found.
  auto* quality = f.frame.Panel()->findChild<QComboBox*>(QString::number(IDC_QUALITY));
  ASSERT_NE(quality, nullptr);
  // Changing the index from code sends the same currentIndexChanged signal as a user's choice, so
  // this goes through the panel's own handling. The document and the renderer are checked at once,
  // without waiting for the render.
  quality->setCurrentIndex(4);
  EXPECT_EQ(document.Settings().quality, 4);
  EXPECT_EQ(renderer.quality, 4);
  auto* format = f.frame.Panel()->findChild<QComboBox*>(QString::number(IDC_SAVE_FORMAT));
  ASSERT_NE(format, nullptr);
  format->setCurrentIndex(SaveFormatPlace(kFormatFractint));
  EXPECT_EQ(document.ChosenSaveFormat(), kFormatFractint);
  EXPECT_EQ(renderer.saveFormat, kFormatFractint);
  EXPECT_EQ(heard,
            (std::vector<DocumentChange>{DocumentChange::kSettings, DocumentChange::kSettings}));

  // Undo of an edit made through the document: the restored tile is told once as restored.
  // (The quality's render ends first.)
  Settle(f.frame);
  // The edit below changes the tile directly, so no build may be reading it at that moment.
  ASSERT_TRUE(f.frame.View()->ReadyForEdit());
  CTile* tile = document.Current();
  const std::string before = TextOf(*tile, kFormatInternal);
  CIfsMap& map = *tile->maps;
  ASSERT_EQ(document.SetDigit(map, CVector2{map.digit.x + 1, map.digit.y}),
            TileChange::kDigitMoved);
  // Makes sure that the edit shows in the text; otherwise the comparison after Undo would prove
  // nothing.
  ASSERT_NE(TextOf(*tile, kFormatInternal), before);
  // Drops the event of the edit itself, so that what remains is what Undo reports.
  heard.clear();
  f.frame.OnCommand(57643);
  Settle(f.frame);
  EXPECT_EQ(heard, std::vector<DocumentChange>{DocumentChange::kRestored});
  // Uses the pointer taken before the edit: Undo puts the old contents back into the same tile, so
  // the pointer stays valid and the renderer still holds it.
  EXPECT_EQ(TextOf(*tile, kFormatInternal), before);
  EXPECT_EQ(renderer.currentTile, tile);
}
