#pragma once
// The census browser: a window over the SQLite database that quiltor-census writes, opened read
// only. A table of the classes, sorted and filtered in SQL and read in pages, so that a census of
// hundreds of thousands of classes scrolls without being loaded; a thumbnail per visible row,
// drawn by worker threads with a renderer each; and the tile of a row rebuilt for the library.
#include <QAbstractTableModel>
#include <QImage>
#include <QSet>
#include <QString>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CTile;
class CTileRenderer;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableView;
class QTimer;
struct sqlite3;

// A digit in lattice coordinates.
struct CCensusDigit {
  int x = 0;
  int y = 0;
  bool operator==(const CCensusDigit&) const = default;
};

// What the browser hands on when a row is opened: the catalogue entry and the class leader's
// digits in the order of the entry's maps, which is how the census analysed it.
struct CCensusTile {
  int n = 0;
  int index = 0;
  std::vector<CCensusDigit> digits;  // map order
  std::string leader;                // the row's digits as stored (sorted, JSON)
};

// The digits of a census row, "[[x,y],...]"; false for any other text.
bool ParseCensusDigits(const std::string& text, std::vector<CCensusDigit>& out);
// The census stores a leader's digits sorted; the tile takes them one per residue class modulo E,
// in the order of the catalogue tile's maps. False, with the reason, when the digits are not one
// per class of catalogue entry (n, index), or the entry has no exact lattice.
bool CensusMapOrder(int n, int index, const std::vector<CCensusDigit>& digits,
                    std::vector<CCensusDigit>& mapOrder, std::string* whyNot = nullptr);
// The tile of a census row: catalogue entry (n, index) with its maps' digits replaced, its view
// placed on it, as the file of its internal text opens. Named "census N/INDEX". Null, with the
// reason, when the digits do not fit the entry.
std::unique_ptr<CTile> MakeCensusTile(const CCensusTile& tile, std::string* whyNot = nullptr);

// A thumbnail of a picture of a tile: the part the tile covers (its pixels that are not black),
// with a margin, at width x height; the whole picture where nothing is drawn.
QImage CensusThumbnail(const QImage& picture, int width, int height);

// One class of the census; absent values are SQL NULLs.
struct CCensusRow {
  std::string digits;
  std::optional<long long> classSize;
  std::optional<int> valid;
  std::optional<long long> latticeIndex;
  std::optional<long long> measure;
  std::optional<int> searchCount;  // the census's neighbours column
  std::optional<int> vertexNeighbours;
  std::optional<int> edgeNeighbours;
  std::optional<int> connected;
  std::optional<double> dimension;
  std::string certified;
  std::string polynomial;
};

enum class CCensusColumn {
  kPicture,
  kDigits,
  kClassSize,
  kValid,
  kLatticeIndex,
  kMeasure,
  kNeighbours,  // vertex + edge neighbours: the tiles it touches
  kVertex,
  kEdge,
  kConnected,
  kDimension,
  kCertified,
  kPolynomial,
  kSearchCount,
};

// Yes, no or unknown (NULL) for a column of 1, 0 and NULL; kAny keeps every row.
enum class CCensusTruth { kAny, kYes, kNo, kUnknown };

struct CCensusFilter {
  CCensusTruth valid = CCensusTruth::kAny;
  CCensusTruth connected = CCensusTruth::kAny;
  std::optional<int> neighbours;  // vertex + edge
  std::optional<double> minDimension;
  std::optional<double> maxDimension;
  std::string polynomial;  // part of the growth polynomial, blanks ignored
};

struct CCensusSort {
  CCensusColumn column = CCensusColumn::kDigits;
  bool descending = false;
};

// What the census table says about the run.
struct CCensusInfo {
  std::string version;
  int n = 0;
  int index = 0;
  std::string expansion;
  std::string window;
  std::string certified;
  bool hasLattice = false;  // lattice_index and measure (schema 2)
};

// A read-only connection to a census database.
class CCensusDatabase {
 public:
  CCensusDatabase() = default;
  ~CCensusDatabase();
  CCensusDatabase(const CCensusDatabase&) = delete;
  CCensusDatabase& operator=(const CCensusDatabase&) = delete;

  // Opens the file read only and checks that it holds a census this program reads; false with
  // the reason otherwise.
  bool Open(const QString& path, QString& whyNot);
  bool IsOpen() const { return db != nullptr; }
  const CCensusInfo& Info() const { return info; }
  QString Path() const { return path; }

  // Classes that pass the filter; -1 when the query fails.
  long long Count(const CCensusFilter& filter);
  // Rows offset ... offset + limit - 1 of the filtered, sorted classes; false when the query
  // fails. The last rows of a long list are read from its end, so that no page costs more than
  // sorting half of the table.
  bool ReadPage(const CCensusFilter& filter, const CCensusSort& sort, long long offset, int limit,
                long long total, std::vector<CCensusRow>& rows);
  QString LastError() const { return lastError; }

