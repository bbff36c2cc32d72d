// The tile document: every edit owns its protocol and fails as a unit, each change is told once,
// undo and redo go through it, and a tile edited into having no boundary shows none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "document/TileChain.h"
#include "document/TileDocument.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "render/RasterImage.h"
#include "render/TilePicture.h"
#include "render/TileRenderer.h"

namespace {

std::string TextOf(CTile& tile) { return GetIfsText(tile, kFormatInternal).value_or(""); }

// A document of one tile, the twin dragon's entry (2 digits, entry 0), that records what it
// tells.
struct DocumentFixture {
  CTileDocument document;
  std::vector<CDocumentEvent> events;
  DocumentFixture() {
    document.New(2, 0, "dragon");
    document.Listen([this](const CDocumentEvent& event) { events.push_back(event); });
  }
  CTile& Tile() { return *document.Current(); }
  CIfsMap& SecondMap() { return *Tile().maps->next; }
};

int MapCount(const CTile& tile) {
  int n = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next) ++n;
  return n;
}

}  // namespace

TEST(TileDocument, AFailedEditLeavesTheTileAsItWasAndTellsNobody) {
  struct Case {
    const char* label;
    std::function<TileChange(DocumentFixture&)> edit;
    std::function<void(CIfsMap&)> prepare = nullptr;
  };
  const Case cases[] = {
      // A power past the number system's tables has no plane form for any digit.
      {"a digit of a map whose power has no plane form",
       [](DocumentFixture& f) {
         return f.document.SetDigit(f.SecondMap(), CVector2{1.0, 1.0});
       },
       [](CIfsMap& map) { map.power = kPowerCount; }},
      {"an element outside the group",
       [](DocumentFixture& f) {
         return f.document.SetElement(f.SecondMap(), f.Tile().numberSystem->elementCount);
       }},
      {"a negative element",
       [](DocumentFixture& f) { return f.document.SetElement(f.SecondMap(), -1); }},
      // The current map of two becomes two: three maps, more than the limit allows.
      {"Divide past the limit", [](DocumentFixture& f) { return f.document.Divide(2); }},
      {"a text that does not read",
       [](DocumentFixture& f) { return f.document.BuildFromText("dragon{\n  x  \n"); }},
      {"a text without maps", [](DocumentFixture& f) { return f.document.BuildFromText(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DocumentFixture f;
    if (c.prepare) c.prepare(f.SecondMap());
    const std::string before = TextOf(f.Tile());
    const CIfsMap second = f.SecondMap();
    EXPECT_EQ(c.edit(f), TileChange::kNone);
    EXPECT_EQ(f.SecondMap().digit.x, second.digit.x);
    EXPECT_EQ(f.SecondMap().digit.y, second.digit.y);
    EXPECT_EQ(TextOf(f.Tile()), before);
    // The map's plane form is the one it had, bit for bit.
    EXPECT_EQ(f.SecondMap().element, second.element);
    EXPECT_EQ(std::memcmp(&f.SecondMap().geometry, &second.geometry, sizeof second.geometry), 0);
    EXPECT_EQ(f.SecondMap().ratio, second.ratio);
    EXPECT_FALSE(f.document.History().CanUndo());
    EXPECT_TRUE(f.events.empty());
  }
}

TEST(TileDocument, EachEditIsToldOnceAndUndoAndRedoGoThroughTheDocument) {
  struct Case {
    const char* label;
    std::function<TileChange(DocumentFixture&)> edit;
    TileChange change;
    const char* step;
    int mapsAfter;
  };
  const Case cases[] = {
      {"Set Digit",
       [](DocumentFixture& f) {
         return f.document.SetDigit(f.SecondMap(), CVector2{1.0, 1.0});
       },
       TileChange::kDigitMoved, "Set Digit", 2},
      {"Set Rotation", [](DocumentFixture& f) { return f.document.SetElement(f.SecondMap(), 1); },
       TileChange::kMapChanged, "Set Rotation", 2},
      // The current map becomes one map per digit: 1 + 2.
      {"Divide", [](DocumentFixture& f) { return f.document.Divide(16); },
       TileChange::kMapsReplaced, "Divide", 3},
      {"Build",
       [](DocumentFixture& f) {
         CTile other;
         other.Init();
         other.CreateFromCatalogue(3, 0);
         return f.document.BuildFromText(TextOf(other));
       },
       TileChange::kMapsReplaced, "Build", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DocumentFixture f;
    const std::string before = TextOf(f.Tile());
    ASSERT_EQ(c.edit(f), c.change);
    const std::string after = TextOf(f.Tile());
    EXPECT_NE(after, before);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].change, DocumentChange::kTileEdited);
    EXPECT_EQ(f.events[0].edit, c.change);
    EXPECT_EQ(f.events[0].tile, &f.Tile());
    EXPECT_TRUE(f.Tile().boundaryDirty);
    EXPECT_EQ(f.document.History().UndoText(), c.step);
    EXPECT_EQ(MapCount(f.Tile()), c.mapsAfter);

    f.events.clear();
    ASSERT_TRUE(f.document.Undo());
    EXPECT_EQ(TextOf(f.Tile()), before);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].change, DocumentChange::kRestored);
    EXPECT_FALSE(f.document.History().CanUndo());
    EXPECT_EQ(f.document.History().RedoText(), c.step);

    ASSERT_TRUE(f.document.Redo());
    EXPECT_EQ(TextOf(f.Tile()), after);
    EXPECT_FALSE(f.document.History().CanRedo());
  }
}

