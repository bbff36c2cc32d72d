// The census browser over a real census (quiltor-census 3 0 --window 5, made by the census itself)
// and over small databases written here: its classes, sorting, filters, thumbnails, paging, the
// tile a row opens, and what it says about files that are no census.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "document/TileChain.h"
#include "formats/SaveFormats.h"
#include "render/TileRenderer.h"
#include "ui/CensusBrowser.h"
#include "ui/MainFrame.h"
#include "ui/TileLibrary.h"
#include "ui/TileView.h"
#include "ui_test_support.h"

namespace {

// What the test reads from a census itself, with SQLite, to check the browser against.
struct StoredRow {
  std::string digits;
  // The optional fields keep a NULL in the database apart from a stored 0: "unknown" and "no" are
  // different answers, and the filters are tested on both.
  std::optional<double> dimension;
  std::optional<int> connected;
  std::optional<int> valid;
  std::optional<int> vertex;
  std::optional<int> edge;
  // Read from the column named neighbours, which is not the sum that Neighbours() returns. It is
  // compared with the signed count of the boundary builder's search; a row that is no tile can
  // hold -1 here.
  int searchCount = 0;
  // The number the browser shows and filters by: vertex plus edge neighbours, for example 4 + 6 =
  // 10. If either is unknown the sum is unknown too, and an empty optional compares unequal to any
  // number.
  std::optional<int> Neighbours() const {
    if (!vertex || !edge) return std::nullopt;
    return *vertex + *edge;
  }
};

// The type has to be asked first, since sqlite3_column_int turns a NULL into 0 and the difference
// would be lost.
std::optional<int> IntColumn(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(s, c);
}

// Returns the rows in whatever order SQLite delivers them, as the query has no ORDER BY; callers
// sort before they compare. A file that cannot be opened gives an empty vector, which the fixture
// treats as a failure.
std::vector<StoredRow> ReadStored(const std::string& path) {
  std::vector<StoredRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite normally hands back a handle even when opening fails, and it must be closed to free
    // it; closing a null handle does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT digits, dimension, connected, valid, vertex_neighbours, "
                     "edge_neighbours, neighbours FROM tiles",
                     -1, &s, nullptr);
  // If the statement could not be prepared, s stays null: the loop is skipped, finalizing null
  // does nothing, and the result is empty.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    StoredRow r;
    // SQLite owns this text and may free it at the next step, so it is copied into the string
    // here.
    r.digits = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) r.dimension = sqlite3_column_double(s, 1);
    r.connected = IntColumn(s, 2);
    r.valid = IntColumn(s, 3);
    r.vertex = IntColumn(s, 4);
    r.edge = IntColumn(s, 5);
    r.searchCount = sqlite3_column_int(s, 6);
    rows.push_back(r);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Runs SQL on a database of the test's own; false with SQLite's message on failure.
bool Exec(const std::string& path, const std::string& sql, std::string* error = nullptr) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  char* message = nullptr;
  // The SQL runs only if the file opened. When opening failed, message is still null and the text
  // comes from sqlite3_errmsg instead, which needs the handle that is closed further down.
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok && error) *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

// The tiles table of schema 2: that of schema 1 with lattice_index and measure added at the end.
// The tests insert rows without naming columns, so the order here decides which value goes where.
constexpr char kTilesV2[] =
    "CREATE TABLE tiles (digits TEXT PRIMARY KEY, class_size INTEGER NOT NULL, members TEXT NOT "
    "NULL, shard INTEGER NOT NULL, valid INTEGER, neighbours INTEGER NOT NULL, dimension REAL, "
    "boundary_sets INTEGER, dimension_certified TEXT, growth_polynomial TEXT, vertex_neighbours "
    "INTEGER, edge_neighbours INTEGER, connected INTEGER, lattice_index INTEGER, measure "
    "INTEGER);";
// Used with version 1 as a proper old census, and with version 2 to make a file whose columns do
// not match its version.
constexpr char kTilesV1[] =
    "CREATE TABLE tiles (digits TEXT PRIMARY KEY, class_size INTEGER NOT NULL, members TEXT NOT "
    "NULL, shard INTEGER NOT NULL, valid INTEGER, neighbours INTEGER NOT NULL, dimension REAL, "
    "boundary_sets INTEGER, dimension_certified TEXT, growth_polynomial TEXT, vertex_neighbours "
    "INTEGER, edge_neighbours INTEGER, connected INTEGER);";

// SQL for the two describing tables of a small census of 3 digits, entry 0. The version is pasted
// in as text, so a test can claim any number; callers append a tiles table and its rows, and may
// change single values afterwards. The shards table is left empty.
std::string CensusTable(const std::string& version) {
  return "CREATE TABLE census (key TEXT PRIMARY KEY, value TEXT);"
         "CREATE TABLE shards (shard INTEGER PRIMARY KEY, first INTEGER NOT NULL, stop INTEGER "
         "NOT NULL, classes INTEGER NOT NULL);"
         "INSERT INTO census VALUES ('version', '" +
         version +
         "'), ('n', '3'), ('index', '0'), ('expansion', '2,1,-1,1'), ('window', '9'), "
         "('certified', 'none'), ('shard_size', '1'), ('candidates', '1'), ('shards', '1');";
}

