/*
 * Opens a census database read only and shows its tile classes in a filterable, sortable table
 * with drawn thumbnails, from which a row can be opened as a tile. The model runs on the window's
 * thread and holds only pages of rows near the visible ones. A loader thread reads pages over a
 * connection of its own, and a pool of workers draws thumbnails. Both post results into a locked
 * mailbox, which one queued call empties on the window's thread. A generation number, raised with
 * each new filter or order, lets late results be recognised and ignored.
 */
#include "ui/CensusBrowser.h"

#include <sqlite3.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <variant>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "document/TileEdits.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

// Digits this far out lose exactness in the products of the lattice arithmetic.
constexpr long long kMaxDigitCoordinate = 1LL << 20;
// Finished thumbnails kept in memory. Beyond this the oldest is dropped, and it is drawn again
// when the view next asks for it.
constexpr int kMaxThumbnails = 1500;
// Waiting jobs the pool keeps. Beyond this the job that has waited longest is forgotten, so fast
// scrolling cannot grow the queue without end.
constexpr size_t kMaxQueuedThumbnails = 512;
// Rows beyond the visible ones whose pages and thumbnails are still worth reading and drawing.
constexpr long long kMarginRows = 2 * CCensusModel::kPageRows;

// Returns whether a character is left at i. Callers may therefore read s[i] straight after a true
// result without a bounds check of their own.
bool SkipBlanks(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i < s.size();
}

// Steps over c only if it is the next character that is not blank. On failure i may still have
// moved past blanks.
bool Expect(const std::string& s, size_t& i, char c) {
  if (!SkipBlanks(s, i) || s[i] != c) return false;
  ++i;
  return true;
}

bool ReadInt(const std::string& s, size_t& i, int& out) {
  if (!SkipBlanks(s, i)) return false;
  bool negative = false;
  if (s[i] == '-') {
    negative = true;
    ++i;
  }
  long long v = 0;
  const size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    // Checked after each digit, so v stays far below overflow however long the number is. 1048576
    // is still accepted and 1048577 is refused, with either sign.
    if (v > kMaxDigitCoordinate) return false;
    ++i;
  }
  // No digit was read, as with a lone minus sign or a letter, and that is no number.
  if (i == start) return false;
  out = static_cast<int>(negative ? -v : v);
  return true;
}

// The catalogue entry's standard tile, or null with the reason.
std::unique_ptr<CTile> CatalogueTile(int n, int index, std::string* whyNot) {
  auto fail = [whyNot](const std::string& why) {
    if (whyNot) *whyNot = why;
    return std::unique_ptr<CTile>();
  };
  // The range is checked before the catalogue is built for n, and the index against the built
  // catalogue before a tile is made from it.
  if (n < 2 || n > 99) return fail("the number of digits must be from 2 to 99");
  CCandidateCatalogue catalogue;
  catalogue.Build(n);
  if (index < 0 || index >= catalogue.count) {
    return fail("catalogue entry " + std::to_string(index) + " of " + std::to_string(n) +
                " digits does not exist");
  }
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(n, index);
  if (!tile->numberSystem || !tile->numberSystem->IsExact()) {
    return fail("catalogue entry " + std::to_string(index) + " of " + std::to_string(n) +
                " digits has no exact lattice");
  }
  return tile;
}

// Residue classes modulo E Z^2, as the census keys them: adj(E) v reduced modulo |det E|.
struct CResidues {
  // Of multiplies by the adjugate of E, which is det E times its inverse. Two points differ by E
  // times an integer vector exactly when the results agree modulo det E. For E = (1 -1; 1 1) the
  // determinant is 2, and (1,0) and (0,1) both give (1,1), so they are in one class, while (1,1)
  // gives (0,0).
  long long a = 0, b = 0, c = 0, d = 0, det = 1;
  explicit CResidues(const CMatrix2& e)
      : a(std::llround(e.a)), b(std::llround(e.b)), c(std::llround(e.c)), d(std::llround(e.d)) {
    det = std::llabs(a * d - b * c);
    // A modulus of 0 would divide by zero. With 1 all points fall into a single class, so a second
    // digit is reported as a duplicate instead.
    if (det == 0) det = 1;
  }
  std::pair<long long, long long> Of(long long x, long long y) const {
    // The remainder of a negative number is negative or zero in C++, so det is added before the
    // second reduction. With det = 2, -1 becomes 1 and not -1, and the class has one key whatever
    // the sign.
    auto reduce = [this](long long v) { return ((v % det) + det) % det; };
    return {reduce(d * x - b * y), reduce(-c * x + a * y)};
  }
};

// The text without its view, so that reading it places the view on the tile.
std::string WithoutPosition(const std::string& text) {
  // Cuts from the word "position" through the next line that starts with a dash. Adding 2 keeps
  // the line end before the section, so the line above and the line after the cut stay separate. A
  // text without such a section comes back unchanged.
  const size_t at = text.find("\r\nposition\r\n");
  if (at == std::string::npos) return text;
  const size_t dashes = text.find("\r\n-", at + 2);
  if (dashes == std::string::npos) return text;
  size_t end = text.find("\r\n", dashes + 2);
  if (end == std::string::npos) return text;
  return text.substr(0, at + 2) + text.substr(end + 2);
}

std::unique_ptr<CTile> ReadOne(const std::string& text) {
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(text);
  if (read.size() != 1) return nullptr;
  // The link to a following tile is cleared, so the caller gets a tile that belongs to no list.
  read[0]->next = nullptr;
  return std::move(read[0]);
}

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// A prepared statement, finalised when it goes.
class CStatement {
 public:
  CStatement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      // Finalising a null statement does nothing, so neither this call nor the destructor needs a
      // check. A failed prepare leaves the statement null, which Ok() reports, and the reason
      // stays with the connection.
      sqlite3_finalize(statement);
      statement = nullptr;
    }
  }
  ~CStatement() { sqlite3_finalize(statement); }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  bool Ok() const { return statement != nullptr; }
  sqlite3_stmt* operator*() const { return statement; }

 private:
  sqlite3_stmt* statement = nullptr;
};

using CBinding = std::variant<long long, double, std::string>;

void Bind(sqlite3_stmt* s, const std::vector<CBinding>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers its parameters from 1. The values must stand in the order of the question
    // marks in the SQL text.
    const int at = static_cast<int>(i) + 1;
    if (const long long* v = std::get_if<long long>(&values[i])) {
      sqlite3_bind_int64(s, at, *v);
    } else if (const double* d = std::get_if<double>(&values[i])) {
      sqlite3_bind_double(s, at, *d);
    } else {
      const std::string& t = std::get<std::string>(values[i]);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound values need not outlive this
      // call.
      sqlite3_bind_text(s, at, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
  }
}

// Yes and no both leave out rows where the column is NULL, because a comparison with NULL is never
// true. The unknown ones therefore need IS NULL.
void AddTruth(std::string& where, const char* column, CCensusTruth truth) {
  switch (truth) {
    case CCensusTruth::kAny:
      return;
    case CCensusTruth::kYes:
      where += std::string(" AND ") + column + " = 1";
      return;
    case CCensusTruth::kNo:
      where += std::string(" AND ") + column + " = 0";
      return;
    case CCensusTruth::kUnknown:
      where += std::string(" AND ") + column + " IS NULL";
      return;
  }
}

// The sum is NULL as soon as one part is NULL. Filtering and sorting by it thus treat such rows as
// unknown, in line with the empty cell that Text gives them.
constexpr char kNeighboursSql[] = "(vertex_neighbours + edge_neighbours)";

std::string WhereClause(const CCensusFilter& f, std::vector<CBinding>& values) {
  // Starts with a condition that holds for every row, so each further one can begin with AND.
  // Values are appended exactly where a question mark is added, and a caller that adds its own
  // parameters must do so after this call.
  std::string where = "1";
  AddTruth(where, "valid", f.valid);
  AddTruth(where, "connected", f.connected);
  if (f.neighbours) {
    where += std::string(" AND ") + kNeighboursSql + " = ?";
    values.emplace_back(static_cast<long long>(*f.neighbours));
  }
  // A bound on the dimension also leaves out the rows that have none, since comparing NULL gives
  // no match.
  if (f.minDimension) {
    where += " AND dimension >= ?";
    values.emplace_back(*f.minDimension);
  }
  if (f.maxDimension) {
    where += " AND dimension <= ?";
    values.emplace_back(*f.maxDimension);
  }
  std::string text;
  for (char c : f.polynomial) {
    if (c == ' ' || c == '\t') continue;
    // Percent and underscore are wildcards of LIKE. Escaped with a backslash they stand for
    // themselves, and so must the backslash. Blanks are dropped here and spaces in the column, so
    // "x^2 + 1" is looked for as "%x^2+1%" and matches however the stored text is spaced.
    if (c == '%' || c == '_' || c == '\\') text += '\\';
    text += c;
  }
  if (!text.empty()) {
    where += " AND REPLACE(growth_polynomial, ' ', '') LIKE ? ESCAPE '\\'";
    values.emplace_back("%" + text + "%");
  }
  return where;
}

// A column name cannot be bound as a parameter, so it goes into the statement's text. It comes
// from this fixed set only.
const char* SortSql(CCensusColumn column) {
  switch (column) {
    case CCensusColumn::kClassSize:
      return "class_size";
    case CCensusColumn::kValid:
      return "valid";
    case CCensusColumn::kLatticeIndex:
      return "lattice_index";
    case CCensusColumn::kMeasure:
      return "measure";
    case CCensusColumn::kNeighbours:
      return kNeighboursSql;
    case CCensusColumn::kVertex:
      return "vertex_neighbours";
    case CCensusColumn::kEdge:
      return "edge_neighbours";
    case CCensusColumn::kConnected:
      return "connected";
    case CCensusColumn::kDimension:
      return "dimension";
    case CCensusColumn::kCertified:
      return "dimension_certified";
    case CCensusColumn::kPolynomial:
      return "growth_polynomial";
    case CCensusColumn::kSearchCount:
      return "neighbours";
    case CCensusColumn::kPicture:
    case CCensusColumn::kDigits:
      break;
  }
  return nullptr;  // the tie-break alone: digits
}

std::optional<long long> Int64At(sqlite3_stmt* s, int column) {
  // SQLite would deliver NULL as 0. The type is asked first, so that unknown stays apart from a
  // stored zero.
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, column);
}

