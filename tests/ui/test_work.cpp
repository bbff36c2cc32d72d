// Working all day: undo and redo, unsaved changes, the Build error box, paste, picture export,
// the dimension field, remembered settings and recent files, help.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolBar>
#include <cstring>
#include <functional>

#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "ui/HelpWindow.h"
#include "ui/NewTileDlg.h"
#include "ui/TileHistory.h"
#include "ui/TileProperties.h"
#include "ui_test_support.h"

namespace {

// Gives the empty string for a null tile as well as for a tile whose text cannot be made. The
// tests compare tiles through this text, so two tiles count as equal here when their internal
// format text is the same.
std::string TextOf(CTile* tile) {
  std::optional<std::string> text = tile ? GetIfsText(*tile, kFormatInternal) : std::nullopt;
  return text ? *text : std::string();
}

// The raster's pixels as they stand.
std::vector<uint32_t> Pixels(CMainFrame& frame) {
  // The pixels are copied out, so a picture taken before an undo can still be compared after the
  // next build has redrawn the raster. A raster without pixels gives an empty vector.
  const CRasterImage& raster = frame.View()->Raster();
  const uint32_t* p = raster.Pixels();
  return p ? std::vector<uint32_t>(p, p + static_cast<size_t>(raster.Width()) * raster.Height())
           : std::vector<uint32_t>();
}

// Reads control 1048, the same one TypeIntoEditBar writes to. The cast is unchecked, so the
// control has to be a QPlainTextEdit.
QString EditBar(CMainFrame& frame) {
  return static_cast<QPlainTextEdit*>(frame.Panel()->FindControl(1048))->toPlainText();
}

// Turns CR LF line ends into plain LF. The tile text is written with CR LF, while QPlainTextEdit
// hands its text back with LF alone, so without this no comparison with the edit bar could
// succeed.
QString Crlf(const std::string& text) {
  QString shown = QString::fromLatin1(text.c_str());
  shown.replace("\r\n", "\n");
  return shown;
}

// A marker with another digit than its map's that wins at its own pixel; -1 for none.
int MovingMarker(CTileRenderer& renderer) {
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    DigitMarker& m = renderer.markers[i];
    // A marker that shows the digit its map already has would change nothing when clicked, and
    // then there would be no undo step to test.
    if (!m.map || (m.digit.x == m.map->digit.x && m.digit.y == m.map->digit.y)) continue;
    // Markers can lie close together. This one is taken only if the renderer's own search from its
    // pixel finds it again, so that a click there picks this marker and not a neighbour.
    if (renderer.NearestMarker(m.column, m.row) == &m) return i;
  }
  return -1;
}

// An ASSERT in a helper leaves only the helper. If no marker is found the calling test goes on,
// and its own check that the text has changed then fails.
void ClickMarker(FrameFixture& f) {
  const int chosen = MovingMarker(f.Renderer());
  ASSERT_GE(chosen, 0);
  const DigitMarker& m = f.Renderer().markers[chosen];
  QTest::mouseClick(f.frame.View(), Qt::LeftButton, {}, QPoint(m.column, m.row));
}

// Another element in the first rotation row.
void ClickRotation(FrameFixture& f) {
  CTile* tile = f.Current();
  const int g = tile->numberSystem->elementCount;
  ASSERT_GE(g, 2);
  // The row is 168 pixels wide, shared by the g elements. With g = 4 a cell is 42 pixels, and
  // column 1 is clicked at x = 7 + 42 + 21 = 70, the middle of its cell.
  const int cell = 168 / g;
  // Picks a column other than the first map's present element, which is why at least two elements
  // are asserted above. Clicking the present element would leave the tile as it is.
  const int column = tile->maps->element == 0 ? 1 : 0;
  f.frame.Panel()->ShowPage(0);
  // The first row starts below the column headers.
  QTest::mouseClick(f.frame.Panel(), Qt::LeftButton, {},
                    QPoint(7 + cell * column + cell / 2, RotationRows::kTop + 8));
}