// The census of 3 digits, entry 0, window 5: made once by the census itself, where the suite's
// fixture has not made it already.
std::string CensusPath() {
  const std::string path = QUILTOR_CENSUS_DB;
  if (QFileInfo::exists(QString::fromStdString(path))) return path;
  // The process id keeps test programs that run at the same time from writing the same file. The
  // name differs from the final one only in its ending, so the rename stays within one directory
  // and others see either no census or a finished one.
  const std::string part = path + ".part." + std::to_string(getpid());
  QFile::remove(QString::fromStdString(part));
  QProcess census;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", QUILTOR_PYTHON_PATH);
  census.setProcessEnvironment(env);
  census.start(QUILTOR_PYTHON,
               {"-m", "quiltor.census", "3", "0", "--window", "5", "--db",
                QString::fromStdString(part), "--workers", "4", "--certified", "1,0,0", "--quiet"});
  // There is no time limit here, as a census may take long. waitForFinished also returns false
  // when the interpreter cannot be started, and a half-written file is removed in either case.
  if (!census.waitForFinished(-1) || census.exitCode() != 0) {
    QFile::remove(QString::fromStdString(part));
    return std::string();
  }
  // A failed rename is no loss if another process has put its census there in the meantime. An
  // empty string tells the fixture to skip its tests.
  return std::rename(part.c_str(), path.c_str()) == 0 || QFileInfo::exists(path.c_str()) ? path
                                                                                         : "";
}

// Delivers events until done() holds; fails after two minutes rather than hang the suite.
bool WaitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // The browser's results arrive while events are delivered, so simply sleeping would never make
    // done() true; the short sleep that follows keeps the loop from using a whole processor.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every row's digits in the model's order, read page by page as a scrolling view reads them.
std::vector<std::string> ModelDigits(CCensusModel& model) {
  std::vector<std::string> out;
  const int rows = model.rowCount();
  for (int first = 0; first < rows; first += CCensusModel::kPageRows) {
    // Both ends are inclusive, and the last page may be short: with pages of 100, 322 rows would
    // end with rows 300 to 321. A model without rows skips the loop and gives an empty list.
    const int last = std::min(rows, first + CCensusModel::kPageRows) - 1;
    // Tells the model which rows are in sight, so that it reads them; the digits are copied out
    // before the next page is asked for, because the model holds only a limited number of pages.
    model.SetVisibleRows(first, last);
    EXPECT_TRUE(WaitUntil([&] { return model.RowsLoaded(first, last); }));
    // A row that did not arrive becomes "?", so the list keeps its length and a failed comparison
    // shows the place.
    for (int i = first; i <= last; ++i) out.push_back(model.Row(i) ? model.Row(i)->digits : "?");
  }
  return out;
}

// SQLite's order of a nullable REAL, then of the digits' text as a tie-break.
bool ByDimension(const StoredRow& a, const StoredRow& b) {
  // Rows without a dimension come first, as NULL is the smallest value in SQLite's order. If a has
  // none and b has 1.2, this returns true; if both have none, the digits decide.
  if (a.dimension.has_value() != b.dimension.has_value()) return !a.dimension.has_value();
  if (a.dimension && *a.dimension != *b.dimension) return *a.dimension < *b.dimension;
  // Compared as text, not as numbers: "[[0,0],[0,-1]" sorts before "[[0,0],[0,1]" because the
  // minus sign has a lower character code than the digits. Digits are the table's primary key, so
  // no two rows tie here.
  return a.digits < b.digits;
}

std::vector<std::string> DigitsOf(const std::vector<StoredRow>& rows) {
  std::vector<std::string> out;
  for (const StoredRow& r : rows) out.push_back(r.digits);
  return out;
}

// Sorts as a user would, by clicking a column's header; a second click on the same column turns
// the order round.
void ClickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  // A click reaches only what is in view, so the column is scrolled into sight first. Its position
  // in the viewport has to be read after this, as scrolling changes it.
  table->horizontalScrollBar()->setValue(header->sectionPosition(column));
  // The middle of the section is used because its edges serve for resizing the column.
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The digits of the standard tile of 3 digits, entry 0, in the order of its maps, and its
// expansion: E = (2 1; -1 1), so v and w share a residue class of Z^2 / E Z^2 exactly when
// adj(E) (v - w) = (x - y, x + 2y) is divisible by 3 in both coordinates.
struct Entry30 {
  // Example: (1,0) and (0,-1) differ by (1,1), giving 0 and 3, so they share a class; (1,0) and
  // (0,1) differ by (1,-1), giving 2 and -1, so they do not. A negative multiple of 3 also leaves
  // remainder 0 in C++, so the sign of the difference does not matter.
  static bool SameClass(CCensusDigit v, CCensusDigit w) {
    const int x = v.x - w.x;
    const int y = v.y - w.y;
    return (x - y) % 3 == 0 && (x + 2 * y) % 3 == 0;
  }
  // quiltor-cli new 3 0 lists m0 (0,1), m1 (0,-1), m2 (0,0).
  static std::vector<CCensusDigit> MapOrder(const std::vector<CCensusDigit>& leader) {
    const CCensusDigit standard[] = {{0, 1}, {0, -1}, {0, 0}};
    std::vector<CCensusDigit> out;
    // Going through the standard digits in the outer loop gives the result their order, whatever
    // the order of the leader. A complete residue set yields one digit for each map; nothing is
    // reported for a class that is missing or occurs twice, so this helper expects a complete set.
    for (CCensusDigit s : standard) {
      for (CCensusDigit d : leader) {
        if (SameClass(d, s)) out.push_back(d);
      }
    }
    return out;
  }
};

// Callers check the image for null and print the error with it.
struct CliPicture {
  QImage image;
  std::string error;
};