std::optional<int> IntAt(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(s, column);
}

std::string TextAt(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  // A NULL column gives a null pointer, which must not reach std::string. NULL and empty text look
  // the same to callers.
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

QString Truth(const std::optional<int>& v) {
  if (!v) return QString();
  return *v ? QStringLiteral("yes") : QStringLiteral("no");
}

QString Number(const std::optional<long long>& v) { return v ? QString::number(*v) : QString(); }

QString Number(const std::optional<int>& v) { return v ? QString::number(*v) : QString(); }

// "[[0,0],[1,0]]" as "(0,0) (1,0)".
QString DigitsText(const std::string& stored) {
  std::vector<CCensusDigit> digits;
  // Text that does not parse is shown as it is stored rather than as an empty cell.
  if (!ParseCensusDigits(stored, digits)) return QString::fromStdString(stored);
  QStringList parts;
  for (const CCensusDigit& d : digits) parts << QString("(%1,%2)").arg(d.x).arg(d.y);
  return parts.join(' ');
}

}  // namespace

// Reads the whole text as a list of integer pairs, with blanks allowed between the parts. "[]" is
// a valid empty list, while a trailing comma or anything after the closing bracket fails. On
// failure out may hold the pairs read so far, so callers must go by the result.
bool ParseCensusDigits(const std::string& text, std::vector<CCensusDigit>& out) {
  out.clear();
  size_t i = 0;
  if (!Expect(text, i, '[')) return false;
  if (SkipBlanks(text, i) && text[i] == ']') {
    ++i;
    return !SkipBlanks(text, i);
  }
  while (true) {
    CCensusDigit d;
    if (!Expect(text, i, '[') || !ReadInt(text, i, d.x) || !Expect(text, i, ',') ||
        !ReadInt(text, i, d.y) || !Expect(text, i, ']')) {
      return false;
    }
    out.push_back(d);
    if (!SkipBlanks(text, i)) return false;
    if (text[i] == ',') {
      // After a comma another pair has to follow, because the loop starts again by expecting an
      // opening bracket. That is what refuses "[[0,0],]".
      ++i;
      continue;
    }
    if (text[i] != ']') return false;
    ++i;
    return !SkipBlanks(text, i);
  }
}

// Puts the digits into the order of the catalogue tile's maps by matching residue classes. With E
// = (1 -1; 1 1) and standard digits (0,0) and (1,0), the digits (0,1) and (1,1) come out as (1,1),
// (0,1), since (1,1) shares the class of (0,0). On failure mapOrder is empty. It is cleared before
// digits is read, so the two must not be the same vector.
bool CensusMapOrder(int n, int index, const std::vector<CCensusDigit>& digits,
                    std::vector<CCensusDigit>& mapOrder, std::string* whyNot) {
  mapOrder.clear();
  std::unique_ptr<CTile> standard = CatalogueTile(n, index, whyNot);
  if (!standard) return false;
  const CResidues residues(standard->numberSystem->expansion);
  std::map<std::pair<long long, long long>, CCensusDigit> byClass;
  for (const CCensusDigit& d : digits) {
    // emplace does not overwrite. A false result means that an earlier digit already holds this
    // class, and then the digits cannot cover all classes.
    if (!byClass.emplace(residues.Of(d.x, d.y), d).second) {
      if (whyNot) {
        *whyNot = "digit (" + std::to_string(d.x) + ", " + std::to_string(d.y) +
                  ") is in the residue class of another digit";
      }
      return false;
    }
  }
  for (const CIfsMap* m = standard->maps; m; m = m->next) {
    // Map digits are doubles. They are rounded before the conversion, so that a value slightly
    // below a whole number does not lose one.
    const int x = TruncToInt32(std::round(m->digit.x));
    const int y = TruncToInt32(std::round(m->digit.y));
    auto found = byClass.find(residues.Of(x, y));
    if (found == byClass.end()) {
      if (whyNot) {
        *whyNot = "no digit in the residue class of (" + std::to_string(x) + ", " +
                  std::to_string(y) + ")";
      }
      mapOrder.clear();
      return false;
    }
    mapOrder.push_back(found->second);
  }
  // Too few digits already failed in the loop above. What is left to catch here is digits in
  // classes that no map asked for.
  if (mapOrder.size() != digits.size()) {
    if (whyNot) {
      *whyNot = "a digit set of this expansion has " + std::to_string(mapOrder.size()) +
                " digits, not " + std::to_string(digits.size());
    }
    mapOrder.clear();
    return false;
  }
  return true;
}

// Builds the tile from the catalogue entry by exchanging its digits, so wanted.digits must already
// be in map order, as CensusMapOrder delivers them. Number and residue classes are checked before
// anything is placed. On failure the result is null and whyNot, if given, has the reason.
std::unique_ptr<CTile> MakeCensusTile(const CCensusTile& wanted, std::string* whyNot) {
  std::unique_ptr<CTile> tile = CatalogueTile(wanted.n, wanted.index, whyNot);
  if (!tile) return nullptr;
  auto fail = [whyNot](const std::string& why) {
    if (whyNot) *whyNot = why;
    return std::unique_ptr<CTile>();
  };
  int mapCount = 0;
  for (const CIfsMap* m = tile->maps; m; m = m->next) ++mapCount;
  // Counted on the tile itself rather than taken from n, since PlaceDigits needs one digit for
  // each map.
  if (static_cast<int>(wanted.digits.size()) != mapCount) {
    return fail("a digit set of this expansion has " + std::to_string(mapCount) + " digits, not " +
                std::to_string(wanted.digits.size()));
  }
  const CResidues residues(tile->numberSystem->expansion);
  std::set<std::pair<long long, long long>> classes;
  for (const CCensusDigit& d : wanted.digits) {
    if (!classes.insert(residues.Of(d.x, d.y)).second) {
      return fail("digit (" + std::to_string(d.x) + ", " + std::to_string(d.y) +
                  ") is in the residue class of an earlier digit");
    }
  }
  const std::string name =
      "census " + std::to_string(wanted.n) + "/" + std::to_string(wanted.index);
  // The name is set before the tile is written as text, because the tile returned at the end is
  // read back from that text.
  tile->SetName(name.c_str(), static_cast<int>(name.size()));
  std::vector<CVector2> digits;
  for (const auto& d : wanted.digits)
    digits.push_back(CVector2{static_cast<double>(d.x), static_cast<double>(d.y)});
  if (!PlaceDigits(*tile, digits)) return fail("the digits give no maps of the number system");
  // Read back without the catalogue tile's view, the view is placed on this tile; read once more
  // from its text, the tile is what its file opens as, view and all.
  const std::optional<std::string> text = GetIfsText(*tile, kFormatInternal);
  if (!text) return fail("the tile could not be written");
  std::unique_ptr<CTile> placed = ReadOne(WithoutPosition(*text));
  if (!placed) return fail("the tile could not be read back");
  const std::optional<std::string> placedText = GetIfsText(*placed, kFormatInternal);
  std::unique_ptr<CTile> out = placedText ? ReadOne(*placedText) : nullptr;
  if (!out) return fail("the tile could not be read back");
  return out;
}

// ---------------------------------------------------------------------------------------------
// The database.

CCensusDatabase::~CCensusDatabase() { Close(); }

