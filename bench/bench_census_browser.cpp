// The census browser on a census of 100 000 classes: opening it and scrolling to its end, in the
// order of the digits (the table's key) and by dimension (a sort SQLite must make). Reports the
// rows read; a run that read every row fails instead of timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/CensusBrowser.h"

namespace {

// Builds one SQLite census per process and times the real browser widget on it. CensusPath makes
// the file through MakeCensus on the first successful call, and both benchmarks then share it
// through OpenAndScrollToEnd. Each iteration opens a new browser and runs the event loop in
// WaitUntilLoaded until the model holds the first row, then the last. main must create the
// QApplication before the benchmarks run, since they create widgets.
constexpr int kRows = 100000;

// A census table of schema 2 with kRows classes of 3/0; the digits are numbered, the dimensions
// spread over [1, 2).
bool MakeCensus(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const char* schema =
      "CREATE TABLE census (key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO census VALUES ('version', '2'), ('n', '3'), ('index', '0'), "
      "('expansion', '2,1,-1,1'), ('window', '400'), ('certified', 'none'), "
      "('shard_size', '1000'), ('candidates', '100000'), ('shards', '100');"
      "CREATE TABLE tiles (digits TEXT PRIMARY KEY, class_size INTEGER NOT NULL, members TEXT "
      "NOT NULL, shard INTEGER NOT NULL, valid INTEGER, neighbours INTEGER NOT NULL, dimension "
      "REAL, boundary_sets INTEGER, dimension_certified TEXT, growth_polynomial TEXT, "
      "vertex_neighbours INTEGER, edge_neighbours INTEGER, connected INTEGER, lattice_index "
      "INTEGER, measure INTEGER);"
      "CREATE TABLE shards (shard INTEGER PRIMARY KEY, first INTEGER NOT NULL, stop INTEGER NOT "
      "NULL, classes INTEGER NOT NULL);";
  // From here each step runs only while ok still holds, but the finalize and the close below run
  // either way.
  bool ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
  // One transaction for all inserts; otherwise SQLite would commit each of the 100 000 rows on its
  // own.
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO tiles VALUES (?, 1, '[]', 0, 1, 20, ?, 3, NULL, NULL, "
                                "0, 6, 1, 1, 1)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int k = 0; ok && k < kRows; ++k) {
    // (1 + 3i, 3j) lies in the residue class of (1, 0) and (-1, 0) in a third: a digit set.
    char digits[64];
    // Each k gives its own pair, as the primary key needs: k = 301 has remainder 1 and quotient 1,
    // so the digits are [[0,0],[4,3],[-1,0]].
    std::snprintf(digits, sizeof digits, "[[0,0],[%d,%d],[%d,0]]", 1 + 3 * (k % 300), 3 * (k / 300),
                  -1);
    // SQLITE_TRANSIENT makes SQLite copy the text, because digits goes out of scope at the end of
    // each pass while the binding stays.
    sqlite3_bind_text(insert, 1, digits, -1, SQLITE_TRANSIENT);
    // 7919 shares no factor with 100 000, so the remainders are all different and out of step with
    // the keys: k = 1 gives 1.07919, k = 13 gives 1.02947. The largest product, about 792 million,
    // still fits an int.
    sqlite3_bind_double(insert, 2, 1.0 + static_cast<double>((k * 7919) % kRows) / kRows);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Must come before the close, which refuses while a statement is open; a null statement is fine
  // here.
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string& CensusPath() {
  // Static, so the directory lasts across all benchmark runs and is removed when the program
  // exits.
  static QTemporaryDir dir;
  static std::string path;
  if (path.empty() && dir.isValid()) {
    const std::string p = dir.filePath("census.sqlite").toStdString();
    // Set only on success, so an empty path tells the caller that there is no census.
    if (MakeCensus(p)) path = p;
  }
  return path;
}

// Gives up after a minute rather than hang.
bool WaitUntilLoaded(CCensusModel& model, int first, int last) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!model.RowsLoaded(first, last)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Events for this thread are handled between two checks of the model; a bare loop would keep
    // them from being delivered.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

void OpenAndScrollToEnd(benchmark::State& state, bool byDimension) {
  const std::string& path = CensusPath();
  if (path.empty()) {
    state.SkipWithError("the census could not be written");
    return;
  }
  long long read = 0;
  int held = 0;
  for (auto _ : state) {
    // Built inside the timed loop, so that opening the census is part of the measurement.
    CCensusBrowser browser(QString::fromStdString(path), nullptr, 1);
    if (!browser.IsOpen()) {
      state.SkipWithError(browser.Error().toStdString().c_str());
      return;
    }
    browser.resize(1200, 700);
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser)) {
      state.SkipWithError("the window was never shown");
      return;
    }
    CCensusModel& model = *browser.Model();
    // Sorting comes before the first wait, so its cost falls within the timed iteration.
    if (byDimension) {
      browser.Table()->sortByColumn(model.ColumnOf(CCensusColumn::kDimension), Qt::AscendingOrder);
    }
    if (!WaitUntilLoaded(model, 0, 0)) {
      state.SkipWithError("the first page never came");
      return;
    }
    browser.Table()->scrollToBottom();
    QCoreApplication::processEvents();
    // Rows count from 0, so the last is 99 999.
    if (!WaitUntilLoaded(model, kRows - 1, kRows - 1)) {
      state.SkipWithError("the last page never came");
      return;
    }
    // Overwritten in each iteration: the counters describe the last browser, not a sum over all of
    // them.
    read = model.RowsRead();
    held = model.PagesHeld();
  }
  if (read >= kRows) {
    state.SkipWithError("every row was read");
    return;
  }
  state.counters["rows"] = kRows;
  state.counters["rows_read"] = static_cast<double>(read);
  state.counters["pages_held"] = held;
}

void BM_CensusBrowserByDigits(benchmark::State& state) { OpenAndScrollToEnd(state, false); }
void BM_CensusBrowserByDimension(benchmark::State& state) { OpenAndScrollToEnd(state, true); }

BENCHMARK(BM_CensusBrowserByDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CensusBrowserByDimension)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the QApplication, which picks its platform plugin when constructed. A value
  // already set by the user is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Takes Qt's own options out of argv, so that the benchmark library does not report them as
  // unrecognized.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