// Replaces everything before the first brace, the tile's name, and keeps the rest. The text
// therefore still reads as a tile but differs from the current one, and command 32782 builds the
// tile from it.
void EditAndBuild(FrameFixture& f) {
  std::string text = TextOf(f.Current());
  const size_t brace = text.find('{');
  TypeIntoEditBar(f.frame, Crlf("renamed" + text.substr(brace)));
  f.frame.OnCommand(32782);
}

// One way to change the current tile. The function must leave exactly one undo step behind, since
// the test undoes once and expects the starting state.
struct Change {
  const char* name;  // as the Undo item reads
  std::function<void(FrameFixture&)> make;
};

const Change kChanges[] = {
    {"Set Digit", ClickMarker},
    {"Set Rotation", ClickRotation},
    {"Divide", [](FrameFixture& f) { f.frame.Panel()->OnDivide(); }},
    {"Build", EditAndBuild},
};

}  // namespace

// Each change runs in a frame of its own, so the undo step under test is the first one there. The
// states before and after are recorded as text and as pixels. One undo must bring back the first
// pair and one redo the second, bit for bit.
TEST(Undo, EveryKindOfChangeIsUndoneAndRedoneExactly) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    FrameFixture f;
    const std::string before = TextOf(f.Current());
    const std::vector<uint32_t> pictureBefore = Pixels(f.frame);
    change.make(f);
    Settle(f.frame);
    // The edit bar shown from here on follows undo and redo by itself.
    f.frame.Panel()->ShowPage(2);
    // Brings the edit bar up to date once by hand. After this the test never refreshes it, so the
    // later comparisons show that undo and redo do so.
    f.frame.Panel()->RefreshEditBar();
    const std::string after = TextOf(f.Current());
    const std::vector<uint32_t> pictureAfter = Pixels(f.frame);
    // Were the change without effect, all the comparisons below would hold trivially, so the test
    // stops here instead.
    ASSERT_NE(after, before);
    EXPECT_TRUE(f.frame.isWindowModified());
    EXPECT_EQ(f.frame.Action(57643)->text(), QString("&Undo %1\tCtrl+Z").arg(change.name));

    // Undoing the only change returns to the unmodified state, so the window's modified mark has
    // to go as well, not just the tile's text.
    f.frame.OnCommand(57643);
    Settle(f.frame);
    EXPECT_EQ(TextOf(f.Current()), before);
    EXPECT_EQ(EditBar(f.frame), Crlf(before));
    EXPECT_EQ(Pixels(f.frame), pictureBefore);
    EXPECT_FALSE(f.frame.isWindowModified());
    EXPECT_EQ(f.frame.Action(57644)->text(), QString("&Redo %1\tCtrl+Y").arg(change.name));
    // Nothing said of the undone state stays (a click's "Digit (a, b): ..." text).
    EXPECT_EQ(f.frame.MessageText(), "Ready");

    f.frame.OnCommand(57644);
    Settle(f.frame);
    EXPECT_EQ(TextOf(f.Current()), after);
    EXPECT_EQ(EditBar(f.frame), Crlf(after));
    EXPECT_EQ(Pixels(f.frame), pictureAfter);
    EXPECT_EQ(f.frame.MessageText(), "Ready");
  }
}

TEST(Undo, EachTileKeepsItsOwnHistory) {
  FrameFixture f;
  f.frame.Panel()->OnDivide();
  Settle(f.frame);
  CTile* first = f.Current();
  const std::string divided = TextOf(first);
  // Accepts whatever dialog comes up. Without a script function RunDialog answers Rejected, and no
  // new tile would be made.
  f.script.dialog = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
  f.frame.OnCommand(57600);
  Settle(f.frame);
  ASSERT_NE(f.Current(), first);
  // The divide belongs to the first tile, so the freshly made current tile has nothing to undo.
  EXPECT_FALSE(f.frame.Action(57643)->isEnabled());
  // Command 36000 chooses the first tile of the library again. Its divide must still be there to
  // undo, even though another tile was current in between.
  f.frame.OnCommand(36000);
  Settle(f.frame);
  ASSERT_TRUE(f.frame.Action(57643)->isEnabled());
  f.frame.OnCommand(57643);
  Settle(f.frame);
  EXPECT_NE(TextOf(first), divided);
}