void CCensusDatabase::Close() {
  // sqlite3_close_v2 accepts statements that are still open and finishes closing after the last of
  // them goes. Open needs this, since it can fail and close while one of its CStatement objects is
  // still in scope.
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

// Checks the file step by step and gives a reason for the first thing that is wrong. Each failure
// closes the connection again, so db is set afterwards only if the result is true. A database
// opened earlier on this object is closed first, whatever comes of the new one.
bool CCensusDatabase::Open(const QString& file, QString& whyNot) {
  Close();
  path = file;
  const QString shown = QDir::toNativeSeparators(file);
  auto fail = [&](const QString& why) {
    // The reason is a finished string by now. Messages that quote sqlite3_errmsg need the
    // connection, so they are put together before Close runs.
    whyNot = why;
    Close();
    return false;
  };
  const QFileInfo about(file);
  if (!about.exists()) return fail(QString("%1: no such file").arg(shown));
  if (!about.isFile()) return fail(QString("%1: not a file").arg(shown));
  // Read only through SQLite's own URI mode: nothing this connection does can write the file.
  const QByteArray uri =
      "file:" + QUrl::toPercentEncoding(about.absoluteFilePath(), "/") + "?mode=ro";
  // Percent-encoding keeps a question mark or hash in the file name from being read as part of the
  // URI, and SQLITE_OPEN_URI makes SQLite parse it as one. SQLite usually hands out a connection
  // even when opening fails, which is where the reason comes from. It is null only if memory ran
  // out.
  if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString("out of memory");
    return fail(QString("%1 cannot be opened: %2").arg(shown, why));
  }
  // A census that is being written holds its lock for one shard at a time.
  sqlite3_busy_timeout(db, 2000);
  // SQLite does not look into the file when it opens it. This first query does, so a file of
  // another kind is found out here.
  std::set<std::string> tables;
  {
    CStatement list(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!list.Ok()) {
      return fail(QString("%1 is not a census database (%2)")
                      .arg(shown, QString::fromUtf8(sqlite3_errmsg(db))));
    }
    int rc;
    while ((rc = sqlite3_step(*list)) == SQLITE_ROW) tables.insert(TextAt(*list, 0));
    if (rc != SQLITE_DONE) {
      return fail(QString("%1 is not a census database (%2)")
                      .arg(shown, QString::fromUtf8(sqlite3_errmsg(db))));
    }
  }
  if (!tables.count("census") || !tables.count("tiles")) {
    return fail(
        QString("%1 is not a census database: it has no census and tiles tables").arg(shown));
  }
  // Keys missing from the table read as empty strings below, because operator[] creates them. The
  // tests for an empty version and for toInt's result therefore cover missing entries too.
  std::map<std::string, std::string> values;
  {
    CStatement read(db, "SELECT key, value FROM census");
    if (!read.Ok()) return fail(QString("%1 is not a census database").arg(shown));
    while (sqlite3_step(*read) == SQLITE_ROW) values[TextAt(*read, 0)] = TextAt(*read, 1);
  }
  info = CCensusInfo();
  info.version = values["version"];
  if (info.version.empty()) {
    return fail(
        QString("%1 is not a census database: its census table names no version").arg(shown));
  }
  if (info.version != "1" && info.version != "2") {
    return fail(QString("%1 holds a census of schema version %2; this program reads versions 1 "
                        "and 2")
                    .arg(shown, QString::fromStdString(info.version)));
  }
  bool nOk = false;
  bool indexOk = false;
  info.n = QString::fromStdString(values["n"]).toInt(&nOk);
  info.index = QString::fromStdString(values["index"]).toInt(&indexOk);
  if (!nOk || !indexOk) {
    return fail(QString("%1: the census table names no catalogue entry (n and index)").arg(shown));
  }
  info.expansion = values["expansion"];
  info.window = values["window"];
  info.certified = values["certified"];
  std::set<std::string> columns;
  {
    // Column 1 of each row of table_info is the column's name. If the statement cannot be prepared
    // the set stays empty, and the first needed column is reported as missing.
    CStatement read(db, "PRAGMA table_info(tiles)");
    while (read.Ok() && sqlite3_step(*read) == SQLITE_ROW) columns.insert(TextAt(*read, 1));
  }
  std::vector<const char*> needed = {"digits",
                                     "class_size",
                                     "valid",
                                     "neighbours",
                                     "dimension",
                                     "dimension_certified",
                                     "growth_polynomial",
                                     "vertex_neighbours",
                                     "edge_neighbours",
                                     "connected"};
  if (info.version == "2") {
    needed.push_back("lattice_index");
    needed.push_back("measure");
  }
  for (const char* c : needed) {
    if (!columns.count(c)) {
      return fail(QString("%1: its tiles table has no column %2, which a census of schema "
                          "version %3 has")
                      .arg(shown, c, QString::fromStdString(info.version)));
    }
  }
  // Decided by the columns themselves and not by the version, so a version 1 file that has both
  // gets them shown as well.
  info.hasLattice = columns.count("lattice_index") && columns.count("measure");
  // Makes the entry's tile once and throws it away. An entry that does not exist, or has no exact
  // lattice, is thus refused with its reason now, not later at each row.
  std::string why;
  if (!CatalogueTile(info.n, info.index, &why)) {
    return fail(QString("%1: %2").arg(shown, QString::fromStdString(why)));
  }
  return true;
}

// Gives -1 on failure, so that an empty result can be told from a failed query. lastError is set
// only if a query was tried, not when no database is open.
long long CCensusDatabase::Count(const CCensusFilter& filter) {
  if (!db) return -1;
  std::vector<CBinding> values;
  const std::string sql = "SELECT COUNT(*) FROM tiles WHERE " + WhereClause(filter, values);
  CStatement s(db, sql);
  if (!s.Ok()) {
    lastError = QString::fromUtf8(sqlite3_errmsg(db));
    return -1;
  }
  Bind(*s, values);
  if (sqlite3_step(*s) != SQLITE_ROW) {
    lastError = QString::fromUtf8(sqlite3_errmsg(db));
    return -1;
  }
  return sqlite3_column_int64(*s, 0);
}

// Reads up to limit rows from offset on. total must be the count for this same filter, because
// places near the end are worked out from it. A page past the end is an empty success. On failure
// rows is empty.
bool CCensusDatabase::ReadPage(const CCensusFilter& filter, const CCensusSort& sort,
                               long long offset, int limit, long long total,
                               std::vector<CCensusRow>& rows) {
  rows.clear();
  if (!db) return false;
  if (offset >= total || limit <= 0) return true;
  const long long take = std::min<long long>(limit, total - offset);
  // Near the end the same rows are the first ones of the reversed order.
  const bool fromEnd = offset > total / 2;
  // OFFSET makes SQLite step through all rows it skips, so the far half is read from the other
  // end. With total 1000, offset 900 and limit 60, take is 60 and at is 1000 - 900 - 60 = 40.
  // Reversed rows 40 to 99 are rows 959 down to 900, and the final reverse puts them in order.
  const long long at = fromEnd ? total - offset - take : offset;
  // Flips the direction when reading from the end and keeps it otherwise. The digits get the same
  // direction as the key, as both have to turn round for the reversed order to be the exact mirror
  // image.
  const bool descending = sort.descending != fromEnd;
  const char* direction = descending ? " DESC" : " ASC";
  std::string order;
  if (const char* key = SortSql(sort.column)) order = std::string(key) + direction + ", ";
  order += std::string("digits") + direction;
  std::vector<CBinding> values;
  // Without the lattice columns two NULLs take their places, so the column numbers used below are
  // the same for both kinds of file.
  const std::string lattice = info.hasLattice ? "lattice_index, measure" : "NULL, NULL";
  const std::string sql = "SELECT digits, class_size, valid, " + lattice +
                          ", neighbours, vertex_neighbours, edge_neighbours, connected, dimension, "
                          "dimension_certified, growth_polynomial FROM tiles WHERE " +
                          WhereClause(filter, values) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
  // LIMIT and OFFSET are the last two question marks, so their values go in after the ones
  // WhereClause has added.
  values.emplace_back(take);
  values.emplace_back(at);
  CStatement s(db, sql);
  if (!s.Ok()) {
    lastError = QString::fromUtf8(sqlite3_errmsg(db));
    return false;
  }
  Bind(*s, values);
  int rc;
  while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
    CCensusRow r;
    r.digits = TextAt(*s, 0);
    r.classSize = Int64At(*s, 1);
    r.valid = IntAt(*s, 2);
    r.latticeIndex = Int64At(*s, 3);
    r.measure = Int64At(*s, 4);
    r.searchCount = IntAt(*s, 5);
    r.vertexNeighbours = IntAt(*s, 6);
    r.edgeNeighbours = IntAt(*s, 7);
    r.connected = IntAt(*s, 8);
    if (sqlite3_column_type(*s, 9) != SQLITE_NULL) r.dimension = sqlite3_column_double(*s, 9);
    r.certified = TextAt(*s, 10);
    r.polynomial = TextAt(*s, 11);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    lastError = QString::fromUtf8(sqlite3_errmsg(db));
    // Rows read before the error are thrown away, so a caller never takes part of a page for a
    // whole one.
    rows.clear();
    return false;
  }
  if (fromEnd) std::reverse(rows.begin(), rows.end());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Thumbnails.