// Draws a tile with the command-line tool, as a reference for what the browser and the view draw.
// The tile travels as text in the internal format; options are passed on as they are, so the
// caller must ask for the size it compares with.
CliPicture RenderWithCli(const QTemporaryDir& dir, CTile& tile, const QStringList& options) {
  CliPicture out;
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  if (!text) {
    out.error = "no text";
    return out;
  }
  const QString file = dir.filePath("tile.ifs");
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly)) {
    out.error = "cannot write";
    return out;
  }
  f.write(text->data(), static_cast<qint64>(text->size()));
  // Closing flushes the text to disk before the tool, a separate process, reads it.
  f.close();
  const QString png = dir.filePath("cli.png");
  // The file names are reused within one directory, so an old picture must go first: otherwise one
  // from an earlier call could pass for the new one.
  QFile::remove(png);
  QProcess cli;
  cli.start(QUILTOR_CLI_PATH, QStringList{"render", file, "-o", png} + options);
  if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
    out.error = cli.readAllStandardError().toStdString();
    return out;
  }
  // The same pixel format as ImageOf and the converted thumbnails, so that the images can be
  // compared with ==.
  out.image = QImage(png).convertToFormat(QImage::Format_RGB32);
  return out;
}

// What a double click delivers: press, release, then the double click and its release.
void DoubleClick(QWidget* w, QPoint at) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(at), w->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent runs the handler before it returns, so a caller can check the effect straight after
  // the click.
  QCoreApplication::sendEvent(w, &click);
  QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// A raster (stored bottom-up) as an image.
QImage ImageOf(const CRasterImage& raster) {
  QImage image(raster.Width(), raster.Height(), QImage::Format_RGB32);
  for (int y = 0; y < raster.Height(); ++y) {
    for (int x = 0; x < raster.Width(); ++x) {
      // Format_RGB32 expects 0xFF in the top byte, so only the raster's lower 24 bits are taken
      // over.
      image.setPixel(x, y, 0xFF000000u | (*raster.PixelAt(x, y) & 0xFFFFFFu));
    }
  }
  return image;
}

// Opens the real census in a browser and reads the same file independently into stored, which the
// tests filter and sort themselves to get the expected rows. A census that cannot be made skips
// the tests; one that was made but cannot be read fails them.
class CensusBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer cannot follow the processes these tests start (the census, the tool).
    GTEST_SKIP() << "the census and the tool are not started under ThreadSanitizer";
#endif
    path = CensusPath();
    if (path.empty()) GTEST_SKIP() << "the census could not be run (is the Python module built?)";
    stored = ReadStored(path);
    ASSERT_FALSE(stored.empty());
    browser = std::make_unique<CCensusBrowser>(QString::fromStdString(path), nullptr, 2);
    ASSERT_TRUE(browser->IsOpen()) << browser->Error().toStdString();
    browser->resize(1100, 600);
    browser->show();
    // Clicks, visible rows and thumbnails depend on a laid-out window that is really on screen, so
    // the tests start only once it is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
  }
  CCensusModel& Model() { return *browser->Model(); }
  // Gives -1 for a column the census does not have. Columns are looked up by meaning because their
  // positions depend on the schema version.
  int Column(CCensusColumn c) { return Model().ColumnOf(c); }

  std::string path;
  std::vector<StoredRow> stored;
  // Stays null when SetUp skips or fails early; GoogleTest then does not run the test body, so
  // Model() is not reached without a browser.
  std::unique_ptr<CCensusBrowser> browser;
};

}  // namespace

TEST_F(CensusBrowserTest, ShowsEveryClassOfTheCensus) {
  // 1 600 candidates of 3/0 in [-5, 5]^2 fall into 322 classes.
  EXPECT_EQ(Model().rowCount(), 322);
  // The model's rows are those that pass the filters, the total counts all classes; with no filter
  // set, the two agree.
  EXPECT_EQ(Model().TotalClasses(), 322);
  EXPECT_EQ(stored.size(), 322u);
  EXPECT_TRUE(browser->StatusText().startsWith("322 of 322 classes"))
      << browser->StatusText().toStdString();
  // Schema 2 has the lattice index and the measure: a primitive digit set tiles with measure 1.
  ASSERT_GE(Column(CCensusColumn::kLatticeIndex), 0);
  ASSERT_GE(Column(CCensusColumn::kMeasure), 0);
  // The rows come in the order of their digits, as the database's key sorts them.
  std::vector<std::string> expected = DigitsOf(stored);
  // Comparing strings byte by byte matches SQLite's default BINARY collation for text.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ModelDigits(Model()), expected);
  const QModelIndex first = Model().index(0, Column(CCensusColumn::kDigits));
  std::vector<CCensusDigit> leader;
  ASSERT_TRUE(ParseCensusDigits(expected[0], leader));
  QStringList shown;
  // The cell shows pairs, not the stored text: "[[0,0],[1,0]]" appears as "(0,0) (1,0)".
  for (const CCensusDigit& d : leader) shown << QString("(%1,%2)").arg(d.x).arg(d.y);
  EXPECT_EQ(Model().data(first).toString(), shown.join(' '));
}

TEST_F(CensusBrowserTest, SortsByDimensionBothWays) {
  std::vector<StoredRow> ascending = stored;
  std::sort(ascending.begin(), ascending.end(), ByDimension);
  ClickHeader(browser->Table(), Column(CCensusColumn::kDimension));
  EXPECT_EQ(Model().Sort().column, CCensusColumn::kDimension);
  EXPECT_EQ(ModelDigits(Model()), DigitsOf(ascending));
  // Every shown dimension is the stored one, in non-decreasing order.
  const QModelIndex top = Model().index(0, Column(CCensusColumn::kDimension));
  EXPECT_NEAR(Model().data(top).toString().toDouble(), *ascending[0].dimension, 1e-12);

  ClickHeader(browser->Table(), Column(CCensusColumn::kDimension));
  EXPECT_TRUE(Model().Sort().descending);
  std::vector<std::string> descending = DigitsOf(ascending);
  // The whole list is reversed, so rows of equal dimension must also come in descending order of
  // their digits, and rows without a dimension last.
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(ModelDigits(Model()), descending);
}