TEST(Undo, ASnapshotWritesTheSameTextAsItsTile) {
  // Tiles of several catalogue entries, one divided: the snapshot is the undo's whole memory.
  const int entries[][2] = {{3, 0}, {4, 4}, {5, 1}, {2, 2}};
  for (const auto& entry : entries) {
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(entry[0], entry[1]);
    tile.LocateSets();
    tile.Divide();
    tile.position.x = 0.123456789;
    std::unique_ptr<CTile> copy = SnapshotTile(tile);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(TextOf(copy.get()), TextOf(&tile)) << entry[0] << " " << entry[1];
    // The position is also compared directly as a double, so the check does not depend on how many
    // decimals the text carries.
    EXPECT_EQ(copy->position.x, tile.position.x);
  }
}

TEST(SavePrompt, AskedBeforeOpenAndCloseLoseAChange) {
  struct Row {
    bool open;  // else close the window
    int answer;
    bool goesOn;
  };
  // Each of the three answers is tried with both actions. Cancel must stop the action, while
  // Discard and Save let it go on.
  const Row rows[] = {{true, QMessageBox::Cancel, false},  {true, QMessageBox::Discard, true},
                      {false, QMessageBox::Cancel, false}, {false, QMessageBox::Discard, true},
                      {true, QMessageBox::Save, true},     {false, QMessageBox::Save, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.open << " " << row.answer);
    FrameFixture f;
    QTemporaryDir dir;
    f.frame.Panel()->OnDivide();
    Settle(f.frame);
    const std::string edited = TextOf(f.Current());
    f.script.saveChangesAnswer = row.answer;
    f.script.openName = WriteFile(dir, "other.ifs", CatalogueTileText(4, 0, "other"));
    // An empty saveName stands for a cancelled file dialog in the scripted prompts, so a name is
    // set even for the rows that never save.
    f.script.saveName = dir.filePath("saved.ifs");
    // Opening counts as done when the current tile is the one from the other file. Closing counts
    // as done when close() says the window accepted it.
    bool went;
    if (row.open) {
      f.frame.OnCommand(57601);
      Settle(f.frame);
      went = std::string(f.Current()->Name()) == "other";
    } else {
      went = f.frame.close();
    }
    EXPECT_EQ(f.script.saveChangesAsked, 1);
    EXPECT_EQ(went, row.goesOn);
    if (!row.goesOn) {
      EXPECT_EQ(TextOf(f.Current()), edited);
      EXPECT_TRUE(f.frame.isVisible());
    }
    if (row.answer == QMessageBox::Save) {
      // The file must hold the tile as it was edited, not the one opened afterwards. That is why
      // the text was taken before the action ran.
      EXPECT_EQ(ReadFile(f.script.saveName), edited);
    }
  }
}

TEST(SavePrompt, NotAskedWithoutChangesNorAfterSaving) {
  FrameFixture f;
  QTemporaryDir dir;
  f.script.openName = WriteFile(dir, "a.ifs", CatalogueTileText(3, 0, "a"));
  f.frame.OnCommand(57601);
  Settle(f.frame);
  // The tile the program starts with is no unsaved work, so opening a file over it asks nothing.
  EXPECT_EQ(f.script.saveChangesAsked, 0);
  // The [*] is Qt's place for the modified mark. windowTitle() returns it literally whether or not
  // the window is modified, so the mark itself is checked through isWindowModified().
  EXPECT_EQ(f.frame.windowTitle(), "a (a.ifs)[*] - Quiltor");
  f.frame.Panel()->OnDivide();
  Settle(f.frame);
  EXPECT_TRUE(f.frame.isWindowModified());
  f.script.saveName = dir.filePath("b.ifs");
  f.frame.OnCommand(57603);
  // Saving under another name clears the mark and puts the new file name in the title, but the
  // tile keeps its own name "a".
  EXPECT_FALSE(f.frame.isWindowModified());
  EXPECT_EQ(f.frame.windowTitle(), "a (b.ifs)[*] - Quiltor");
  EXPECT_TRUE(f.frame.close());
  EXPECT_EQ(f.script.saveChangesAsked, 0);
}