CThumbnailPool::CThumbnailPool(int threads, int w, int h, Deliver d)
    : width(w), height(h), deliver(std::move(d)) {
  // All renderers are made before the first thread starts. Each worker takes a reference into the
  // vector, which must no longer grow by then.
  threads = std::max(1, threads);
  for (int i = 0; i < threads; ++i) {
    auto renderer = std::make_unique<CTileRenderer>();
    renderer->FreeTiles();
    renderer->markers.enabled = false;
    renderers.push_back(std::move(renderer));
  }
  for (int i = 0; i < threads; ++i) workers.emplace_back([this, i] { Work(i); });
}

CThumbnailPool::~CThumbnailPool() {
  {
    // The flag is set under the lock so that a worker about to wait cannot miss it. Renderers at
    // work are asked to stop as well. The lock is released before the joins, since workers need it
    // to finish. A last delivery may still come while joining, so whatever deliver uses must
    // outlive the pool.
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    queue.clear();
    for (auto& r : renderers) r->stopRequested = true;
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

// Takes a job unless one with the same key is waiting or being drawn, and returns whether it did.
// New jobs go to the front, so what was asked for last is drawn first.
bool CThumbnailPool::Request(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (stopping || !busy.insert(job.key).second) return false;
    queue.push_front(std::move(job));
    if (queue.size() > kMaxQueuedThumbnails) {
      // The oldest job is forgotten without a delivery. Its key leaves busy too, or every later
      // request for that thumbnail would be refused.
      busy.erase(queue.back().key);
      queue.pop_back();
    }
  }
  wake.notify_one();
  return true;
}

// Both ends of the range are included. It is applied when a worker takes a job, not when the job
// is queued, so jobs that scrolled out of range cost next to nothing.
void CThumbnailPool::SetWanted(uint64_t generation, long long first, long long last) {
  std::lock_guard<std::mutex> hold(lock);
  wantedGeneration = generation;
  wantedFirst = first;
  wantedLast = last;
}

void CThumbnailPool::Work(int slot) {
  CTileRenderer& renderer = *renderers[static_cast<size_t>(slot)];
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(lock);
      wake.wait(hold, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      job = std::move(queue.front());
      queue.pop_front();
      if (job.generation != wantedGeneration || job.row < wantedFirst || job.row > wantedLast) {
        // The key is freed before the delivery, so that the receiver can ask for the same
        // thumbnail again at once. The lock is given up first, because deliver takes a lock of its
        // own.
        busy.erase(job.key);
        hold.unlock();
        // The model may have asked for it again meanwhile and been told it was under way.
        deliver(job, QImage(), true);
        continue;
      }
    }
    QImage image;
    Draw(renderer, job, image);
    // The key stays in busy until the picture is delivered, so the same thumbnail is not started a
    // second time in between.
    deliver(job, image, false);
    std::lock_guard<std::mutex> hold(lock);
    busy.erase(job.key);
  }
}

// Runs on a worker thread with that worker's own renderer. It returns false and leaves image null
// if the digits fit no map order, the tile cannot be made or nothing could be drawn. The null
// image is what marks a failure for the receiver.
bool CThumbnailPool::Draw(CTileRenderer& renderer, const Job& job, QImage& image) {
  image = QImage();
  // The copy matters: CensusMapOrder empties its output before it reads the input, so the job's
  // digits cannot serve as both. They come in the order the database stores them, not in map
  // order.
  CCensusTile tile = job.tile;
  if (!CensusMapOrder(job.tile.n, job.tile.index, job.tile.digits, tile.digits)) return false;
  std::unique_ptr<CTile> made = MakeCensusTile(tile);
  if (!made) return false;
  renderer.SetsLocated(made.get());
  CRasterImage raster;
  bool drawn = false;
  // Drawn larger, so that the part the tile covers still has a pixel for each of the
  // thumbnail's.
  if (renderer.ResizeBuffers(width * kThumbnailScale, height * kThumbnailScale)) {
    renderer.markers.Clear();
    CRenderSettings settings;
    // Each worker is one thread: the pool's threads share the cores, not each renderer.
    settings.workerThreads = 1;
    renderer.RunBuildPass(kBuildRelayout, made.get(), settings);
    drawn = renderer.ComposeImage(raster);
  }
  if (drawn) {
    // The raster is stored bottom-up.
    QImage picture(raster.Width(), raster.Height(), QImage::Format_RGB32);
    for (int row = 0; row < raster.Height(); ++row) {
      // Copied line by line with the rows turned over. In a raster 4 rows high, picture row 0
      // comes from raster row 3. A pixel of Format_RGB32 takes four bytes.
      const uint32_t* source = raster.Pixels() + static_cast<size_t>(raster.Height() - 1 - row) *
                                                     static_cast<size_t>(raster.Width());
      std::memcpy(picture.scanLine(row), source, static_cast<size_t>(raster.Width()) * 4);
    }
    image = CensusThumbnail(picture, width, height);
  }
  // The renderer gives the tile up on the failing path as well, and before made goes out of scope
  // and deletes it.
  renderer.ReturnTile();
  return drawn;
}

// Finds the box around all pixels that are not black and scales it to width by height. The part
// cut out has the thumbnail's shape up to rounding, so the tile is not distorted. A wholly black
// picture is scaled as it is.
QImage CensusThumbnail(const QImage& picture, int width, int height) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width();
  const int h = rgb.height();
  // Starts with an inverted box, so the first coloured pixel sets all four sides. maxX still being
  // -1 afterwards means that none was found.
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      // Masks out the top byte, which Format_RGB32 keeps at full alpha even for black.
      if (line[x] & 0xFFFFFFu) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  QRect part(0, 0, w, h);
  if (maxX >= 0 && width > 0 && height > 0) {
    // The covered box with a tenth more around it, widened to the thumbnail's shape; never more
    // than the whole picture.
    const double boxWidth = maxX - minX + 1;
    const double boxHeight = maxY - minY + 1;
    // For a 100 by 75 thumbnail and a box 41 wide and 20 high, the height asks for 20 * 100 / 75 =
    // 26.7 of width, so 41 decides. A tenth more gives 45.1 by 33.8, rounded up to 46 by 34.
    double partWidth = std::max(boxWidth, boxHeight * width / height) * 1.1;
    partWidth = std::min(partWidth, static_cast<double>(w));
    double partHeight = partWidth * height / width;
    if (partHeight > h) {
      partHeight = h;
      partWidth = partHeight * width / height;
    }
    const int cw = std::clamp(TruncToInt32(std::ceil(partWidth)), 1, w);
    const int ch = std::clamp(TruncToInt32(std::ceil(partHeight)), 1, h);
    // Centres the part on the box and then moves it back inside the picture. A box from x = 100 to
    // 140 with cw = 46 gives (100 + 140 + 1 - 46) / 2 = 97. The clamp's upper end cannot be
    // negative, since cw is at most w.
    const int left = std::clamp((minX + maxX + 1 - cw) / 2, 0, w - cw);
    const int top = std::clamp((minY + maxY + 1 - ch) / 2, 0, h - ch);
    part = QRect(left, top, cw, ch);
  }
  return rgb.copy(part).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// ---------------------------------------------------------------------------------------------
// The model.

CCensusModel::CCensusModel(std::unique_ptr<CCensusDatabase> opened, int thumbnailThreads,
                           QObject* parent)
    : QAbstractTableModel(parent), database(std::move(opened)) {
  // The order here is the order on screen. Because the two lattice columns may be missing, a
  // column's position has to be asked of ColumnOf and never assumed.
  columns = {CCensusColumn::kPicture, CCensusColumn::kDigits, CCensusColumn::kClassSize,
             CCensusColumn::kValid};
  if (database->Info().hasLattice) {
    columns.push_back(CCensusColumn::kLatticeIndex);
    columns.push_back(CCensusColumn::kMeasure);
  }
  for (CCensusColumn c :
       {CCensusColumn::kNeighbours, CCensusColumn::kVertex, CCensusColumn::kEdge,
        CCensusColumn::kConnected, CCensusColumn::kDimension, CCensusColumn::kCertified,
        CCensusColumn::kPolynomial, CCensusColumn::kSearchCount}) {
    columns.push_back(c);
  }
  // Count gives -1 when it fails, which must not appear as a number of classes.
  totalClasses = std::max(0LL, database->Count(CCensusFilter()));
  // The loader thread gets its own connection, while the first one stays with the window's thread
  // for counting. If this one does not open, the table still has its row count but each page read
  // fails.
  loaderDatabase = std::make_unique<CCensusDatabase>();
  QString why;
  if (!loaderDatabase->Open(database->Path(), why)) lastError = why;
  if (thumbnailThreads <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    // Half the cores, but from 1 to 4 threads: 16 cores give 4. hardware_concurrency may return 0
    // when the number is unknown, and that gives 1.
    thumbnailThreads = std::clamp(static_cast<int>(cores) / 2, 1, 4);
  }
  pool = std::make_unique<CThumbnailPool>(
      thumbnailThreads, kThumbnailWidth, kThumbnailHeight,
      [this](const CThumbnailPool::Job& job, const QImage& image, bool dropped) {
        // Runs on a worker thread, so it only leaves the result in the mailbox. The model's maps
        // are touched in TakeMail alone, on the model's own thread.
        std::lock_guard<std::mutex> hold(mailLock);
        thumbnailMail.push_back({job, image, dropped});
        PostMail();
      });
  loader = std::thread([this] { LoaderWork(); });
  // Comes last because it hands pages to the loader and a range to the pool, so both must exist.
  Requery();
}