TEST_F(CensusBrowserTest, FiltersKeepTheRowsThatPassThem) {
  struct Case {
    const char* what;
    int valid;       // index of the combo: 0 any, 1 yes, 2 no, 3 unknown
    int connected;   // likewise
    int neighbours;  // -1 any
    // An empty text means no limit on that side; a limit itself belongs to the range.
    const char* from;
    const char* to;
    // States the filter again as a condition on the stored row. Comparing an empty optional with 0
    // or 1 gives false, so a row with an unknown value must pass neither "yes" nor "no".
    std::function<bool(const StoredRow&)> keeps;
  };
  const Case cases[] = {
      {"connected with 6 neighbours", 0, 1, 6, "", "",
       [](const StoredRow& r) { return r.connected == 1 && r.Neighbours() == 6; }},
      {"not connected", 0, 2, -1, "", "", [](const StoredRow& r) { return r.connected == 0; }},
      {"valid, 10 neighbours", 1, 0, 10, "", "",
       [](const StoredRow& r) { return r.valid == 1 && r.Neighbours() == 10; }},
      {"no tiles", 2, 0, -1, "", "", [](const StoredRow& r) { return r.valid == 0; }},
      {"dimension from 1.2 to 1.5", 0, 0, -1, "1.2", "1.5",
       [](const StoredRow& r) {
         // A row without a dimension fails any dimension limit; testing for the value first also
         // guards the reads after it.
         return r.dimension && *r.dimension >= 1.2 && *r.dimension <= 1.5;
       }},
      {"connected, below 1.3", 0, 1, -1, "", "1.3",
       [](const StoredRow& r) { return r.connected == 1 && r.dimension && *r.dimension <= 1.3; }},
      {"unknown connectedness", 0, 3, -1, "", "",
       [](const StoredRow& r) { return !r.connected.has_value(); }},
  };
  // Sorted once before the loop: changing a filter must keep the chosen order, which each case
  // checks against ByDimension.
  ClickHeader(browser->Table(), Column(CCensusColumn::kDimension));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets all five filters, because the browser is shared and keeps what the case
    // before left in them.
    browser->ValidFilter()->setCurrentIndex(c.valid);
    browser->ConnectedFilter()->setCurrentIndex(c.connected);
    browser->NeighboursFilter()->setValue(c.neighbours);
    browser->MinDimensionFilter()->setText(c.from);
    // setText alone does not count as finished input in Qt; the Return key does, as it would for a
    // user.
    QTest::keyClick(browser->MinDimensionFilter(), Qt::Key_Return);
    browser->MaxDimensionFilter()->setText(c.to);
    QTest::keyClick(browser->MaxDimensionFilter(), Qt::Key_Return);
    std::vector<StoredRow> kept;
    for (const StoredRow& r : stored) {
      if (c.keeps(r)) kept.push_back(r);
    }
    std::sort(kept.begin(), kept.end(), ByDimension);
    EXPECT_EQ(Model().rowCount(), static_cast<int>(kept.size()));
    EXPECT_EQ(ModelDigits(Model()), DigitsOf(kept));
    EXPECT_TRUE(browser->StatusText().startsWith(QString("%1 of 322").arg(kept.size())));
  }
  // The census of 3/0 in [-5, 5]^2 has terdragon-like tiles: connected, six edge neighbours.
  browser->ValidFilter()->setCurrentIndex(0);
  browser->ConnectedFilter()->setCurrentIndex(1);
  browser->NeighboursFilter()->setValue(6);
  browser->MinDimensionFilter()->clear();
  QTest::keyClick(browser->MinDimensionFilter(), Qt::Key_Return);
  browser->MaxDimensionFilter()->clear();
  QTest::keyClick(browser->MaxDimensionFilter(), Qt::Key_Return);
  EXPECT_GT(Model().rowCount(), 0);
}