TEST(SavePrompt, PastedAndNewTilesAreUnsavedWork) {
  for (bool paste : {true, false}) {
    SCOPED_TRACE(paste);
    FrameFixture f;
    QTemporaryDir dir;
    EXPECT_FALSE(f.frame.isWindowModified());
    if (paste) {
      QApplication::clipboard()->setText(QString::fromLatin1(CatalogueTileText(4, 1, "p").c_str()));
      f.frame.OnCommand(57637);
    } else {
      f.script.dialog = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
      f.frame.OnFileNew();
    }
    Settle(f.frame);
    // The tile present at the start plus the added one. Neither way of adding may replace the
    // first tile.
    ASSERT_EQ(f.frame.Library().Count(), 2);
    EXPECT_TRUE(f.frame.isWindowModified());
    // Cancel keeps the window open, so the same frame can be closed a second time below with
    // another answer. The script's answer is read at each question, not once.
    f.script.saveChangesAnswer = QMessageBox::Cancel;
    EXPECT_FALSE(f.frame.close());
    EXPECT_EQ(f.script.saveChangesAsked, 1);
    // Saved, the added tile is in the file and closing asks no more.
    f.script.saveChangesAnswer = QMessageBox::Save;
    f.script.saveName = dir.filePath("all.ifs");
    EXPECT_TRUE(f.frame.close());
    EXPECT_EQ(ReadTiles(ReadFile(f.script.saveName)).size(), 2u);
  }
}

// Each row damages the tile's own text in one place and builds it. The message must name the
// reason and the line, the edit bar must select that line, and the tile must stay as it was.
TEST(BuildError, SaysWhereAndWhyAndKeepsTheTile) {
  struct Row {
    const char* find;
    const char* replace;
    // A value of 1 stands for an error about the text as a whole. For it only the reason is
    // checked, not a place or a selection.
    int line;  // of the text as the writer lays it out
    const char* why;
  };
  // Lines of a one-set tile: 1 header, 3 position, 8 sets current, 9 the set, 11 maps current,
  // 12.. the maps, then separator and info.
  const Row rows[] = {
      {"+m1(s0)", "+m7(s0)", 9, "set s0 uses map m7, which is not among the maps"},
      {"A=U*matrix(", "A=U*matrox(", 17, "expected the line of A (the expansion)"},
      {"info", "inf", 1, "no \"info\" section"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.find);
    FrameFixture f;
    const std::string before = TextOf(f.Current());
    std::string broken = before;
    // std::string::replace throws when given npos, so a text that lacks the wanted piece has to
    // stop the test here.
    ASSERT_NE(broken.find(row.find), std::string::npos);
    broken.replace(broken.find(row.find), std::strlen(row.find), row.replace);
    TypeIntoEditBar(f.frame, Crlf(broken));
    f.frame.OnCommand(32782);
    ASSERT_EQ(f.script.messages.size(), 1u);
    EXPECT_EQ(f.script.messages[0], "Error");
    const QString detail = f.script.details[0];
    EXPECT_TRUE(detail.contains(row.why)) << detail.toStdString();
    EXPECT_EQ(f.frame.MessageText(), detail);
    if (row.line > 1) {
      EXPECT_TRUE(detail.startsWith(QString("Reading stopped at line %1, column 1:").arg(row.line)))
          << detail.toStdString();
      // The selection is that line of the edit control.
      auto* edit = static_cast<QPlainTextEdit*>(f.frame.Panel()->FindControl(1048));
      EXPECT_EQ(edit->textCursor().blockNumber(), row.line - 1);
      EXPECT_TRUE(edit->textCursor().hasSelection());
    }
    // A text that does not read costs the tile nothing.
    EXPECT_EQ(TextOf(f.Current()), before);
  }
}