CCensusModel::~CCensusModel() {
  // The workers go first, since their deliveries use this object's mailbox. The loader is joined
  // next, before the members it reads are destroyed. A TakeMail call still queued is discarded by
  // Qt together with the object.
  pool.reset();
  {
    std::lock_guard<std::mutex> hold(loaderLock);
    loaderStopping = true;
    loaderPages.clear();
  }
  loaderWake.notify_all();
  loader.join();
}

int CCensusModel::ColumnOf(CCensusColumn kind) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

int CCensusModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so a valid parent has no rows. The count is capped because Qt counts rows
  // in int.
  return parent.isValid() ? 0 : static_cast<int>(std::min<long long>(count, 0x7FFFFFFF));
}

int CCensusModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns.size());
}

QVariant CCensusModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    if (role == Qt::DisplayRole) return section + 1;
    return QVariant();
  }
  if (section < 0 || section >= static_cast<int>(columns.size())) return QVariant();
  const CCensusColumn c = columns[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) {
    switch (c) {
      case CCensusColumn::kPicture:
        return QString();
      case CCensusColumn::kDigits:
        return QStringLiteral("Digits");
      case CCensusColumn::kClassSize:
        return QStringLiteral("Class");
      case CCensusColumn::kValid:
        return QStringLiteral("Valid");
      case CCensusColumn::kLatticeIndex:
        return QStringLiteral("Index");
      case CCensusColumn::kMeasure:
        return QStringLiteral("Measure");
      case CCensusColumn::kNeighbours:
        return QStringLiteral("Neighbours");
      case CCensusColumn::kVertex:
        return QStringLiteral("Vertex");
      case CCensusColumn::kEdge:
        return QStringLiteral("Edge");
      case CCensusColumn::kConnected:
        return QStringLiteral("Connected");
      case CCensusColumn::kDimension:
        return QStringLiteral("Dimension");
      case CCensusColumn::kCertified:
        return QStringLiteral("Certified enclosure");
      case CCensusColumn::kPolynomial:
        return QStringLiteral("Growth polynomial");
      case CCensusColumn::kSearchCount:
        return QStringLiteral("Search count");
    }
  }
  if (role == Qt::ToolTipRole) {
    switch (c) {
      case CCensusColumn::kDigits:
        return QStringLiteral("The class's leader: its digits in lattice coordinates, sorted");
      case CCensusColumn::kClassSize:
        return QStringLiteral("Digit sets of the window that give this tile, moved or turned");
      case CCensusColumn::kValid:
        return QStringLiteral("A tile (empty: the search reached a limit)");
      case CCensusColumn::kLatticeIndex:
        return QStringLiteral("[Z\u00B2 : Z[E, D]], 1 for a primitive digit set");
      case CCensusColumn::kMeasure:
        return QStringLiteral("The tile's measure in cells of Z\u00B2");
      case CCensusColumn::kNeighbours:
        return QStringLiteral("Tiles of the tiling that meet it: vertex plus edge neighbours");
      case CCensusColumn::kVertex:
        return QStringLiteral("Neighbours that meet the tile in points");
      case CCensusColumn::kEdge:
        return QStringLiteral("Neighbours that meet the tile in a curve");
      case CCensusColumn::kSearchCount:
        return QStringLiteral(
            "The neighbour search's count, as quiltor-cli info prints it: the neighbours and "
            "their contacts with first-level pieces");
      default:
        break;
    }
  }
  return QVariant();
}

QString CCensusModel::Text(const CCensusRow& r, CCensusColumn column) const {
  switch (column) {
    case CCensusColumn::kPicture:
      return QString();
    case CCensusColumn::kDigits:
      return DigitsText(r.digits);
    case CCensusColumn::kClassSize:
      return Number(r.classSize);
    case CCensusColumn::kValid:
      return Truth(r.valid);
    case CCensusColumn::kLatticeIndex:
      return Number(r.latticeIndex);
    case CCensusColumn::kMeasure:
      return Number(r.measure);
    case CCensusColumn::kNeighbours:
      // Blank unless both parts are known, because a sum from one part would look like a real
      // count.
      if (!r.vertexNeighbours || !r.edgeNeighbours) return QString();
      return QString::number(*r.vertexNeighbours + *r.edgeNeighbours);
    case CCensusColumn::kVertex:
      return Number(r.vertexNeighbours);
    case CCensusColumn::kEdge:
      return Number(r.edgeNeighbours);
    case CCensusColumn::kConnected:
      return Truth(r.connected);
    case CCensusColumn::kDimension:
      return r.dimension ? QString::number(*r.dimension, 'f', 12) : QString();
    case CCensusColumn::kCertified:
      return QString::fromStdString(r.certified);
    case CCensusColumn::kPolynomial:
      return QString::fromStdString(r.polynomial);
    case CCensusColumn::kSearchCount:
      return Number(r.searchCount);
  }
  return QString();
}

// Gives null for a row whose page is not held, and does not ask for it, so callers must take null
// as "not here yet". The pointer is good only until the page is dropped or the model is queried
// anew.
const CCensusRow* CCensusModel::Row(int row) const {
  if (row < 0 || row >= count) return nullptr;
  auto found = pages.find(row / kPageRows);
  if (found == pages.end()) return nullptr;
  const size_t at = static_cast<size_t>(row % kPageRows);
  if (at >= found->second.rows.size()) return nullptr;
  found->second.used = ++useClock;
  return &found->second.rows[at];
}

bool CCensusModel::RowsLoaded(int first, int last) const {
  last = static_cast<int>(std::min<long long>(last, count - 1));
  // The test for last >= 0 handles the empty table. There last is -1, and -1 / kPageRows is 0 in
  // C++, so page 0 would otherwise be looked for.
  for (long long page = std::max(0, first) / kPageRows; page <= last / kPageRows && last >= 0;
       ++page) {
    if (!pages.count(page)) return false;
  }
  return true;
}

// Gives nothing if the row is not loaded or its digits do not fit the catalogue entry. The stored
// digits stay in leader, while digits holds them in map order, ready for MakeCensusTile.
std::optional<CCensusTile> CCensusModel::TileOf(int row) const {
  const CCensusRow* r = Row(row);
  if (!r) return std::nullopt;
  CCensusTile tile;
  tile.n = Info().n;
  tile.index = Info().index;
  tile.leader = r->digits;
  std::vector<CCensusDigit> leader;
  if (!ParseCensusDigits(r->digits, leader)) return std::nullopt;
  if (!CensusMapOrder(tile.n, tile.index, leader, tile.digits)) return std::nullopt;
  return tile;
}

QImage CCensusModel::Thumbnail(int row) const {
  const CCensusRow* r = Row(row);
  if (!r) return QImage();
  auto found = thumbnails.find(r->digits);
  return found == thumbnails.end() ? QImage() : found->second;
}

bool CCensusModel::ThumbnailFailed(int row) const {
  const CCensusRow* r = Row(row);
  return r && thumbnailsFailed.count(r->digits);
}