TEST(TileDocument, DivideGivesTheCompositionsOfTheMapWithTheSetsMaps) {
  // The divided map m onto the one set of maps h becomes the maps m o h, in the order of the
  // set's edges: x -> M (H x + t_h) + t_m, composed here from the plane forms alone. Divide takes
  // the current map, DivideMap the one named (here the second, which is not current).
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "DivideMap of the second map" : "Divide of the current map");
    DocumentFixture f;
    CTile& tile = f.Tile();
    CIfsMap& divided = named ? f.SecondMap() : *tile.currentMap;
    if (named) {
      ASSERT_NE(&divided, tile.currentMap);
    }
    const CAffineMap2 m = divided.geometry;
    std::vector<CAffineMap2> expected;
    for (const CIfsEdge* e = tile.sets->edges; e; e = e->next) {
      const CAffineMap2& h = e->map->geometry;
      CAffineMap2 composed;
      composed.m.a = m.m.a * h.m.a + m.m.b * h.m.c;
      composed.m.b = m.m.a * h.m.b + m.m.b * h.m.d;
      composed.m.c = m.m.c * h.m.a + m.m.d * h.m.c;
      composed.m.d = m.m.c * h.m.b + m.m.d * h.m.d;
      composed.t.x = m.m.a * h.t.x + m.m.b * h.t.y + m.t.x;
      composed.t.y = m.m.c * h.t.x + m.m.d * h.t.y + m.t.y;
      expected.push_back(composed);
    }
    const std::string before = TextOf(tile);
    ASSERT_EQ(named ? f.document.DivideMap(divided) : f.document.Divide(),
              TileChange::kMapsReplaced);
    std::vector<CAffineMap2> found;
    for (const CIfsEdge* e = tile.sets->edges; e; e = e->next)
      if (e->map->power == 2) found.push_back(e->map->geometry);
    ASSERT_EQ(found.size(), expected.size());
    for (const CAffineMap2& want : expected) {
      bool met = false;
      for (const CAffineMap2& got : found) {
        met = met ||
              (std::fabs(got.m.a - want.m.a) < 1e-12 && std::fabs(got.m.b - want.m.b) < 1e-12 &&
               std::fabs(got.m.c - want.m.c) < 1e-12 && std::fabs(got.m.d - want.m.d) < 1e-12 &&
               std::fabs(got.t.x - want.t.x) < 1e-12 && std::fabs(got.t.y - want.t.y) < 1e-12);
      }
      EXPECT_TRUE(met) << want.t.x << ", " << want.t.y;
    }
    // Told once, and one step undoes it.
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].edit, TileChange::kMapsReplaced);
    ASSERT_TRUE(f.document.Undo());
    EXPECT_EQ(TextOf(tile), before);
  }
}