TEST(StatusBar, TheDimensionStaysWhileThePointerPassesTheButtons) {
  FrameFixture f;
  // This command makes the boundary whose dimension the status bar then shows. The tile has none
  // to ask before, hence the check for null that follows.
  f.frame.OnCommand(32804);
  Settle(f.frame);
  ASSERT_NE(f.Current()->boundary, nullptr);
  const QString dimension =
      QString::asprintf("dim=%.15f", f.Current()->boundary->BoundaryDimension());
  EXPECT_EQ(f.frame.DimensionText(), dimension);
  // Qt sends a status tip event as the pointer passes an action. Sending one for each toolbar
  // action plays the whole walk, and the dimension field must come through it unchanged.
  for (QToolBar* bar : {f.frame.FileToolBar(), f.frame.BuildToolBar()}) {
    for (QAction* a : bar->actions()) {
      QStatusTipEvent tip(a->statusTip());
      QCoreApplication::sendEvent(&f.frame, &tip);
    }
  }
  // An empty tip is what arrives when the pointer leaves a button. The message then falls back to
  // "Ready".
  QStatusTipEvent leave{QString()};
  QCoreApplication::sendEvent(&f.frame, &leave);
  EXPECT_EQ(f.frame.MessageText(), "Ready");
  EXPECT_EQ(f.frame.DimensionText(), dimension);
}

TEST(Paste, AppendsTheClipboardsTilesAndSelectsTheFirst) {
  FrameFixture f;
  // Two tiles in one clipboard text, divided by a blank line. Both must be appended in their order
  // behind the tile already there.
  QApplication::clipboard()->setText(QString::fromLatin1(
      (CatalogueTileText(4, 1, "p1") + "\r\n" + CatalogueTileText(2, 0, "p2")).c_str()));
  f.frame.OnCommand(57637);
  Settle(f.frame);
  CTileLibrary library = f.frame.Library();
  ASSERT_EQ(library.Count(), 3);
  EXPECT_STREQ(library.TileAt(0)->Name(), "default");
  EXPECT_STREQ(library.TileAt(1)->Name(), "p1");
  EXPECT_STREQ(library.TileAt(2)->Name(), "p2");
  // The first pasted tile becomes current, not the last one and not the tile that was current
  // before.
  EXPECT_EQ(f.Current(), library.TileAt(1));
  EXPECT_EQ(TextOf(f.Current()), CatalogueTileText(4, 1, "p1"));
  // Three tiles, then the separator and Properties.
  EXPECT_EQ(f.frame.TileMenu()->actions().size(), 5);

  // What Copy puts there comes back.
  f.frame.OnCommand(57634);
  f.frame.OnCommand(57637);
  Settle(f.frame);
  ASSERT_EQ(f.frame.Library().Count(), 4);
  EXPECT_EQ(TextOf(f.frame.Library().TileAt(3)), TextOf(library.TileAt(1)));

  // Text without a tile must leave the library as it is and say so. The count is therefore still
  // the four of the step before.
  QApplication::clipboard()->setText("no tile here");
  f.frame.OnCommand(57637);
  EXPECT_EQ(f.frame.Library().Count(), 4);
  ASSERT_FALSE(f.script.messages.empty());
  EXPECT_EQ(f.script.messages.back(), "No tile found on the Clipboard.");
}

TEST(Export, ThePictureEqualsTheCommandLineToolsPixelForPixel) {
  struct Row {
    bool markers;
    bool boundary;
    int depth;
    int bSlider;  // B x 100
  };
  // The two rows differ in all four settings, so an option lost on either side shows up in at
  // least one picture.
  const Row rows[] = {{true, false, 2, 30}, {false, true, 1, 50}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.markers << row.boundary);
    FrameFixture f;
    QTemporaryDir dir;
    // The settings are the document's: the frame lends them to the renderer.
    CRenderSettings settings = f.frame.Document().Settings();
    settings.colourDepth = row.depth;
    // The slider counts hundredths, so 30 gives 0.3. The command line below is given the product
    // of the same expression, so both sides start from the same number.
    settings.brightness = row.bSlider * 0.01;
    settings.quality = 1;
    settings.boundaryMode = row.boundary;
    f.frame.Document().SetSettings(settings);
    CTileRenderer& renderer = f.Renderer();
    const QString tilePath = WriteFile(dir, "tile.ifs", TextOf(f.Current()));
    const QString ours = dir.filePath("ours.png");
    // Width and height differ, so a picture with its sides swapped could not pass the size checks
    // below.
    ASSERT_TRUE(f.frame.ExportPicture(ours, 161, 97, row.markers));
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer cannot follow a process started from a threaded one; the export itself
    // has run under it above.
    GTEST_SKIP() << "the tool is not started under ThreadSanitizer";
#endif

    QStringList args = {"render",       tilePath,
                        "-o",           dir.filePath("cli.png"),
                        "--size",       "161x97",
                        "--quality",    "1",
                        "--depth",      QString::number(row.depth),
                        "--brightness", QString::number(row.bSlider * 0.01),
                        "--contrast",   QString::number(renderer.contrast)};
    if (row.boundary) args << "--boundary";
    if (!row.markers) args << "--no-markers";
    QProcess cli;
    cli.start(QUILTOR_CLI_PATH, args);
    // Waits without a time limit, since a render may take long on a slow machine. A tool that
    // cannot be started makes this return false.
    ASSERT_TRUE(cli.waitForFinished(-1));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    QImage mine(ours);
    QImage theirs(dir.filePath("cli.png"));
    ASSERT_EQ(mine.size(), QSize(161, 97));
    ASSERT_EQ(theirs.size(), QSize(161, 97));
    // Both pictures are brought to one pixel format first, because a PNG may load in different
    // formats and QImage's comparison would then not be about the colours alone.
    EXPECT_EQ(mine.convertToFormat(QImage::Format_RGB32),
              theirs.convertToFormat(QImage::Format_RGB32));
  }
}