QVariant CCensusModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count || index.column() >= columnCount()) {
    return QVariant();
  }
  const CCensusColumn column = columns[static_cast<size_t>(index.column())];
  // Answered before the row is looked up, so measuring the picture column does not make pages
  // load.
  if (role == Qt::SizeHintRole && column == CCensusColumn::kPicture) {
    return QSize(kThumbnailWidth + 8, kThumbnailHeight + 4);
  }
  const CCensusRow* r = Row(index.row());
  if (!r) {
    // The view asks for what it paints, so a missing page is requested from here and the cell
    // stays a placeholder. PageArrived later emits dataChanged, which makes the view ask again.
    RequestPage(index.row() / kPageRows);
    if (role == Qt::DisplayRole && column == CCensusColumn::kDigits)
      return QStringLiteral("\u2026");
    return QVariant();
  }
  switch (role) {
    case Qt::DisplayRole:
      if (column == CCensusColumn::kPicture && thumbnailsFailed.count(r->digits)) {
        return QStringLiteral("no picture");
      }
      return Text(*r, column);
    case Qt::DecorationRole: {
      if (column != CCensusColumn::kPicture) return QVariant();
      auto found = thumbnails.find(r->digits);
      if (found != thumbnails.end()) return found->second;
      // Painting may come here many times before the picture is done. The pool refuses keys it
      // already has, so repeated requests do no harm.
      RequestThumbnail(index.row(), *r);
      return QVariant();
    }
    case Qt::TextAlignmentRole:
      if (column == CCensusColumn::kDigits || column == CCensusColumn::kCertified ||
          column == CCensusColumn::kPolynomial) {
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      }
      if (column == CCensusColumn::kValid || column == CCensusColumn::kConnected ||
          column == CCensusColumn::kPicture) {
        return QVariant(Qt::AlignCenter);
      }
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ToolTipRole:
      if (column == CCensusColumn::kPicture) {
        return thumbnailsFailed.count(r->digits)
                   ? QStringLiteral("This tile cannot be drawn")
                   : QStringLiteral("Double-click or Enter: open the tile");
      }
      return QVariant();
    default:
      return QVariant();
  }
}

void CCensusModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= static_cast<int>(columns.size())) return;
  CCensusSort wanted;
  wanted.column = columns[static_cast<size_t>(column)];
  // The pictures have no order of their own: they keep the leaders' order.
  if (wanted.column == CCensusColumn::kPicture) wanted.column = CCensusColumn::kDigits;
  wanted.descending = order == Qt::DescendingOrder;
  // The same order again would reset the model, dropping the pages and the view's selection for
  // nothing.
  if (wanted.column == sortOrder.column && wanted.descending == sortOrder.descending) return;
  sortOrder = wanted;
  Requery();
}

void CCensusModel::SetFilter(const CCensusFilter& wanted) {
  // Several controls and a timer can lead here with one and the same filter. Comparing field by
  // field keeps those repeats from resetting the table.
  if (wanted.valid == filter.valid && wanted.connected == filter.connected &&
      wanted.neighbours == filter.neighbours && wanted.minDimension == filter.minDimension &&
      wanted.maxDimension == filter.maxDimension && wanted.polynomial == filter.polynomial) {
    return;
  }
  filter = wanted;
  Requery();
}

// Starts over for the current filter and order. The new generation makes answers still on their
// way count for nothing. Thumbnails are kept, as their key is the digits and not the row.
void CCensusModel::Requery() {
  beginResetModel();
  ++generation;
  pages.clear();
  pagesAsked.clear();
  rowOfKey.clear();
  // The count runs on the calling thread, because the number of rows has to be known before the
  // reset ends.
  const long long counted = database->Count(filter);
  if (counted < 0) {
    lastError = database->LastError();
    count = 0;
  } else {
    count = counted;
  }
  {
    // Query and page list change under one lock, so the loader cannot pair an old page number with
    // the new query.
    std::lock_guard<std::mutex> hold(loaderLock);
    loaderQuery.generation = generation;
    loaderQuery.filter = filter;
    loaderQuery.sort = sortOrder;
    loaderQuery.count = count;
    loaderPages.clear();
  }
  endResetModel();
  // The signals wait until the reset is complete, so that receivers may ask the model for its
  // rows.
  if (counted < 0) emit QueryFailed(lastError);
  emit CountChanged(count);
  // Asks for the pages at the old scroll position right away. Once the view has settled after the
  // reset, it reports the rows it really shows.
  SetVisibleRows(static_cast<int>(visibleFirst), static_cast<int>(visibleLast));
}

// Tells the model which rows are in sight, with last below first for none. The range sets what the
// loader and the pool still find worth doing, which pages are requested and which are let go.
void CCensusModel::SetVisibleRows(int first, int last) {
  first = std::max(first, 0);
  visibleFirst = first;
  visibleLast = last;
  const long long shownLast = std::min<long long>(last, count - 1);
  // With pages of 100 rows the margin would be 200, and rows 500 to 509 in sight would give 300 to
  // 709, thus pages 3 to 7. nearFirst may be negative and is clamped only for the page number.
  nearFirst = first - kMarginRows;
  nearLast = std::max<long long>(shownLast, first) + kMarginRows;
  {
    std::lock_guard<std::mutex> hold(loaderLock);
    loaderQuery.firstPage = std::max(0LL, nearFirst) / kPageRows;
    loaderQuery.lastPage = nearLast / kPageRows;
  }
  pool->SetWanted(generation, nearFirst, nearLast);
  if (shownLast < first) return;
  for (long long page = first / kPageRows; page <= shownLast / kPageRows; ++page) {
    RequestPage(page);
  }
  // The thumbnails of the rows in sight, the first of them last so that they are drawn first.
  for (long long row = shownLast; row >= first; --row) {
    // Rows whose page is not here yet are passed over. PageArrived asks for their thumbnails when
    // it comes.
    const CCensusRow* r = Row(static_cast<int>(row));
    if (r && !thumbnails.count(r->digits)) RequestThumbnail(static_cast<int>(row), *r);
  }
  EvictPages();
}

void CCensusModel::RequestPage(long long page) const {
  // A page is asked for once only. The mark in pagesAsked goes away when the loader's answer
  // arrives, read or dropped, or when Requery clears everything.
  if (pages.count(page) || pagesAsked.contains(page)) return;
  pagesAsked.insert(page);
  {
    std::lock_guard<std::mutex> hold(loaderLock);
    // Put at the front, so the page asked for last is read first, which after scrolling is the one
    // in sight.
    loaderPages.push_front(page);
  }
  loaderWake.notify_one();
}

void CCensusModel::RequestThumbnail(int row, const CCensusRow& r) const {
  // A tile that could not be drawn once is not tried again. Digits that do not parse are entered
  // in the same set below.
  if (thumbnailsFailed.count(r.digits)) return;
  CThumbnailPool::Job job;
  job.key = r.digits;
  job.tile.n = Info().n;
  job.tile.index = Info().index;
  job.tile.leader = r.digits;
  if (!ParseCensusDigits(r.digits, job.tile.digits)) {
    thumbnailsFailed.insert(r.digits);
    return;
  }
  job.generation = generation;
  job.row = row;
  pool->Request(std::move(job));
}

// Runs on the loader thread. It answers each page it takes with one message, even when the page is
// out of range and not read, because the model keeps the page marked as asked until it hears back.
void CCensusModel::LoaderWork() {
  while (true) {
    long long page = 0;
    LoaderQuery query;
    bool wanted = false;
    {
      std::unique_lock<std::mutex> hold(loaderLock);
      loaderWake.wait(hold, [this] { return loaderStopping || !loaderPages.empty(); });
      if (loaderStopping) return;
      page = loaderPages.front();
      loaderPages.pop_front();
      // The query is copied under the same lock as the page is taken, so the two belong together.
      // The reading happens without the lock, and the window's thread is never held up by a slow
      // query.
      query = loaderQuery;
      wanted = page >= query.firstPage && page <= query.lastPage;
    }
    std::vector<CCensusRow> rows;
    bool ok = true;
    QString error;
    if (wanted) {
      ok = loaderDatabase->ReadPage(query.filter, query.sort, page * kPageRows, kPageRows,
                                    query.count, rows);
      if (!ok) error = loaderDatabase->LastError();
    }
    std::lock_guard<std::mutex> hold(mailLock);
    pageMail.push_back({query.generation, page, std::move(rows), ok, wanted, error});
    PostMail();
  }
}

// The caller must hold mailLock, as it guards mailPosted too. The queued call runs on the thread
// this object belongs to, whichever thread posts.
void CCensusModel::PostMail() {
  // One call on its way takes everything posted before it runs.
  if (mailPosted) return;
  mailPosted = true;
  QMetaObject::invokeMethod(
      this, [this] { TakeMail(); }, Qt::QueuedConnection);
}

void CCensusModel::TakeMail() {
  std::deque<PageMail> pagesCome;
  std::deque<ThumbnailMail> thumbnailsCome;
  {
    // The mail is swapped out and the flag cleared in one locked step, so anything posted later
    // queues a new call. It is handled after the lock is released, since the handlers emit signals
    // and start requests while other threads want to post.
    std::lock_guard<std::mutex> hold(mailLock);
    pagesCome.swap(pageMail);
    thumbnailsCome.swap(thumbnailMail);
    mailPosted = false;
  }
  for (PageMail& m : pagesCome) {
    if (m.wanted) {
      PageArrived(m.generation, m.page, std::move(m.rows), m.ok, m.error);
    } else {
      PageDropped(m.generation, m.page);
    }
  }
  // Pages go first, so that a thumbnail arriving in the same batch already finds its row in
  // rowOfKey.
  for (const ThumbnailMail& m : thumbnailsCome) ThumbnailArrived(m.job, m.image, m.dropped);
}