 private:
  void Close();
  sqlite3* db = nullptr;
  CCensusInfo info;
  QString path;
  QString lastError;
};

// Thumbnails drawn on worker threads, each with a renderer of its own, newest request first; a
// request whose row has scrolled out of reach is dropped unread.
class CThumbnailPool {
 public:
  struct Job {
    std::string key;  // the leader's digits
    CCensusTile tile;
    uint64_t generation = 0;
    long long row = 0;
  };
  // Job.tile holds the leader's digits, sorted; the worker puts them in map order.
  // Called on a worker thread; image is null when the tile could not be drawn, and when the job
  // was dropped unread (dropped).
  using Deliver = std::function<void(const Job& job, const QImage& image, bool dropped)>;

  CThumbnailPool(int threads, int width, int height, Deliver deliver);
  ~CThumbnailPool();
  CThumbnailPool(const CThumbnailPool&) = delete;
  CThumbnailPool& operator=(const CThumbnailPool&) = delete;

  // False when that key is already waiting or being drawn.
  bool Request(Job job);
  // Rows first ... last of that generation are wanted; others are dropped when their turn comes.
  void SetWanted(uint64_t generation, long long first, long long last);
  int Threads() const { return static_cast<int>(workers.size()); }
  // Tiles are drawn this many times larger than the thumbnail, which is cut from that picture.
  static constexpr int kThumbnailScale = 3;

 private:
  void Work(int slot);
  // False, image null, when the tile cannot be drawn.
  bool Draw(CTileRenderer& renderer, const Job& job, QImage& image);

  int width;
  int height;
  Deliver deliver;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Job> queue;                 // newest at the front
  std::unordered_set<std::string> busy;  // keys waiting or being drawn
  uint64_t wantedGeneration = 0;
  long long wantedFirst = 0;
  long long wantedLast = -1;
  bool stopping = false;
  std::vector<std::unique_ptr<CTileRenderer>> renderers;
  std::vector<std::thread> workers;
};

// The table of a census: the filtered, sorted classes counted in SQL and read in pages by a loader
// thread with a connection of its own; a row not yet read shows empty until its page comes.
class CCensusModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kPageRows = 128;
  static constexpr int kMaxPages = 48;
  static constexpr int kThumbnailWidth = 80;
  static constexpr int kThumbnailHeight = 60;

  // Takes the opened database for counting; the loader opens the same file once more.
  explicit CCensusModel(std::unique_ptr<CCensusDatabase> database, int thumbnailThreads = 0,
                        QObject* parent = nullptr);
  ~CCensusModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  const CCensusInfo& Info() const { return database->Info(); }
  CCensusColumn ColumnAt(int column) const { return columns[static_cast<size_t>(column)]; }
  // The model column of a kind; -1 when this census has none.
  int ColumnOf(CCensusColumn kind) const;
  void SetFilter(const CCensusFilter& filter);
  const CCensusFilter& Filter() const { return filter; }
  const CCensusSort& Sort() const { return sortOrder; }
  // Classes in the whole census (unfiltered).
  long long TotalClasses() const { return totalClasses; }

  // The rows the view shows: their pages are read and their thumbnails drawn first.
  void SetVisibleRows(int first, int last);
  // Loaded rows; null for a row whose page has not come yet.
  const CCensusRow* Row(int row) const;
  bool RowsLoaded(int first, int last) const;
  // The tile of a loaded row; nullopt when the row has not been read or its digits do not parse.
  std::optional<CCensusTile> TileOf(int row) const;
  // The thumbnail of a loaded row, when drawn; null otherwise.
  QImage Thumbnail(int row) const;
  // The row's tile could not be drawn.
  bool ThumbnailFailed(int row) const;
  // Rows read from the database so far, over all pages.
  long long RowsRead() const { return rowsRead; }
  int PagesHeld() const { return static_cast<int>(pages.size()); }
  QString LastError() const { return lastError; }

 signals:
  // The count or a query failed; the text says why.
  void QueryFailed(const QString& why);
  void CountChanged(long long rows);

 private:
  struct Page {
    std::vector<CCensusRow> rows;
    uint64_t used = 0;
  };
  void Requery();
  void RequestPage(long long page) const;
  void RequestThumbnail(int row, const CCensusRow& r) const;
  void PageArrived(uint64_t generation, long long page, std::vector<CCensusRow> rows, bool ok,
                   const QString& error);
  void ThumbnailArrived(const CThumbnailPool::Job& job, const QImage& image, bool dropped);
  void PageDropped(uint64_t pageGeneration, long long page);
  // The row is in sight, or near enough to be read and drawn.
  bool Near(long long row) const;
  void LoaderWork();
  void EvictPages();
  QString Text(const CCensusRow& r, CCensusColumn column) const;

  std::unique_ptr<CCensusDatabase> database;
  std::vector<CCensusColumn> columns;
  CCensusFilter filter;
  CCensusSort sortOrder;
  long long count = 0;
  long long totalClasses = 0;
  uint64_t generation = 1;
  QString lastError;
  long long rowsRead = 0;

  // UI thread only; mutable because data() asks for what it shows.
  mutable std::map<long long, Page> pages;
  mutable uint64_t useClock = 0;
  mutable QSet<long long> pagesAsked;
  mutable std::unordered_map<std::string, QImage> thumbnails;
  mutable std::list<std::string> thumbnailOrder;  // oldest first
  mutable std::unordered_set<std::string> thumbnailsFailed;
  std::unordered_map<std::string, long long> rowOfKey;  // rows of the loaded pages
  long long visibleFirst = 0;
  long long visibleLast = -1;
  // The rows whose pages and thumbnails are wanted: those in sight and some around them.
  long long nearFirst = 0;
  long long nearLast = -1;

  // The loader: one thread, its own connection, newest page first.
  struct LoaderQuery {
    uint64_t generation = 0;
    CCensusFilter filter;
    CCensusSort sort;
    long long count = 0;
    long long firstPage = 0;
    long long lastPage = -1;
  };
  mutable std::mutex loaderLock;
  mutable std::condition_variable loaderWake;
  mutable std::deque<long long> loaderPages;  // newest at the front
  LoaderQuery loaderQuery;
  bool loaderStopping = false;
  std::unique_ptr<CCensusDatabase> loaderDatabase;
  std::thread loader;

  std::unique_ptr<CThumbnailPool> pool;

  // What the loader and the workers hand to the UI thread, under a lock of its own: the lock, not
  // the queued call that tells of it, orders their writes before the UI thread's reads.
  struct PageMail {
    uint64_t generation = 0;
    long long page = 0;
    std::vector<CCensusRow> rows;
    bool ok = true;
    bool wanted = true;
    QString error;
  };
  struct ThumbnailMail {
    CThumbnailPool::Job job;
    QImage image;
    bool dropped = false;
  };
  // Called with mailLock held.
  void PostMail();
  void TakeMail();
  std::mutex mailLock;
  std::deque<PageMail> pageMail;
  std::deque<ThumbnailMail> thumbnailMail;
  bool mailPosted = false;
};