TEST(Settings, SettingsAndRecentFilesSurviveARestart) {
  QTemporaryDir dir;
  const QString path = WriteFile(dir, "r.ifs", CatalogueTileText(3, 0, "r"));
  {
    // The braces end the first frame's life before the next one is made. What the second frame
    // knows can then only have come through the stored settings.
    FrameFixture f;
    auto* quality = static_cast<QComboBox*>(f.frame.Panel()->FindControl(1010));
    auto* depth = static_cast<QComboBox*>(f.frame.Panel()->FindControl(1009));
    auto* format = static_cast<QComboBox*>(f.frame.Panel()->FindControl(1054));
    quality->setCurrentIndex(4);
    depth->setCurrentIndex(3);
    format->setCurrentIndex(1);
    // OnFlat gives brightness 1.0 and contrast 0.0, both different from the start-up values 0.5
    // and 0.15, so the checks below cannot pass by default.
    f.frame.Panel()->OnFlat();
    f.frame.OpenFile(path);
    Settle(f.frame);
    f.frame.resize(500, 380);
    ASSERT_TRUE(f.frame.close());
  }
  FrameFixture again;
  const CTileRenderer& renderer = again.Renderer();
  EXPECT_EQ(renderer.quality, 4);
  EXPECT_EQ(renderer.colourDepth, 3);
  EXPECT_EQ(renderer.saveFormat, kFormatFractint);
  EXPECT_EQ(renderer.brightness, 1.0);
  EXPECT_EQ(renderer.contrast, 0.0);
  EXPECT_EQ(static_cast<QComboBox*>(again.frame.Panel()->FindControl(1010))->currentIndex(), 4);
  ASSERT_FALSE(again.frame.RecentFiles().isEmpty());
  EXPECT_EQ(again.frame.RecentFiles().front(), QFileInfo(path).absoluteFilePath());
  // The recent file opens from its menu item.
  again.frame.OnCommand(57616);
  Settle(again.frame);
  EXPECT_STREQ(again.Current()->Name(), "r");
}

// Holds only because the test main empties the settings before every test. Without that, values
// stored by the restart test above could show up here.
TEST(Settings, ATestStartsFromTheStartUpDefaults) {
  FrameFixture f;
  EXPECT_EQ(f.Renderer().quality, 2);
  EXPECT_EQ(f.Renderer().colourDepth, 1);
  EXPECT_EQ(f.Renderer().brightness, 0.5);
  EXPECT_EQ(f.Renderer().contrast, 0.15);
  EXPECT_EQ(f.Renderer().saveFormat, kFormatInternal);
  EXPECT_TRUE(f.frame.RecentFiles().isEmpty());
}