bool CCensusModel::Near(long long row) const { return row >= nearFirst && row <= nearLast; }

void CCensusModel::PageDropped(uint64_t pageGeneration, long long page) {
  if (pageGeneration != generation) return;
  pagesAsked.remove(page);
  // The view may have moved back to it after the loader found it out of sight: while it was
  // asked for, nothing asked again.
  const long long first = page * kPageRows;
  // Both ends of the page are tested, since either one may reach into the wanted range while the
  // rest lies outside.
  if (Near(first) || Near(first + kPageRows - 1)) RequestPage(page);
}

void CCensusModel::PageArrived(uint64_t pageGeneration, long long page,
                               std::vector<CCensusRow> rows, bool ok, const QString& error) {
  // Rows of an older query have other places in the table. The mark for this page was cleared by
  // Requery and may since have been set again for the new query, so it must not be removed here.
  if (pageGeneration != generation) return;
  pagesAsked.remove(page);
  if (!ok) {
    lastError = error;
    emit QueryFailed(error);
    return;
  }
  rowsRead += static_cast<long long>(rows.size());
  const long long first = page * kPageRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Remembers where each leader stands now, so that ThumbnailArrived can find the cell to
    // repaint.
    rowOfKey[rows[i].digits] = first + static_cast<long long>(i);
  }
  // An empty page makes last one less than first, and then there is nothing to announce.
  const long long last = first + static_cast<long long>(rows.size()) - 1;
  Page& stored = pages[page];
  stored.rows = std::move(rows);
  stored.used = ++useClock;
  if (last >= first) {
    emit dataChanged(this->index(static_cast<int>(first), 0),
                     this->index(static_cast<int>(last), columnCount() - 1));
    // Only the rows of this page that are in sight get thumbnails here. They are asked for from
    // the bottom up, because the pool draws the latest request first.
    const long long from = std::max(first, visibleFirst);
    const long long to = std::min(last, visibleLast);
    for (long long row = to; row >= from; --row) {
      const CCensusRow* r = Row(static_cast<int>(row));
      if (r && !thumbnails.count(r->digits)) RequestThumbnail(static_cast<int>(row), *r);
    }
  }
  EvictPages();
}

// Lets pages go until kMaxPages are left, together with their entries in rowOfKey. Pages in sight
// are never dropped, even if that leaves more than the limit.
void CCensusModel::EvictPages() {
  while (static_cast<int>(pages.size()) > kMaxPages) {
    // The page farthest from the rows in sight goes.
    const long long firstSeen = visibleFirst / kPageRows;
    const long long lastSeen = std::max(visibleLast, visibleFirst) / kPageRows;
    auto farthest = pages.end();
    long long distance = -1;
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      // The distance in pages from the visible range, 0 inside it. With pages 4 and 5 in sight and
      // 2, 4, 5 and 9 held, the distances are 2, 0, 0 and 4, so page 9 goes first.
      const long long d = it->first < firstSeen  ? firstSeen - it->first
                          : it->first > lastSeen ? it->first - lastSeen
                                                 : 0;
      if (d > distance) {
        distance = d;
        farthest = it;
      }
    }
    // A largest distance of 0 means that all pages left are in sight. Without this return the loop
    // would drop one of them, and the view would ask for it again at once.
    if (farthest == pages.end() || distance == 0) return;
    for (const CCensusRow& r : farthest->second.rows) rowOfKey.erase(r.digits);
    pages.erase(farthest);
  }
}

void CCensusModel::ThumbnailArrived(const CThumbnailPool::Job& job, const QImage& image,
                                    bool dropped) {
  if (dropped) {
    // A dropped job is asked for again only if it still matters: same query, row near the visible
    // ones and no picture yet. The row must also be loaded and still hold these digits.
    if (job.generation != generation || !Near(job.row) || thumbnails.count(job.key)) return;
    const CCensusRow* r = Row(static_cast<int>(job.row));
    if (r && r->digits == job.key) RequestThumbnail(static_cast<int>(job.row), *r);
    return;
  }
  if (image.isNull()) {
    thumbnailsFailed.insert(job.key);
  } else if (!thumbnails.count(job.key)) {
    thumbnails.emplace(job.key, image);
    thumbnailOrder.push_back(job.key);
    // The thumbnail stored longest goes first, however recently it was shown. Order list and map
    // are changed together, so each key in one is also in the other.
    while (static_cast<int>(thumbnailOrder.size()) > kMaxThumbnails) {
      thumbnails.erase(thumbnailOrder.front());
      thumbnailOrder.pop_front();
    }
  }
  // The row is looked up by key and not taken from the job, since the table may have been sorted
  // or filtered while the picture was drawn. If its page is not held there is no cell to repaint,
  // but the picture is kept.
  auto found = rowOfKey.find(job.key);
  if (found == rowOfKey.end()) return;
  const int picture = ColumnOf(CCensusColumn::kPicture);
  const QModelIndex at = index(static_cast<int>(found->second), picture);
  emit dataChanged(at, at);
}

// ---------------------------------------------------------------------------------------------
// The window.

namespace {

QComboBox* TruthBox(const QString& yes, const QString& no) {
  auto* box = new QComboBox;
  // Each entry carries its enum value as data. ApplyFilter reads that and not the position, so the
  // entries could be reordered freely.
  box->addItem(QStringLiteral("any"), static_cast<int>(CCensusTruth::kAny));
  box->addItem(yes, static_cast<int>(CCensusTruth::kYes));
  box->addItem(no, static_cast<int>(CCensusTruth::kNo));
  box->addItem(QStringLiteral("unknown"), static_cast<int>(CCensusTruth::kUnknown));
  return box;
}

std::optional<double> Bound(const QLineEdit* edit) {
  bool ok = false;
  const double v = QLocale::c().toDouble(edit->text().trimmed(), &ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Enter on a row opens it, as a double click does; the table's own Enter only moves on.
class CCensusTable : public QTableView {
 public:
  std::function<void(const QModelIndex&)> onEnter;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentIndex().isValid()) {
      if (onEnter) onEnter(currentIndex());
      e->accept();
      return;
    }
    QTableView::keyPressEvent(e);
  }
};

}  // namespace