TEST(TileDocument, TheLibraryKeepsItsOrderAndTellsEachChangeOnce) {
  CTileDocument document;
  std::vector<CDocumentEvent> events;
  document.Listen([&](const CDocumentEvent& event) { events.push_back(event); });
  ASSERT_NE(document.New(2, 0, "a"), nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, DocumentChange::kLibrary);
  EXPECT_TRUE(document.History().IsModified());
  // An entry the catalogue does not have adds nothing.
  EXPECT_EQ(document.New(2, 100000, "none"), nullptr);
  EXPECT_EQ(document.Count(), 1);
  EXPECT_EQ(events.size(), 1u);

  CTile b;
  b.Init();
  b.CreateFromCatalogue(3, 0);
  b.SetName("b");
  CTile c;
  c.Init();
  c.CreateFromCatalogue(4, 0);
  c.SetName("c");
  events.clear();
  EXPECT_EQ(document.Paste(TextOf(b) + TextOf(c)), 2);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(document.Count(), 3);
  EXPECT_STREQ(document.TileAt(1)->Name(), "b");
  EXPECT_STREQ(document.TileAt(2)->Name(), "c");
  EXPECT_EQ(document.Current(), document.TileAt(1));
  EXPECT_EQ(document.Paste("no tile here"), 0);

  events.clear();
  const std::optional<std::string> saved = document.SaveAll("/tmp/library.ifs");
  ASSERT_TRUE(saved);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(document.History().IsModified());
  EXPECT_EQ(document.History().FilePath(document.TileAt(2)), "/tmp/library.ifs");

  // What Save wrote opens as the same library, in the same order.
  CTileDocument reopened;
  ASSERT_TRUE(reopened.Open(*saved, "/tmp/library.ifs"));
  ASSERT_EQ(reopened.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(TextOf(*reopened.TileAt(i)), TextOf(*document.TileAt(i))) << i;
  EXPECT_FALSE(reopened.History().IsModified());
  EXPECT_FALSE(reopened.Open("", "/tmp/empty.ifs"));
  EXPECT_EQ(reopened.Count(), 3);

  // Choosing another tile: one notification, and Undo works on that tile's own steps.
  events.clear();
  ASSERT_TRUE(document.SelectTile(document.TileAt(0)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, DocumentChange::kCurrentTile);
  EXPECT_FALSE(document.SelectTile(&b));
}

TEST(TileDocument, EachTileKeepsItsOwnUndoStepsAndTheSavedStateIsReachedAgain) {
  CTileDocument document;
  CTile* a = document.New(2, 0, "a");
  CTile* b = document.New(3, 0, "b");
  document.SaveAll("/tmp/x.ifs");
  ASSERT_EQ(document.SetDigit(*b->maps, CVector2{2.0, 0.0}), TileChange::kDigitMoved);
  EXPECT_TRUE(document.History().IsModified());
  ASSERT_TRUE(document.SelectTile(a));
  EXPECT_FALSE(document.History().CanUndo());
  ASSERT_TRUE(document.SelectTile(b));
  EXPECT_EQ(document.History().UndoText(), "Set Digit");
  ASSERT_TRUE(document.Undo());
  EXPECT_FALSE(document.History().IsModified());
  // A new step after undoing leaves the saved state behind for good.
  ASSERT_EQ(document.SetDigit(*b->maps, CVector2{0.0, 2.0}), TileChange::kDigitMoved);
  ASSERT_TRUE(document.Undo());
  EXPECT_FALSE(document.History().IsModified());
  ASSERT_TRUE(document.Redo());
  EXPECT_TRUE(document.History().IsModified());
}

TEST(TileDocument, AnEditThatLeavesNoBoundaryShowsNoneOfTheBoundaryBefore) {
  // The twin dragon's boundary has the dimension 2 log2(lambda), lambda^3 = lambda^2 + 2.
  double lambda = 1.7;
  for (int i = 0; i < 60; ++i)
    lambda = lambda -
             (lambda * lambda * lambda - lambda * lambda - 2) / (3 * lambda * lambda - 2 * lambda);
  const double dragon = 2.0 * std::log2(lambda);

  DocumentFixture f;
  CRenderSettings settings;
  settings.boundaryMode = true;
  settings.workerThreads = 1;
  CTileRenderer renderer;
  renderer.markers.enabled = false;
  ASSERT_TRUE(renderer.ResizeBuffers(120, 90));
  CBuildPassOutcome outcome = renderer.RunBuildPass(kBuildRelayout, &f.Tile(), settings);
  ASSERT_TRUE(outcome.boundaryBuilt);
  ASSERT_TRUE(outcome.hasDimension);
  EXPECT_NEAR(outcome.dimension, dragon, 1e-9);

  // With the digits 0 and (0, 1) the search finds no boundary for the maps.
  ASSERT_EQ(f.document.SetDigit(f.SecondMap(), CVector2{0.0, 1.0}), TileChange::kDigitMoved);
  outcome = renderer.RunBuildPass(kBuildMapsMoved, &f.Tile(), settings);
  EXPECT_FALSE(outcome.boundaryBuilt);
  EXPECT_TRUE(outcome.boundaryTried);
  EXPECT_FALSE(outcome.hasDimension && !*outcome.dimensionReason);
  EXPECT_EQ(f.Tile().boundary, nullptr);
  CRasterImage edited;
  ASSERT_TRUE(renderer.ComposeImage(edited));
  renderer.ReturnTile();

  // The picture is that of the same tile read afresh, which never had a boundary.
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(TextOf(f.Tile()));
  ASSERT_EQ(read.size(), 1u);
  read[0]->position = f.Tile().position;
  CRasterImage fresh;
  const CTilePicture picture = DrawTilePicture(*read[0], settings, 120, 90, false, fresh);
  ASSERT_EQ(picture.stop, PictureStop::kNone);
  EXPECT_FALSE(picture.outcome.boundaryBuilt);
  ASSERT_EQ(fresh.Width(), edited.Width());
  ASSERT_EQ(fresh.Height(), edited.Height());
  EXPECT_EQ(std::memcmp(fresh.Pixels(), edited.Pixels(),
                        static_cast<size_t>(fresh.Width()) * fresh.Height() * 4),
            0);
}

TEST(TileChain, NewOffersTheFirstTileNameNoTileHas) {
  struct Case {
    std::vector<const char*> names;
    const char* offered;
  };
  const Case cases[] = {
      {{}, "tile1"},
      {{"tile1"}, "tile2"},
      {{"tile2", "tile1"}, "tile3"},
      {{"tile1", "tile3"}, "tile2"},
      // Only tileN with N from 1 counts: not tile0, tile01, tile1x or a name that is longer.
      {{"tile0", "tile01", "tile1x", "tile12"}, "tile1"},
      {{"tile1", "default", "tile2"}, "tile3"},
  };
  for (const Case& c : cases) {
    CTileDocument document;
    for (const char* name : c.names) ASSERT_NE(document.New(2, 0, name), nullptr);
    EXPECT_EQ(FreeTileName(document.First()), c.offered) << c.names.size();
  }
}

TEST(TileDocument, StartWithMakesALibraryOfOneWithNothingToSave) {
  CTileDocument document;
  std::vector<CDocumentEvent> events;
  document.Listen([&](const CDocumentEvent& event) { events.push_back(event); });
  document.StartWith(MakeStartupTile());
  ASSERT_EQ(document.Count(), 1);
  CTile* start = document.Current();
  ASSERT_EQ(start, document.First());
  EXPECT_STREQ(start->Name(), "default");
  // The catalogue's first tile of three digits: |det E| = 3, one map per digit.
  ASSERT_NE(start->numberSystem, nullptr);
  const CMatrix2& e = start->numberSystem->expansion;
  EXPECT_EQ(std::lround(std::fabs(e.a * e.d - e.b * e.c)), 3);
  EXPECT_EQ(MapCount(*start), 3);
  // It exists in no file and was added by nobody: nothing to save, no file name.
  EXPECT_FALSE(document.History().IsModified());
  EXPECT_EQ(document.History().FilePath(start), "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, DocumentChange::kLibrary);
  EXPECT_EQ(events[0].tile, start);

  // Its edits are undone through the document, as any tile's.
  ASSERT_EQ(document.SetElement(*start->maps->next, start->maps->next->element == 0 ? 1 : 0),
            TileChange::kMapChanged);
  EXPECT_TRUE(document.History().IsModified());
  EXPECT_TRUE(document.Undo());
  EXPECT_FALSE(document.History().IsModified());

  // The only tile is handed out at its address; the library is then empty. A library of two
  // keeps its tiles.
  std::unique_ptr<CTile> taken = document.TakeOnlyTile();
  EXPECT_EQ(taken.get(), start);
  EXPECT_EQ(document.Count(), 0);
  EXPECT_EQ(document.Current(), nullptr);
  EXPECT_EQ(document.TakeOnlyTile(), nullptr);
  document.StartWith(std::move(taken));
  EXPECT_EQ(document.Current(), start);
  ASSERT_NE(document.New(2, 0, "second"), nullptr);
  EXPECT_EQ(document.TakeOnlyTile(), nullptr);
  EXPECT_EQ(document.Count(), 2);

  // A null tile leaves the library empty, and the old tile's history goes with it.
  events.clear();
  document.StartWith(nullptr);
  EXPECT_EQ(document.Count(), 0);
  EXPECT_EQ(document.Current(), nullptr);
  EXPECT_FALSE(document.History().CanRedo());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tile, nullptr);
}

TEST(TileDocument, AListenerThatStopsHearsNothingMoreAndTheOthersHearOn) {
  CTileDocument document;
  std::vector<std::string> heard;
  int second = -1;
  const int first = document.Listen([&](const CDocumentEvent&) { heard.push_back("first"); });
  // The second stops listening while it is told: it hears that change, and the third still
  // hears it after.
  second = document.Listen([&](const CDocumentEvent&) {
    heard.push_back("second");
    document.StopListening(second);
  });
  document.Listen([&](const CDocumentEvent&) { heard.push_back("third"); });
  ASSERT_NE(document.New(2, 0, "a"), nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "third"}));
  heard.clear();
  document.StopListening(first);
  // Keys outside the list are ignored.
  document.StopListening(-1);
  document.StopListening(99);
  ASSERT_NE(document.New(2, 0, "b"), nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"third"});
}
