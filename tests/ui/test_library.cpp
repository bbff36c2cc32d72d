// The tile library, the desktop's face of the document's: positions, wrapping, order, the Tile
// menu and the text of the current tile.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "core/Tile.h"
#include "document/TileDocument.h"
#include "formats/SaveFormats.h"
#include "render/TileRenderer.h"
#include "ui/TileLibrary.h"

namespace {

// Hands out a raw pointer that no test deletes: it goes to StartWith inside a unique_ptr or to
// Append as it is.
CTile* MakeTile(const char* name, int digits = 3, int index = 0) {
  auto* tile = new CTile;
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  tile->SetName(name);
  return tile;
}

// A document whose library is A, B, C (A current).
struct ThreeTiles {
  CTileDocument document;
  // Declared after the document it is built on, so it is constructed later and destroyed first.
  CTileLibrary library{document};
  CTile* a;
  CTile* b;
  CTile* c;
  ThreeTiles() {
    a = MakeTile("A");
    b = MakeTile("B", 2, 0);
    c = MakeTile("C", 4, 1);
    // The unique_ptr gives the tile away; the member a keeps only the address, for comparisons.
    document.StartWith(std::unique_ptr<CTile>(a));
    library.Append(b);
    library.Append(c);
    // Append makes the tile it adds current, so C would be current at this point; the tests start
    // from A.
    document.SelectTile(a);
  }
  void SetBoundaryMode(bool on) {
    // Settings are taken as a whole, changed and set back, so that only boundaryMode differs
    // afterwards.
    CRenderSettings settings = document.Settings();
    settings.boundaryMode = on;
    document.SetSettings(settings);
  }
};

// A document that starts as the desktop does: with the start-up tile.
struct StartUp {
  CTileDocument document;
  CTileLibrary library{document};
  StartUp() { document.StartWith(MakeStartupTile()); }
};

std::vector<std::string> Names(const CTileLibrary& library) {
  std::vector<std::string> names;
  // Counts up until TileAt gives null, so it depends on the null just past the last position.
  for (int i = 0; library.TileAt(i); ++i) names.push_back(library.TileAt(i)->Name());
  return names;
}

}  // namespace

TEST(TileLibrary, StartsWithTheDefaultTile) {
  StartUp s;
  CTileLibrary& library = s.library;
  EXPECT_EQ(library.Count(), 1);
  EXPECT_EQ(library.TileAt(0), s.document.Current());
  EXPECT_STREQ(library.TileAt(0)->Name(), "default");
  // With one tile, 1 is just past the end and -1 just before the start; both give null.
  EXPECT_EQ(library.TileAt(1), nullptr);
  EXPECT_EQ(library.TileAt(-1), nullptr);
}

TEST(TileLibrary, PositionsAndWrapping) {
  ThreeTiles t;
  EXPECT_EQ(t.library.TileAt(0), t.a);
  EXPECT_EQ(t.library.TileAt(2), t.c);
  EXPECT_EQ(t.library.TileAt(3), nullptr);
  EXPECT_EQ(t.library.IndexOf(t.c), 2);
  // A tile that is not in the library, null included, gets the count as its index: 3 here, one
  // past the last position 2.
  EXPECT_EQ(t.library.IndexOf(nullptr), 3);
  CTile stranger;
  EXPECT_EQ(t.library.IndexOf(&stranger), 3);
  // Neighbours wrap round: before A at position 0 comes C at 2, and after C comes A again.
  EXPECT_EQ(t.library.PreviousOf(t.a), t.c);
  EXPECT_EQ(t.library.PreviousOf(t.c), t.b);
  EXPECT_EQ(t.library.NextOf(t.c), t.a);
  EXPECT_EQ(t.library.NextOf(t.a), t.b);
}

TEST(TileLibrary, OneTileIsItsOwnNeighbour) {
  StartUp s;
  CTileLibrary& library = s.library;
  CTile* only = s.document.Current();
  // Wrapping with a count of one leads back to the same tile, not to null.
  EXPECT_EQ(library.PreviousOf(only), only);
  EXPECT_EQ(library.NextOf(only), only);
}