TEST_F(CensusBrowserTest, ADoubleClickOpensTheRowsTileAsTheToolDrawsIt) {
  std::vector<CCensusTile> opened;
  browser->onOpen = [&](const CCensusTile& t) { opened.push_back(t); };
  ClickHeader(browser->Table(), Column(CCensusColumn::kDimension));
  browser->ConnectedFilter()->setCurrentIndex(1);
  browser->NeighboursFilter()->setValue(6);
  std::vector<StoredRow> kept;
  for (const StoredRow& r : stored) {
    if (r.connected == 1 && r.Neighbours() == 6) kept.push_back(r);
  }
  std::sort(kept.begin(), kept.end(), ByDimension);
  ASSERT_EQ(Model().rowCount(), static_cast<int>(kept.size()));
  ASSERT_GE(kept.size(), 2u);
  // The rows are read after the filter changes, and a row can be opened only when its digits are
  // there.
  ASSERT_TRUE(WaitUntil([&] { return Model().RowsLoaded(0, 1); }));

  QTableView* table = browser->Table();
  const QModelIndex first = Model().index(0, Column(CCensusColumn::kDigits));
  DoubleClick(table->viewport(), table->visualRect(first).center());
  // The helper also sends an ordinary click before the double click; exactly one opening shows
  // that the single click opened nothing.
  ASSERT_EQ(opened.size(), 1u);
  // Enter on the next row opens that one.
  table->setCurrentIndex(Model().index(1, Column(CCensusColumn::kDigits)));
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 2u);

  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(kept[k].digits);
    const CCensusTile& t = opened[k];
    EXPECT_EQ(t.n, 3);
    EXPECT_EQ(t.index, 0);
    EXPECT_EQ(t.leader, kept[k].digits);
    std::vector<CCensusDigit> leader;
    ASSERT_TRUE(ParseCensusDigits(kept[k].digits, leader));
    // The tile carries its digits twice: leader is the text as stored, digits the same pairs in
    // the order of the entry's maps.
    EXPECT_EQ(t.digits, Entry30::MapOrder(leader));

    std::string why;
    std::unique_ptr<CTile> tile = MakeCensusTile(t, &why);
    ASSERT_TRUE(tile) << why;
    std::vector<CCensusDigit> maps;
    for (const CIfsMap* m = tile->maps; m; m = m->next) {
      // The maps keep digits as floating-point numbers; they are whole here, so the conversion
      // loses nothing.
      maps.push_back({static_cast<int>(m->digit.x), static_cast<int>(m->digit.y)});
    }
    EXPECT_EQ(maps, t.digits);
    // It is the tile the census analysed: the same count and boundary dimension.
    CBoundaryBuilder builder;
    EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), kept[k].searchCount);
    ASSERT_TRUE(builder.Build(tile.get(), tile->currentSet) && tile->boundary);
    EXPECT_NEAR(tile->boundary->BoundaryDimension(), *kept[k].dimension, 1e-12);
  }

  // Into a library, made current and drawn by a view, as the frame does with it.
  std::string why;
  std::unique_ptr<CTile> tile = MakeCensusTile(opened[0], &why);
  ASSERT_TRUE(tile) << why;
  CTileView view;
  view.resize(240, 180);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Showing the view starts a build for its start-up tile; it has to end before the renderer's
  // tiles are changed.
  view.WaitForBuild();
  CTileRenderer& renderer = view.Renderer();
  // The smart pointer gives up the tile because it now becomes part of the renderer's chain; a
  // null next marks it as the chain's last.
  CTile* added = tile.release();
  added->next = nullptr;
  ChainAppend(renderer.tiles, added);
  renderer.currentTile = added;
  renderer.markers.Clear();
  view.RequestBuild(BuildRequest::kRelayout);
  view.WaitForBuild();
  QCoreApplication::processEvents();
  EXPECT_EQ(ChainIndexOf(renderer.tiles, added), 1);
  const QImage drawn = ImageOf(view.Raster());
  // The size is checked on its own first, since a wrong size would otherwise look like a wrong
  // drawing. It has to match the size given to the tool below.
  ASSERT_EQ(drawn.size(), QSize(240, 180));
  QTemporaryDir dir;
  const CliPicture cli = RenderWithCli(dir, *added, {"--size", "240x180"});
  ASSERT_FALSE(cli.image.isNull()) << cli.error;
  EXPECT_EQ(drawn, cli.image);
}

TEST_F(CensusBrowserTest, ThumbnailsAreTheEnginesPicturesOfTheVisibleRows) {
  QTableView* table = browser->Table();
  const int last = table->rowAt(table->viewport()->height() - 1);
  // rowAt gives -1 when the rows end above the bottom of the view; then all of them are in sight.
  // Otherwise the index becomes a count: a last row of 7 means 8 rows.
  const int shown = last < 0 ? Model().rowCount() : last + 1;
  ASSERT_GT(shown, 2);
  // A failed thumbnail also ends the wait, so the failure is reported below at once rather than as
  // a timeout.
  ASSERT_TRUE(WaitUntil([&] {
    for (int row = 0; row < shown; ++row) {
      if (Model().Thumbnail(row).isNull() && !Model().ThumbnailFailed(row)) return false;
    }
    return true;
  }));
  QTemporaryDir dir;
  for (int row : {0, shown - 1}) {
    SCOPED_TRACE(row);
    ASSERT_FALSE(Model().ThumbnailFailed(row));
    const QImage thumbnail = Model().Thumbnail(row).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(thumbnail.size(),
              QSize(CCensusModel::kThumbnailWidth, CCensusModel::kThumbnailHeight));
    const std::optional<CCensusTile> t = Model().TileOf(row);
    ASSERT_TRUE(t);
    std::unique_ptr<CTile> tile = MakeCensusTile(*t);
    ASSERT_TRUE(tile);
    // Cut from the picture the tool draws three times as large.
    const CliPicture cli = RenderWithCli(dir, *tile, {"--size", "240x180", "--no-markers"});
    ASSERT_FALSE(cli.image.isNull()) << cli.error;
    EXPECT_EQ(thumbnail, CensusThumbnail(cli.image, 80, 60));
    // The tile fills it: something is drawn near every side.
    int minX = 80, maxX = -1, minY = 60, maxY = -1;
    // Finds the box around all pixels that are not black. For an empty picture the starting values
    // remain, and -1 - 80 is far below the limit tested afterwards.
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 80; ++x) {
        if (thumbnail.pixel(x, y) & 0xFFFFFFu) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
    }
    // Three quarters of 80 is 60 and of 60 is 45. One direction is enough, because a long, thin
    // tile cannot fill both.
    EXPECT_TRUE(maxX - minX >= 60 || maxY - minY >= 45)
        << minX << " " << maxX << " " << minY << " " << maxY;
  }
  // Scrolled to the end, the rows in sight there get theirs.
  table->scrollToBottom();
  const int end = Model().rowCount() - 1;
  EXPECT_TRUE(WaitUntil([&] { return !Model().Thumbnail(end).isNull(); }));
}