TEST(SaveAs, TheFormatIsChosenInTheDialogAndKeptInStepWithThePanel) {
  FrameFixture f;
  QTemporaryDir dir;
  f.script.saveName = dir.filePath("f.ifs");
  // The scripted prompt writes this filter back as if the user had switched to it. The filter the
  // dialog opened with is recorded before that, so both can be checked.
  f.script.chosenFilter = "Fractint IFS File (*.ifs)";
  f.frame.OnCommand(57603);
  ASSERT_EQ(f.script.offeredFilters.size(), 1u);
  EXPECT_EQ(f.script.offeredFilters[0], "Internal IFS File (*.ifs)");
  EXPECT_EQ(f.Renderer().saveFormat, kFormatFractint);
  EXPECT_EQ(static_cast<QComboBox*>(f.frame.Panel()->FindControl(1054))->currentText(), "Fractint");
  // The bytes on disk must be in the chosen format for this very save, not only from the next one
  // on.
  EXPECT_EQ(ReadFile(f.script.saveName), *GetIfsText(*f.Current(), kFormatFractint));
}

TEST(NewTile, ProposesANameNotYetInTheLibrary) {
  FrameFixture f;
  std::vector<std::string> proposed;
  f.script.dialog = [&](QDialog& d) {
    // The name is noted while the dialog is up, before anything is accepted. Accepting puts
    // "tile1" into the library, which is why the second dialog must propose "tile2".
    proposed.push_back(static_cast<CNewTileDlg&>(d).tileName);
    return static_cast<int>(QDialog::Accepted);
  };
  f.frame.OnCommand(57600);
  Settle(f.frame);
  f.frame.OnCommand(57600);
  Settle(f.frame);
  EXPECT_EQ(proposed, (std::vector<std::string>{"tile1", "tile2"}));
}

TEST(Help, ShowsTheShippedGuide) {
  FrameFixture f;
  f.frame.OnCommand(57670);
  auto* help = f.frame.findChild<CHelpWindow*>("help");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  const QString text = help->Browser()->toPlainText();
  for (const char* topic : {"Digit markers", "Boundary and dimension", "File formats",
                            "A first session", "Export Picture"})
    EXPECT_TRUE(text.contains(topic)) << topic;
}

TEST(Properties, TheTileMenuAndTheOptionsPageOpenTheWindowOfTheCurrentTile) {
  FrameFixture f;
  f.frame.OnCommand(32831);
  EXPECT_EQ(f.frame.findChildren<CTilePropertiesDlg*>().size(), 1);
  auto* button = qobject_cast<QPushButton*>(f.frame.Panel()->FindControl(1055));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Properties...");
  button->click();
  // Opened by the button, the window is a child of the panel. Opened by the command above, it was
  // found among the frame's children.
  EXPECT_EQ(f.frame.Panel()->findChildren<CTilePropertiesDlg*>().size(), 1);
}

TEST(Panel, EveryControlHasATooltipAndTheSlidersTellTheirValues) {
  FrameFixture f;
  CPropertyPanel* panel = f.frame.Panel();
  for (int id : {1053, 1010, 1009, 1004, 1005, 1006, 1007, 1008, 1048, 1054, 1055}) {
    ASSERT_NE(panel->FindControl(id), nullptr) << id;
    EXPECT_FALSE(panel->FindControl(id)->toolTip().isEmpty()) << id;
  }
  panel->OnFlat();
  EXPECT_EQ(panel->FindControl(1005)->toolTip(), "Brightness B = 1.00");
  EXPECT_EQ(panel->FindControl(1006)->toolTip(), "Contrast C = 0.000");
  static_cast<QSlider*>(panel->FindControl(1006))->setValue(29);
  // One slider step is 0.005 of contrast, so position 29 reads 0.145. The tooltip shows three
  // decimals for it, where the brightness shows two.
  EXPECT_EQ(panel->FindControl(1006)->toolTip(), "Contrast C = 0.145");
}