CCensusBrowser::CCensusBrowser(const QString& path, QWidget* parent, int thumbnailThreads)
    : QWidget(parent, Qt::Window) {
  auto database = std::make_unique<CCensusDatabase>();
  // On failure the reason stays in error and neither the model nor the controls are made. The
  // other methods therefore test their pointers before using them.
  if (!database->Open(path, error)) return;
  // A copy, because the database is handed over to the model on the next line.
  const CCensusInfo info = database->Info();
  model = new CCensusModel(std::move(database), thumbnailThreads, this);

  // The window text and the file name are put in by one call of arg, so a percent sign with a
  // digit in the first is not taken for the place of the second.
  setWindowTitle(QString("Census %1/%2, window %3 \u2013 %4")
                     .arg(info.n)
                     .arg(info.index)
                     .arg(QString::fromStdString(info.window), QFileInfo(path).fileName()));

  validBox = TruthBox(QStringLiteral("tiles"), QStringLiteral("no tiles"));
  connectedBox = TruthBox(QStringLiteral("connected"), QStringLiteral("not connected"));
  neighboursBox = new QSpinBox;
  neighboursBox->setRange(-1, 100000);
  // -1 lies outside the real counts and is the box's minimum, at which the special text "any" is
  // shown. ApplyFilter sets a condition only from 0 upwards.
  neighboursBox->setValue(-1);
  neighboursBox->setSpecialValueText(QStringLiteral("any"));
  neighboursBox->setToolTip(QStringLiteral("Vertex plus edge neighbours"));
  minDimensionEdit = new QLineEdit;
  maxDimensionEdit = new QLineEdit;
  minDimensionEdit->setPlaceholderText(QStringLiteral("from"));
  maxDimensionEdit->setPlaceholderText(QStringLiteral("to"));
  minDimensionEdit->setMaximumWidth(90);
  maxDimensionEdit->setMaximumWidth(90);
  polynomialEdit = new QLineEdit;
  polynomialEdit->setPlaceholderText(QStringLiteral("part of the growth polynomial"));
  polynomialEdit->setClearButtonEnabled(true);

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(QStringLiteral("Valid")));
  filters->addWidget(validBox);
  filters->addSpacing(8);
  filters->addWidget(new QLabel(QStringLiteral("Connected")));
  filters->addWidget(connectedBox);
  filters->addSpacing(8);
  filters->addWidget(new QLabel(QStringLiteral("Neighbours")));
  filters->addWidget(neighboursBox);
  filters->addSpacing(8);
  filters->addWidget(new QLabel(QStringLiteral("Dimension")));
  filters->addWidget(minDimensionEdit);
  filters->addWidget(new QLabel(QStringLiteral("\u2013")));
  filters->addWidget(maxDimensionEdit);
  filters->addSpacing(8);
  filters->addWidget(new QLabel(QStringLiteral("Polynomial")));
  filters->addWidget(polynomialEdit, 1);

  auto* view = new CCensusTable;
  table = view;
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // All rows get one fixed height, so the view can place any of them without asking the model
  // about its contents. The four extra pixels match the picture column's size hint.
  table->verticalHeader()->setDefaultSectionSize(CCensusModel::kThumbnailHeight + 4);
  table->setIconSize(QSize(CCensusModel::kThumbnailWidth, CCensusModel::kThumbnailHeight));
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Set before sorting is enabled, because enabling it sorts at once by whatever the indicator
  // shows.
  table->horizontalHeader()->setSortIndicator(model->ColumnOf(CCensusColumn::kDigits),
                                              Qt::AscendingOrder);
  table->setSortingEnabled(true);
  table->setColumnWidth(model->ColumnOf(CCensusColumn::kPicture),
                        CCensusModel::kThumbnailWidth + 12);
  // Room for the leader's digits of this census, a few places each.
  QStringList sample;
  for (int i = 0; i < info.n; ++i) sample << QStringLiteral("(-5,-5)");
  table->setColumnWidth(
      model->ColumnOf(CCensusColumn::kDigits),
      std::clamp(table->fontMetrics().horizontalAdvance(sample.join(' ')) + 16, 160, 640));
  table->setColumnWidth(model->ColumnOf(CCensusColumn::kDimension), 130);
  table->setColumnWidth(model->ColumnOf(CCensusColumn::kCertified), 260);
  table->setColumnWidth(model->ColumnOf(CCensusColumn::kPolynomial), 320);
  for (CCensusColumn c :
       {CCensusColumn::kClassSize, CCensusColumn::kValid, CCensusColumn::kLatticeIndex,
        CCensusColumn::kMeasure, CCensusColumn::kNeighbours, CCensusColumn::kVertex,
        CCensusColumn::kEdge, CCensusColumn::kConnected, CCensusColumn::kSearchCount}) {
    // The two lattice columns are missing in some files, where ColumnOf gives -1.
    if (model->ColumnOf(c) >= 0) table->setColumnWidth(model->ColumnOf(c), 80);
  }

  status = new QLabel;
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table, 1);
  layout->addWidget(status);

  auto* pending = new QTimer(this);
  pending->setSingleShot(true);
  // Each keystroke starts the 300 milliseconds anew, so a filter is applied when typing pauses and
  // not once for every letter.
  pending->setInterval(300);
  connect(pending, &QTimer::timeout, this, &CCensusBrowser::ApplyFilter);
  settle = new QTimer(this);
  settle->setSingleShot(true);
  // With an interval of 0 it fires when the event loop is next idle. Many scroll steps then lead
  // to one update, made after the table has its new layout.
  settle->setInterval(0);
  connect(settle, &QTimer::timeout, this, &CCensusBrowser::UpdateVisible);

  connect(validBox, &QComboBox::currentIndexChanged, this, &CCensusBrowser::ApplyFilter);
  connect(connectedBox, &QComboBox::currentIndexChanged, this, &CCensusBrowser::ApplyFilter);
  connect(neighboursBox, &QSpinBox::valueChanged, this, &CCensusBrowser::ApplyFilter);
  for (QLineEdit* edit : {minDimensionEdit, maxDimensionEdit, polynomialEdit}) {
    connect(edit, &QLineEdit::textChanged, pending, qOverload<>(&QTimer::start));
    // Enter or leaving the field applies the filter at once. If the timer still fires afterwards
    // it brings the same filter, which SetFilter ignores.
    connect(edit, &QLineEdit::editingFinished, this, &CCensusBrowser::ApplyFilter);
  }
  connect(table->verticalScrollBar(), &QScrollBar::valueChanged, settle,
          qOverload<>(&QTimer::start));
  connect(model, &QAbstractItemModel::modelReset, settle, qOverload<>(&QTimer::start));
  connect(model, &CCensusModel::CountChanged, this, &CCensusBrowser::UpdateStatus);
  connect(model, &CCensusModel::QueryFailed, this, &CCensusBrowser::UpdateStatus);
  connect(model, &QAbstractItemModel::dataChanged, this, &CCensusBrowser::UpdateStatus);
  connect(table, &QAbstractItemView::doubleClicked, this, &CCensusBrowser::Activate);
  view->onEnter = [this](const QModelIndex& at) { Activate(at); };

  resize(1200, 640);
  UpdateVisible();
  UpdateStatus();
}

CCensusBrowser::~CCensusBrowser() = default;

void CCensusBrowser::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The table's viewport may not have its new size yet, so the visible rows are worked out a
  // moment later. The timer does not exist if the database could not be opened.
  if (settle) settle->start();
}

void CCensusBrowser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (settle) settle->start();
}

// Builds the whole filter from all the controls each time, whichever of them changed. Controls
// left empty or at "any" add no condition.
void CCensusBrowser::ApplyFilter() {
  if (!model) return;
  CCensusFilter f;
  f.valid = static_cast<CCensusTruth>(validBox->currentData().toInt());
  f.connected = static_cast<CCensusTruth>(connectedBox->currentData().toInt());
  if (neighboursBox->value() >= 0) f.neighbours = neighboursBox->value();
  f.minDimension = Bound(minDimensionEdit);
  f.maxDimension = Bound(maxDimensionEdit);
  f.polynomial = Utf8(polynomialEdit->text());
  model->SetFilter(f);
}

void CCensusBrowser::UpdateVisible() {
  if (!model) return;
  const int rows = model->rowCount();
  if (rows == 0) {
    model->SetVisibleRows(0, -1);
    return;
  }
  int first = table->rowAt(0);
  int last = table->rowAt(table->viewport()->height() - 1);
  if (first < 0) first = 0;
  // rowAt gives -1 below the last row. When 3 rows do not fill the viewport, its bottom hits none
  // of them, and the last visible row is 3 - 1 = 2.
  if (last < 0) last = rows - 1;
  model->SetVisibleRows(first, last);
}

// Without a status label, which is the case after a failed opening, the reason for the failure
// takes its place.
QString CCensusBrowser::StatusText() const { return status ? status->text() : error; }

void CCensusBrowser::UpdateStatus() {
  if (!model) return;
  const CCensusInfo& info = model->Info();
  QString text =
      QString(
          "%1 of %2 classes \u00B7 catalogue entry %3 of %4 digits, expansion "
          "%5, window %6, certified %7 \u00B7 schema %8 \u00B7 %9 rows read")
          .arg(model->rowCount())
          .arg(model->TotalClasses())
          .arg(info.index)
          .arg(info.n)
          .arg(QString::fromStdString(info.expansion), QString::fromStdString(info.window),
               QString::fromStdString(info.certified), QString::fromStdString(info.version))
          .arg(model->RowsRead());
  // The error text is added after all the other places are filled, so a percent sign in it cannot
  // upset them.
  if (!model->LastError().isEmpty()) text += QString(" \u00B7 %1").arg(model->LastError());
  status->setText(text);
}

void CCensusBrowser::Activate(const QModelIndex& index) {
  if (!model || !index.isValid()) return;
  const std::optional<CCensusTile> tile = model->TileOf(index.row());
  // Nothing happens for a row that is still loading, or whose digits fit no map order.
  if (!tile) return;
  emit TileChosen(*tile);
  if (onOpen) onOpen(*tile);
}

CCensusBrowser* ShowCensusBrowser(QWidget* parent, const QString& path,
                                  std::function<void(const CCensusTile&)> open,
                                  const std::function<void(const QString&)>& tell) {
  auto* browser = new CCensusBrowser(path, parent);
  if (!browser->IsOpen()) {
    // The reason is copied before the browser that holds it is deleted. The caller then gets null,
    // having been told through tell or, without it, by a message box.
    const QString why = browser->Error();
    delete browser;
    if (tell) {
      tell(why);
    } else {
      QMessageBox::warning(parent, QStringLiteral("Open Census"), why);
    }
    return nullptr;
  }
  // The window deletes itself when it is closed, so the returned pointer is good only until then.
  // A caller that keeps it longer needs a guarded pointer such as QPointer.
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->onOpen = std::move(open);
  browser->show();
  return browser;
}

CCensusBrowser* ShowCensusBrowser(QWidget* parent, std::function<void(const CCensusTile&)> open) {
  const QString path = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Open Census"), QString(),
      QStringLiteral("Census databases (*.sqlite *.sqlite3 *.db);;All Files (*)"));
  // An empty path means that the file dialog was cancelled. That is no error, so null is returned
  // without a message.
  if (path.isEmpty()) return nullptr;
  return ShowCensusBrowser(parent, path, std::move(open));
}