TEST_F(CensusBrowserTest, NeverWritesTheDatabase) {
  QTemporaryDir dir;
  const QString copy = dir.filePath("census.sqlite");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(path), copy));
  // With write permission removed, a browser that insisted on opening the file for writing would
  // normally fail here.
  ASSERT_EQ(chmod(copy.toLocal8Bit().constData(), 0444), 0);
  QFile before(copy);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  before.close();
  {
    // The inner scope destroys the browser before the file is read again, so anything written on
    // closing would be noticed too.
    CCensusBrowser other(copy, nullptr, 1);
    ASSERT_TRUE(other.IsOpen()) << other.Error().toStdString();
    other.show();
    ClickHeader(other.Table(), other.Model()->ColumnOf(CCensusColumn::kDimension));
    other.ConnectedFilter()->setCurrentIndex(1);
    other.Table()->scrollToBottom();
    ASSERT_TRUE(
        WaitUntil([&] { return other.Model()->RowsLoaded(0, other.Model()->rowCount() - 1); }));
  }
  QFile after(copy);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes);
  // The directory must hold the database alone: SQLite's journal or write-ahead files beside it
  // would be a sign of writing.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"census.sqlite"});
}

TEST(CensusBrowser, ScrollsALargeCensusWithoutReadingItAll) {
  QTemporaryDir dir;
  const std::string db = dir.filePath("large.sqlite").toStdString();
  // 20 000 classes whose digits sort as their numbers do, dimensions descending.
  std::string sql = CensusTable("2") + kTilesV2 + "BEGIN;";
  constexpr int kRows = 20000;
  // The dimension falls from 2.000000 at k = 0 to 1.800010 at k = 19999. Six decimals keep steps
  // of 0.00001 distinct, so no ties arise. All inserts share one transaction, as committing each
  // on its own would be very slow.
  for (int k = 0; k < kRows; ++k) {
    char row[256];
    std::snprintf(row, sizeof row,
                  "INSERT INTO tiles VALUES ('[[0,0],[1,%05d],[2,0]]', 1, '[]', 0, 1, 20, %.6f, "
                  "3, NULL, NULL, 0, 6, 1, 1, 1);",
                  k, 2.0 - k * 1e-5);
    sql += row;
  }
  sql += "COMMIT;";
  std::string error;
  ASSERT_TRUE(Exec(db, sql, &error)) << error;

  CCensusBrowser browser(QString::fromStdString(db), nullptr, 1);
  ASSERT_TRUE(browser.IsOpen()) << browser.Error().toStdString();
  browser.resize(900, 500);
  browser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  CCensusModel& model = *browser.Model();
  EXPECT_EQ(model.rowCount(), kRows);
  ClickHeader(browser.Table(), model.ColumnOf(CCensusColumn::kDimension));
  browser.Table()->scrollToBottom();
  ASSERT_TRUE(WaitUntil([&] { return model.RowsLoaded(kRows - 3, kRows - 1); }));
  // Ascending dimension puts the first-inserted class last.
  EXPECT_EQ(model.Row(kRows - 1)->digits, "[[0,0],[1,00000],[2,0]]");
  EXPECT_EQ(model.Row(kRows - 2)->digits, "[[0,0],[1,00001],[2,0]]");
  // PagesHeld alone would not notice a model that read all the way down and dropped pages as it
  // went; the count of rows read does.
  EXPECT_LT(model.RowsRead(), 8 * CCensusModel::kPageRows);
  EXPECT_LE(model.PagesHeld(), CCensusModel::kMaxPages);
  // Back at the top the first rows are read again; the ones in between never were.
  browser.Table()->scrollToTop();
  ASSERT_TRUE(WaitUntil([&] { return model.RowsLoaded(0, 2); }));
  EXPECT_EQ(model.Row(0)->digits, "[[0,0],[1,19999],[2,0]]");
  // The limit is the same as before, so it covers the way down and the way back together.
  EXPECT_LT(model.RowsRead(), 8 * CCensusModel::kPageRows);
}

TEST(CensusBrowser, SearchesThePolynomialAndReadsSchemaOne) {
  QTemporaryDir dir;
  const std::string db = dir.filePath("v1.sqlite").toStdString();
  std::string error;
  // The first two rows differ in neighbours and polynomial; the third is no tile, and its
  // remaining values are NULL. Each row has 13 values, matching the columns of schema 1.
  ASSERT_TRUE(Exec(db,
                   CensusTable("1") + kTilesV1 +
                       "INSERT INTO tiles VALUES ('[[0,0],[0,1],[1,0]]', 1, '[]', 0, 1, 15, 1.26, "
                       "3, NULL, 'rho^3 - rho - 1', 0, 6, 1);"
                       "INSERT INTO tiles VALUES ('[[0,0],[0,-1],[1,0]]', 1, '[]', 0, 1, 28, 1.5, "
                       "3, NULL, 'rho^5 - 2*rho^4 - 9', 4, 6, 1);"
                       "INSERT INTO tiles VALUES ('[[0,0],[0,2],[1,0]]', 1, '[]', 0, 0, -1, NULL, "
                       "NULL, NULL, NULL, NULL, NULL, NULL);",
                   &error))
      << error;
  CCensusBrowser browser(QString::fromStdString(db), nullptr, 1);
  ASSERT_TRUE(browser.IsOpen()) << browser.Error().toStdString();
  CCensusModel& model = *browser.Model();
  EXPECT_EQ(model.rowCount(), 3);
  // Schema 1 knows no lattice index or measure.
  EXPECT_EQ(model.ColumnOf(CCensusColumn::kLatticeIndex), -1);
  EXPECT_EQ(model.ColumnOf(CCensusColumn::kMeasure), -1);
  struct Case {
    const char* search;
    std::vector<std::string> rows;
  };
  // The expected rows come in the order of their digits. "RHO^" finds both polynomials, so case is
  // ignored; the row without a polynomial appears only when the search is empty.
  const Case cases[] = {
      {"rho - 1", {"[[0,0],[0,1],[1,0]]"}},
      {"rho^4-9", {"[[0,0],[0,-1],[1,0]]"}},  // blanks are ignored on both sides
      {"RHO^", {"[[0,0],[0,-1],[1,0]]", "[[0,0],[0,1],[1,0]]"}},
      {"%", {}},  // no wildcard: the text itself
      {"", {"[[0,0],[0,-1],[1,0]]", "[[0,0],[0,1],[1,0]]", "[[0,0],[0,2],[1,0]]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    browser.PolynomialFilter()->setText(c.search);
    QTest::keyClick(browser.PolynomialFilter(), Qt::Key_Return);
    EXPECT_EQ(ModelDigits(model), c.rows);
  }
  // A class without values shows empty cells, and "no" where it is no tile.
  browser.PolynomialFilter()->clear();
  QTest::keyClick(browser.PolynomialFilter(), Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return model.RowsLoaded(0, 2); }));
  EXPECT_EQ(model.data(model.index(2, model.ColumnOf(CCensusColumn::kValid))).toString(), "no");
  EXPECT_EQ(model.data(model.index(2, model.ColumnOf(CCensusColumn::kDimension))).toString(), "");
  // Row 0 is the class with (0,-1): its 4 vertex and 6 edge neighbours make 10, while the 28 in
  // its neighbours column is not what the cell shows.
  EXPECT_EQ(model.data(model.index(0, model.ColumnOf(CCensusColumn::kNeighbours))).toString(),
            "10");
}