TEST(TileLibrary, AppendAddsAtTheEndAndMakesTheTileCurrent) {
  ThreeTiles t;
  CTile* d = MakeTile("D");
  t.library.Append(d);
  EXPECT_EQ(Names(t.library), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(t.document.Current(), d);
  // A tile that exists nowhere else yet: there is something to save.
  EXPECT_TRUE(t.document.History().IsModified());
}

TEST(TileLibrary, AppendIntoAnEmptyLibraryAndFreeAll) {
  StartUp s;
  CTileLibrary& library = s.library;
  // Starting with null leaves the library empty, so the Append below has no tile in front of it.
  s.document.StartWith(nullptr);
  EXPECT_EQ(library.Count(), 0);
  EXPECT_EQ(s.document.Current(), nullptr);
  EXPECT_FALSE(library.CurrentTileText().has_value());
  library.Append(MakeTile("only"));
  EXPECT_EQ(Names(library), std::vector<std::string>{"only"});
}

TEST(TileLibrary, TileMenuListsEveryTileWithExactnessChecks) {
  ThreeTiles t;
  // A tile without number system: never checked.
  CTile* plain = new CTile;
  // Initialised only, without CreateFromCatalogue, which is what leaves this tile without a number
  // system.
  plain->Init();
  plain->SetName("plain");
  t.library.Append(plain);

  QMenuBar bar;
  QMenu* file = bar.addMenu("&File");
  file->addAction("New...")->setData(57600);
  QMenu* tiles = bar.addMenu("&Tile");
  // A placeholder that the rebuild must take out: four tiles give four items, not five.
  tiles->addAction("Default")->setData(36000);
  bar.addMenu("&Help")->addAction("&About Quiltor...")->setData(57664);

  t.library.RebuildTileMenu(&bar);
  QList<QAction*> items = tiles->actions();
  // Asserted, because the loop below indexes the list up to 3.
  ASSERT_EQ(items.size(), 4);
  const char* names[] = {"A", "B", "C", "plain"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i]->text(), names[i]);
    // The item's data is a command number that encodes the position: C at position 2 carries
    // 36002.
    EXPECT_EQ(items[i]->data().toInt(), 36000 + i);
    EXPECT_EQ(items[i]->isChecked(), t.library.TileAt(i)->IsExact()) << i;
  }
  EXPECT_FALSE(items[3]->isChecked());
  EXPECT_TRUE(items[0]->isChecked());
  // The other menus are left alone; a second rebuild finds the menu again.
  EXPECT_EQ(file->actions().size(), 1);
  // Rebuilding replaces the items; if it only added them, there would be eight.
  t.library.RebuildTileMenu(&bar);
  EXPECT_EQ(tiles->actions().size(), 4);
}

TEST(TileLibrary, CurrentTileTextFollowsTheSaveFormat) {
  ThreeTiles t;
  t.document.SelectTile(t.b);
  for (SaveFormat format : kSaveFormats) {
    t.document.SetSaveFormat(format);
    EXPECT_EQ(t.library.CurrentTileText(), GetIfsText(*t.b, format)) << SaveFormatPlace(format);
  }
}

TEST(TileLibrary, BoundaryModeWithoutABoundaryWritesTheTileItself) {
  ThreeTiles t;
  t.SetBoundaryMode(true);
  // Boundary mode alone makes no boundary, so the text falls back to the tile.
  ASSERT_EQ(t.a->boundary, nullptr);
  EXPECT_EQ(t.library.CurrentTileText(), GetIfsText(*t.a, kFormatInternal));
}

TEST(TileLibrary, BoundaryModeWritesTheBoundaryWithTheTilesView) {
  ThreeTiles t;
  t.SetBoundaryMode(true);
  CTileRenderer renderer;
  // Building leaves the boundary in the tile itself, as the next check shows.
  ASSERT_NE(renderer.boundaryBuilder.Build(t.a, t.a->currentSet), nullptr);
  ASSERT_NE(t.a->boundary, nullptr);
  // Set after the boundary was built, so that the boundary can only have got these values from the
  // CurrentTileText call below.
  t.a->position = {3.5, 0.25, -0.5};
  std::optional<std::string> text = t.library.CurrentTileText();
  EXPECT_EQ(t.a->boundary->position.s, 3.5);
  EXPECT_EQ(t.a->boundary->position.x, 0.25);
  EXPECT_EQ(t.a->boundary->position.y, -0.5);
  EXPECT_EQ(text, GetIfsText(*t.a->boundary, kFormatInternal));
  // The boundary still exists here; the mode alone decides which of the two is written.
  t.SetBoundaryMode(false);
  EXPECT_EQ(t.library.CurrentTileText(), GetIfsText(*t.a, kFormatInternal));
}