TEST(Panel, TheEditBarGrowsWithThePanel) {
  FrameFixture f;
  CPropertyPanel* panel = f.frame.Panel();
  QWidget* edit = panel->FindControl(1048);
  const QSize before = edit->size();
  panel->resize(panel->width() + 200, panel->height() + 100);
  // Larger by what the panel gained (to a pixel of rounding), and still inside it.
  EXPECT_GE(edit->width(), before.width() + 199);
  EXPECT_GE(edit->height(), before.height() + 99);
  // The lower right corner is turned into the panel's coordinates, so the check includes the edit
  // bar's own offset and not just its size.
  const QPoint corner = edit->mapTo(panel, QPoint(edit->width(), edit->height()));
  EXPECT_LE(corner.x(), panel->width());
  EXPECT_LE(corner.y(), panel->height());
}

TEST(Keys, TypingInTheEditBarIsNoCommand) {
  FrameFixture f;
  f.frame.OnCommand(1034);
  auto* edit = static_cast<QPlainTextEdit*>(f.frame.Panel()->FindControl(1048));
  f.frame.Panel()->activateWindow();
  // Key events go to the edit control with the focus on it, as in real typing. Moving to the end
  // first lets the result be compared as the old text plus the two characters.
  edit->setFocus();
  edit->moveCursor(QTextCursor::End);
  const double width = f.Current()->position.s;
  const QString before = edit->toPlainText();
  QTest::keyClick(edit, Qt::Key_Minus);
  QTest::keyClick(edit, Qt::Key_Plus);
  Settle(f.frame);
  EXPECT_EQ(edit->toPlainText(), before + "-+");
  // The tile's position would differ if either key had also been taken as a command that changes
  // the view.
  EXPECT_EQ(f.Current()->position.s, width);
}

TEST(CannotDraw, ATileWithoutAPictureSaysSoAndTheNextTileIsDrawn) {
  FrameFixture f;
  // A set with no pieces is empty: there is nothing to draw of it.
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(3, 0);
  tile->SetName("empty");
  // The empty set is linked in behind the first one and made current before Analyse and LocateSets
  // run, so both already work on the tile with two sets.
  auto* lonely = new CIfsSet();
  lonely->index = 1;
  lonely->next = tile->sets->next;
  tile->sets->next = lonely;
  tile->currentSet = lonely;
  tile->Analyse();
  tile->LocateSets();
  tile->position = f.Current()->position;
  // The library is handed a plain pointer, so the unique_ptr has to let go of the tile first.
  CTile* added = tile.release();
  f.frame.Library().Append(added);
  f.frame.OnCommand(36001);
  Settle(f.frame);
  ASSERT_EQ(f.Current(), added);
  EXPECT_TRUE(f.frame.View()->CannotDraw());
  EXPECT_EQ(f.frame.MessageText(), "This tile cannot be drawn.");
  // Every command keeps working once another tile is chosen.
  f.frame.OnCommand(36000);
  Settle(f.frame);
  EXPECT_FALSE(f.frame.View()->CannotDraw());
  EXPECT_TRUE(f.Renderer().imageReady);
  const double width = f.Current()->position.s;
  f.frame.OnCommand(32809);
  Settle(f.frame);
  // Doubling a double is exact, so plain equality can be asked for here.
  EXPECT_EQ(f.Current()->position.s, width * 2);
}

TEST(Panel, DocksBesideThePictureAndKeepsItsPlaceAcrossARestart) {
  {
    FrameFixture f;
    QDockWidget* dock = f.frame.PanelDock();
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(dock->isFloating());
    f.frame.addDockWidget(Qt::RightDockWidgetArea, dock);
    EXPECT_EQ(f.frame.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    // Docked, the pages still toggle.
    f.frame.OnCommand(1034);
    EXPECT_TRUE(f.frame.Panel()->IsPageShown(2));
    // The same command a second time hides the dock again, because its page was the one shown.
    // Command 1033 then brings the dock back with another page.
    f.frame.OnCommand(1034);
    EXPECT_FALSE(dock->isVisible());
    f.frame.OnCommand(1033);
    EXPECT_TRUE(dock->isVisible());
    // The dock's place is expected to outlive the window, so the frame has to close properly
    // before a second one is made.
    ASSERT_TRUE(f.frame.close());
  }
  FrameFixture again;
  EXPECT_FALSE(again.frame.PanelDock()->isFloating());
  EXPECT_EQ(again.frame.dockWidgetArea(again.frame.PanelDock()), Qt::RightDockWidgetArea);
}