TEST(CensusBrowser, SaysWhatIsNoCensusItReads) {
  QTemporaryDir dir;
  const std::string text = dir.filePath("text.sqlite").toStdString();
  {
    // The block closes the file, and so writes it out, before a browser opens it.
    QFile f(QString::fromStdString(text));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("default{\r\n}\r\n this is no database, only some text of a tile file\r\n");
  }
  const std::string empty = dir.filePath("other.sqlite").toStdString();
  ASSERT_TRUE(Exec(empty, "CREATE TABLE things (a INTEGER);"));
  const std::string v3 = dir.filePath("v3.sqlite").toStdString();
  ASSERT_TRUE(Exec(v3, CensusTable("3") + kTilesV2));
  const std::string noVersion = dir.filePath("none.sqlite").toStdString();
  ASSERT_TRUE(
      Exec(noVersion, CensusTable("2") + kTilesV2 + "DELETE FROM census WHERE key = 'version';"));
  const std::string noColumn = dir.filePath("nocolumn.sqlite").toStdString();
  // Claims version 2 but has the table of version 1, so the columns must be checked as well as the
  // number.
  ASSERT_TRUE(Exec(noColumn, CensusTable("2") + kTilesV1));
  const std::string noEntry = dir.filePath("noentry.sqlite").toStdString();
  ASSERT_TRUE(Exec(noEntry, CensusTable("2") + kTilesV2 +
                                "UPDATE census SET value = '250' WHERE key = 'index';"));
  struct Case {
    std::string path;
    const char* says;
  };
  // The messages are compared in part, since they may also name the file. The first path does not
  // exist; SQLite's plain open would create it, which is why its absence is checked again after
  // the loop.
  const Case cases[] = {
      {dir.filePath("missing.sqlite").toStdString(), "no such file"},
      {text, "is not a census database"},
      {empty, "is not a census database: it has no census and tiles tables"},
      {v3, "holds a census of schema version 3; this program reads versions 1 and 2"},
      {noVersion, "names no version"},
      {noColumn, "has no column lattice_index"},
      {noEntry, "catalogue entry 250 of 3 digits does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CCensusBrowser browser(QString::fromStdString(c.path));
    EXPECT_FALSE(browser.IsOpen());
    EXPECT_TRUE(browser.Error().contains(c.says)) << browser.Error().toStdString();
    QStringList told;
    // The function that shows the browser must return null for such a file and report the reason
    // once, in the same words as the browser's Error().
    EXPECT_EQ(ShowCensusBrowser(nullptr, QString::fromStdString(c.path), {},
                                [&](const QString& why) { told << why; }),
              nullptr);
    EXPECT_EQ(told, QStringList{browser.Error()});
  }
  // Nothing was written beside them.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing.sqlite")));
}

TEST(CensusThumbnail, CutsThePartTheTileCoversWithAMargin) {
  // A white block of 60 x 45 at (30, 20) in a black picture of 240 x 180: the part cut is 66 x 50
  // around it, so the block fills 60 / 66 of the thumbnail's width, centred.
  QImage picture(240, 180, QImage::Format_RGB32);
  picture.fill(Qt::black);
  for (int y = 20; y < 65; ++y) {
    for (int x = 30; x < 90; ++x) picture.setPixel(x, y, 0xFFFFFFFFu);
  }
  const QImage thumbnail = CensusThumbnail(picture, 80, 60);
  ASSERT_EQ(thumbnail.size(), QSize(80, 60));
  EXPECT_EQ(thumbnail.pixel(40, 30) & 0xFFFFFFu, 0xFFFFFFu);
  // The margin of 3 source pixels at the sides becomes about 3.6 in the thumbnail (3 * 80 / 66),
  // so the corners stay black.
  for (QPoint corner : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 59), QPoint(79, 59)}) {
    EXPECT_EQ(thumbnail.pixel(corner) & 0xFFFFFFu, 0u) << corner.x() << "," << corner.y();
  }
  int white = 0;
  // Scaling may blur the block's edges, so a pixel counts as white above half brightness. About
  // 72.7 are expected, with 2 allowed for rounding.
  for (int x = 0; x < 80; ++x) white += (thumbnail.pixel(x, 30) & 0xFF) > 128;
  EXPECT_NEAR(white, 80.0 * 60 / 66, 2.0);
  // A block near the picture's edge: the part is moved inside, the block stays whole.
  picture.fill(Qt::black);
  // A block of 10 x 10 in the top right corner, where no margin fits on two of its sides.
  for (int y = 0; y < 10; ++y) {
    for (int x = 230; x < 240; ++x) picture.setPixel(x, y, 0xFFFFFFFFu);
  }
  const QImage corner = CensusThumbnail(picture, 80, 60);
  EXPECT_EQ(corner.pixel(79, 0) & 0xFFFFFFu, 0xFFFFFFu);
  // Nothing drawn: the whole picture, scaled.
  picture.fill(Qt::black);
  EXPECT_EQ(CensusThumbnail(picture, 80, 60), picture.scaled(80, 60));
}