// The browser window: filters above the table, a status line below.
class CCensusBrowser : public QWidget {
  Q_OBJECT

 public:
  // Opens the census at path; IsOpen() tells whether that worked and Error() why not.
  explicit CCensusBrowser(const QString& path, QWidget* parent = nullptr, int thumbnailThreads = 0);
  ~CCensusBrowser() override;

  bool IsOpen() const { return model != nullptr; }
  QString Error() const { return error; }
  CCensusModel* Model() const { return model; }
  QTableView* Table() const { return table; }
  QComboBox* ValidFilter() const { return validBox; }
  QComboBox* ConnectedFilter() const { return connectedBox; }
  QSpinBox* NeighboursFilter() const { return neighboursBox; }
  QLineEdit* MinDimensionFilter() const { return minDimensionEdit; }
  QLineEdit* MaxDimensionFilter() const { return maxDimensionEdit; }
  QLineEdit* PolynomialFilter() const { return polynomialEdit; }
  QString StatusText() const;

  // Called with the tile of a row that is double-clicked or entered.
  std::function<void(const CCensusTile&)> onOpen;

 signals:
  void TileChosen(const CCensusTile& tile);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyFilter();
  void UpdateVisible();
  void UpdateStatus();
  void Activate(const QModelIndex& index);

  QString error;
  CCensusModel* model = nullptr;
  QTableView* table = nullptr;
  QComboBox* validBox = nullptr;
  QComboBox* connectedBox = nullptr;
  QSpinBox* neighboursBox = nullptr;
  QLineEdit* minDimensionEdit = nullptr;
  QLineEdit* maxDimensionEdit = nullptr;
  QLineEdit* polynomialEdit = nullptr;
  QLabel* status = nullptr;
  QTimer* settle = nullptr;  // the rows in sight are told once the view has moved
};

// File > Open Census...: the census at path in a window of its own (deleted when closed), whose
// opened rows go to open; null, after telling the user why (through tell, else a message box),
// when the file is no census this program reads.
CCensusBrowser* ShowCensusBrowser(QWidget* parent, const QString& path,
                                  std::function<void(const CCensusTile&)> open,
                                  const std::function<void(const QString&)>& tell = {});
// The same after asking for the file; nothing happens when the user cancels.
CCensusBrowser* ShowCensusBrowser(QWidget* parent, std::function<void(const CCensusTile&)> open);