TEST(CensusTile, DigitsAreReadAndPutInMapOrder) {
  struct Case {
    const char* text;
    bool parses;
    std::vector<CCensusDigit> digits;
  };
  const Case cases[] = {
      {"[[0,0],[1,0],[0,1]]", true, {{0, 0}, {1, 0}, {0, 1}}},
      {" [ [ -5 , 4 ] , [0,0] ] ", true, {{-5, 4}, {0, 0}}},
      {"[]", true, {}},
      {"[[0,0],[1,0]", false, {}},
      {"[[0,0],[1]]", false, {}},
      {"[[0,0],[1,0.5]]", false, {}},
      {"[[0,0]] x", false, {}},
      {"[[0,99999999]]", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CCensusDigit> out;
    EXPECT_EQ(ParseCensusDigits(c.text, out), c.parses);
    // After a failure only the return value counts; the test expects nothing of what out then
    // holds.
    if (c.parses) {
      EXPECT_EQ(out, c.digits);
    }
  }
  // Sorted leaders of 3/0 go into the maps' order: the class of (0,1), of (0,-1), of (0,0).
  const std::vector<CCensusDigit> leader = {{-5, -4}, {-2, 3}, {0, 0}};
  std::vector<CCensusDigit> order;
  ASSERT_TRUE(CensusMapOrder(3, 0, leader, order));
  // Worked out: (-5,-4) - (0,1) = (-5,-5) gives 0 and -15, and (-2,3) - (0,-1) = (-2,4) gives -6
  // and 6, so these two take the first and second places.
  EXPECT_EQ(order, Entry30::MapOrder(leader));
  std::string why;
  // (3,0) - (0,0) gives 3 and 3, so both lie in one class and the class of (0,1) has no digit:
  // three digits are not enough, they must differ in class.
  EXPECT_FALSE(CensusMapOrder(3, 0, {{0, 0}, {3, 0}, {1, 0}}, order, &why));
  EXPECT_NE(why.find("residue class"), std::string::npos) << why;
  EXPECT_FALSE(CensusMapOrder(3, 0, {{0, 0}, {1, 0}}, order, &why));
  EXPECT_FALSE(MakeCensusTile({3, 0, {{0, 0}, {1, 0}}, ""}, &why));
  EXPECT_NE(why.find("has 3 digits, not 2"), std::string::npos) << why;
  EXPECT_FALSE(MakeCensusTile({3, 0, {{0, 0}, {3, 0}, {1, 0}}, ""}, &why));
  EXPECT_NE(why.find("residue class"), std::string::npos) << why;
  // The tile is named after its entry, and its view is placed on it: the far digits' tile lies
  // mostly outside the standard tile's view.
  std::unique_ptr<CTile> tile = MakeCensusTile({3, 0, {{-2, 3}, {-5, -4}, {0, 0}}, ""}, &why);
  ASSERT_TRUE(tile) << why;
  EXPECT_STREQ(tile->Name(), "census 3/0");
  // The catalogue's own tile of the same entry, as the measure for the view of the census tile.
  CTile standard;
  standard.Init();
  standard.CreateFromCatalogue(3, 0);
  EXPECT_GT(tile->position.s, 2 * standard.position.s);
}

// File > Open Census... is on the menu, and a row chosen in a browser joins the library as the
// current tile, drawn from the census's expansion and digits; a row that makes no tile says why
// and changes nothing.
TEST(CensusInFrame, AChosenRowBecomesTheCurrentTile) {
  FrameFixture f;
  bool listed = false;
  for (QAction* a : f.frame.findChildren<QAction*>())
    if (a->text() == "Open Census...") listed = true;
  EXPECT_TRUE(listed);
  // Later counts are taken relative to this one, so the test does not depend on how many tiles the
  // library starts with.
  const int before = f.frame.Library().Count();
  CCensusTile chosen;
  chosen.n = 3;
  chosen.index = 0;
  // Already in map order: (1,0) belongs to the class of (0,-1), so it stands second.
  chosen.digits = {{0, 1}, {1, 0}, {0, 0}};
  f.frame.AddCensusTile(chosen);
  Settle(f.frame);
  EXPECT_EQ(f.frame.Library().Count(), before + 1);
  CTile* tile = f.Current();
  ASSERT_NE(tile, nullptr);
  std::vector<std::pair<double, double>> digits;
  for (const CIfsMap* m = tile->maps; m; m = m->next) digits.emplace_back(m->digit.x, m->digit.y);
  EXPECT_EQ(digits, (std::vector<std::pair<double, double>>{{0, 1}, {1, 0}, {0, 0}}));
  CCensusTile wrong = chosen;
  wrong.index = 99;
  f.frame.AddCensusTile(wrong);
  Settle(f.frame);
  EXPECT_EQ(f.frame.Library().Count(), before + 1);
  // Comparing the pointer shows that the very same tile is still current, not a new one with equal
  // digits.
  EXPECT_EQ(f.Current(), tile);
  // The reason goes to the scripted prompts, which record it instead of opening a message box.
  EXPECT_FALSE(f.script.messages.empty());
}
