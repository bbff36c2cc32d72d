// quiltor._engine: the engine's tiles, analyses and renderer for Python. Every tile object owns
// its engine tile outright (and its share of the number system), so it outlives whatever it was
// read or built from. The heavy calls run without the GIL; a tile's own lock keeps two threads
// from working on the same engine tile at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "QuiltorVersion.h"
#include "core/BoundaryBuilder.h"
#include "core/CandidateText.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "document/TileDocument.h"
#include "document/TileEdits.h"
#include "exact/ExactAnalysis.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "render/RasterImage.h"
#include "render/RenderLimits.h"
#include "render/TilePicture.h"

namespace py = pybind11;

namespace {

constexpr int kMinDigits = 2;
constexpr int kMaxDigits = 99;
// Digits beyond this are far outside any useful tile and would lose exactness in products.
constexpr long long kMaxDigitCoordinate = 1LL << 20;

struct TileAnalysis {
  int neighbours = -1;
  std::optional<double> dimension;
  std::optional<int> boundarySets;
  // Exact one-set tiles of digits only.
  std::optional<long long> latticeIndex;
  std::optional<long long> measure;
  std::string overlap;          // why the tile is no tile of its lattice, or empty
  std::string dimensionReason;  // why dimension is None
};

// The lattice facts as the dict that lattice() gives and exact() includes.
void PutLattice(py::dict& out, const CExactLattice& l) {
  out["lattice"] = l.known ? py::object(py::str(l.lattice)) : py::object(py::none());
  out["lattice_index"] = l.known ? py::object(py::int_(l.index)) : py::object(py::none());
  out["measure"] =
      l.known && l.measure > 0 ? py::object(py::int_(l.measure)) : py::object(py::none());
  out["overlap"] = l.overlap.empty() ? py::object(py::none()) : py::object(py::str(l.overlap));
  py::list tilings;
  for (const CExactTiling& t : l.tilings) {
    py::dict item;
    item["lattice"] = t.lattice;
    item["vertex_neighbours"] = t.vertices;
    item["edge_neighbours"] = t.edges;
    tilings.append(item);
  }
  out["tiling_lattices"] = tilings;
}

int CountSets(const CIfsSet* set) {
  int n = 0;
  for (; set; set = set->next) ++n;
  return n;
}

// Tile texts are 8-bit characters; Python sees them as Latin-1, which maps every byte.
py::str Latin1(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// A str as the 8-bit text tiles hold (Latin-1); ValueError for characters beyond it.
std::string ToLatin1(const py::str& text, const char* what) {
  PyObject* encoded = PyUnicode_AsLatin1String(text.ptr());
  if (!encoded) {
    PyErr_Clear();
    throw py::value_error(std::string(what) + " must be 8-bit text (Latin-1)");
  }
  std::string out = py::reinterpret_steal<py::bytes>(encoded);
  return out;
}

// A ValueError whose message may carry 8-bit text (tile names), shown as Latin-1.
py::value_error ValueError(const std::string& message) {
  std::string utf8;
  for (unsigned char c : message) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return py::value_error(utf8);
}

// MemoryError with the engine's reason: the engine gives up a search or a picture when memory
// runs out, and says so, instead of ending the program. Needs the GIL.
[[noreturn]] void RaiseMemoryError(const std::string& reason) {
  PyErr_SetString(PyExc_MemoryError, reason.c_str());
  throw py::error_already_set();
}

class PyTile {
 public:
  explicit PyTile(std::unique_ptr<CTile> t) : tile(std::move(t)) {}

  std::string Name() {
    std::lock_guard<std::mutex> hold(lock);
    return tile->Name() ? tile->Name() : "";
  }

  py::str NameText() { return Latin1(Name()); }

  py::str Text(const std::string& formatName) {
    const std::optional<SaveFormat> format = SaveFormatNamed(formatName);
    if (!format) {
      throw ValueError("unknown format '" + formatName +
                       "' (internal, fractint, ornavex or lsystem)");
    }
    std::optional<std::string> text;
    {
      std::lock_guard<std::mutex> hold(lock);
      text = GetIfsText(*tile, *format);
    }
    if (!text) throw ValueError("Unable convert this set to current text format: " + Name());
    return Latin1(*text);
  }

  // (element, power, (x, y)) of every map in list order; digits in lattice coordinates.
  std::vector<std::tuple<int, int, std::pair<double, double>>> Maps() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::tuple<int, int, std::pair<double, double>>> out;
    for (const CIfsMap* m = tile->maps; m; m = m->next)
      out.emplace_back(m->element, m->power, std::make_pair(m->digit.x, m->digit.y));
    return out;
  }

  std::vector<std::pair<double, double>> Digits() {
    std::vector<std::pair<double, double>> out;
    for (const auto& map : Maps()) out.push_back(std::get<2>(map));
    return out;
  }

  std::optional<std::tuple<double, double, double, double>> Expansion() {
    std::lock_guard<std::mutex> hold(lock);
    if (!tile->numberSystem) return std::nullopt;
    const CMatrix2& e = tile->numberSystem->expansion;
    return std::make_tuple(e.a, e.b, e.c, e.d);
  }

  // Lattice matrices of the tile's symmetry group, in the system's order.
  std::vector<std::tuple<double, double, double, double>> Group() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::tuple<double, double, double, double>> out;
    if (!tile->numberSystem) return out;
    const CNumberSystem& system = *tile->numberSystem;
    for (int i = 0; i < system.elementCount && i < static_cast<int>(system.elements.size()); ++i) {
      const CMatrix2& g = system.elements[static_cast<size_t>(i)].latticeMatrix;
      out.emplace_back(g.a, g.b, g.c, g.d);
    }
    return out;
  }

  bool IsExact() {
    std::lock_guard<std::mutex> hold(lock);
    return tile->IsExact();
  }

  int SetCount() {
    std::lock_guard<std::mutex> hold(lock);
    return CountSets(tile->sets);
  }

  // What the neighbour search returns for the tile's sets, as quiltor-cli info prints it.
  int Neighbours() {
    int found = 0;
    bool noMemory = false;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      found = Builder().FindNeighbours(tile.get(), tile->sets).SignedCount();
      noMemory = Builder().OutOfMemory();
    }
    if (noMemory) RaiseMemoryError(std::string(CBoundaryBuilder::kNoMemoryReason) + ": " + Name());
    return found;
  }

  // The boundary dimension of the current set as boundary mode computes it.
  double Dimension() {
    std::optional<double> d;
    std::string why;
    bool noMemory = false;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      d = DimensionLocked(&why);
      noMemory = Builder().OutOfMemory();
    }
    if (noMemory) RaiseMemoryError(why + ": " + Name());
    if (!d) throw ValueError(why + ": " + Name());
    return *d;
  }

  // The boundary tile as boundary mode builds it, in the tile's view.
  std::unique_ptr<PyTile> Boundary() {
    std::unique_ptr<CTile> out;
    bool noMemory = false;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      if (Builder().Build(tile.get(), tile->currentSet) && tile->boundary) {
        tile->boundary->position = tile->position;
        out = std::move(tile->boundary);
        tile->boundaryDirty = true;
      }
      noMemory = Builder().OutOfMemory();
    }
    if (noMemory) RaiseMemoryError(std::string(CBoundaryBuilder::kNoMemoryReason) + ": " + Name());
    if (!out) throw ValueError("the boundary can't be built: " + Name());
    {
      // As a tile of its own it is what Save As writes in boundary mode and Open reads back:
      // analysed and located, so that it can be drawn and searched like any tile.
      py::gil_scoped_release free;
      if (const std::optional<std::string> text = GetIfsText(*out, kFormatInternal)) {
        std::vector<std::unique_ptr<CTile>> read = ReadTiles(*text);
        if (read.size() == 1) out = std::move(read[0]);
      }
    }
    return std::make_unique<PyTile>(std::move(out));
  }

  // Neighbour search, dimension and boundary sets in one call, in quiltor-cli info's order.
  TileAnalysis Analyse() {
    TileAnalysis result;
    bool noMemory = false;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      result = AnalyseLocked();
      noMemory = Builder().OutOfMemory();
    }
    if (noMemory) RaiseMemoryError(std::string(CBoundaryBuilder::kNoMemoryReason) + ": " + Name());
    return result;
  }

  // Divides the map at that place of `maps` (none: the current map) as the Divide button does.
  void Divide(std::optional<int> position) {
    std::string problem;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      CIfsMap* map = tile->currentMap;
      if (position) {
        int count = 0;
        for (map = tile->maps; map && count < *position; map = map->next) ++count;
        if (*position < 0 || !map) {
          count = 0;
          for (const CIfsMap* m = tile->maps; m; m = m->next) ++count;
          problem = "the tile has " + std::to_string(count) + (count == 1 ? " map" : " maps") +
                    "; there is no map " + std::to_string(*position);
        }
      }
      if (problem.empty()) {
        // The tile is lent to a document of its own for the edit, and comes back at its address.
        CTileDocument document;
        document.StartWith(std::move(tile));
        const char* why = "";
        const TileChange change =
            map ? document.DivideMap(*map, 0, &why) : document.Divide(0, &why);
        tile = document.TakeOnlyTile();
        if (change == TileChange::kNone) problem = std::string("the map can't be divided: ") + why;
      }
    }
    if (!problem.empty()) throw ValueError(problem);
  }

  // The certified analysis, as a dict of its results.
  py::dict Exact(int digits, int maxPolynomialSets, int maxPolynomialDegree) {
    if (digits < 1 || digits > 1000) throw ValueError("digits must be from 1 to 1000");
    if (maxPolynomialSets < 0 || maxPolynomialDegree < 0)
      throw ValueError("the polynomial limits must be 0 or more");
    CExactAnalysis r;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      CExactOptions options;
      options.digits = digits;
      options.maxPolynomialSets = maxPolynomialSets;
      options.maxPolynomialDegree = maxPolynomialDegree;
      r = AnalyseExact(*tile, options);
    }
    if (r.outOfMemory) RaiseMemoryError("no certified analysis: " + r.error);
    if (!r.ok) throw ValueError("no certified analysis: " + r.error);
    py::dict out;
    out["has_polynomial"] = r.hasPolynomial;
    out["rate_polynomial"] = r.ratePolynomial;
    out["growth_polynomial"] = r.growthPolynomial;
    out["rate_coefficients"] = r.rateCoefficients;
    out["growth_coefficients"] = r.growthCoefficients;
    out["rate_enclosure"] = r.rateEnclosure;
    out["growth_enclosure"] = r.growthEnclosure;
    out["certified"] = r.certified;
    out["dimension_midpoint"] = r.dimensionMidpoint;
    out["dimension_radius"] = r.dimensionRadius;
    out["dimension_certified"] = r.dimensionText;
    out["dimension"] = r.dimension;
    out["agrees"] = r.agrees;
    out["correct_digits"] = r.correctDigits;
    out["method"] = r.method;
    out["warnings"] = r.warnings;
    out["boundary_sets"] = r.boundarySets;
    out["part_sets"] = r.partSets;
    out["search_count"] = r.search.SignedCount();
    py::list neighbours;
    for (const CExactNeighbour& n : r.neighbours) {
      py::dict item;
      item["lattice"] = py::make_tuple(n.latticeX, n.latticeY);
      item["plane"] = py::make_tuple(n.planeX, n.planeY);
      item["kind"] = std::string(n.Kind());
      item["dimension"] = n.dimension;
      // The points of T n (T + t): a count, or None for infinitely many (or not counted).
      item["points"] = n.points >= 0 ? py::object(py::int_(n.points)) : py::object(py::none());
      item["finite"] = n.points >= 0;
      neighbours.append(item);
    }
    out["neighbours"] = r.hasNeighbours ? py::object(neighbours) : py::object(py::none());
    out["vertex_neighbours"] = r.vertexNeighbours;
    out["edge_neighbours"] = r.edgeNeighbours;
    out["contacts"] = r.contacts;
    out["connected"] =
        r.connectedKnown ? py::object(py::bool_(r.connected)) : py::object(py::none());
    out["connected_tested"] = r.connectedTested;
    out["set_graph_dot"] = r.setGraphDot;
    out["boundary_dot"] = r.boundaryDot;
    out["info"] = ExactInfoLines(r);
    PutLattice(out, r.lattice);
    return out;
  }

  // Z[E, D], the measure, the overlap and the tiling sublattices of a one-set digit tile.
  py::dict Lattice() {
    CExactLattice facts;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      facts = LatticeFacts(*tile);
    }
    py::dict out;
    PutLattice(out, facts);
    out["why"] = facts.known ? py::object(py::none()) : py::object(py::str(facts.why));
    return out;
  }

  py::array_t<uint8_t> Render(int width, int height, int quality, int depth, double brightness,
                              double contrast, bool boundary, bool markers, int threads) {
    if (!WindowFits(width, height)) {
      throw ValueError("the window must be from 1x1 to " + std::to_string(kMaxWindowSide) +
                       " a side and at most " + std::to_string(kMaxWindowPixels) + " pixels, not " +
                       std::to_string(width) + "x" + std::to_string(height));
    }
    if (quality < 0 || quality >= kQualityCount)
      throw ValueError("quality must be from 0 to " + std::to_string(kQualityCount - 1));
    if (depth < 0 || depth > kMaxColourDepth)
      throw ValueError("depth must be from 0 to " + std::to_string(kMaxColourDepth));
    if (!std::isfinite(brightness) || !std::isfinite(contrast))
      throw ValueError("brightness and contrast must be finite numbers");
    if (threads < 0) throw ValueError("threads must be 0 (every core) or more");

    CRasterImage raster;
    std::string failure;
    bool noMemory = false;
    {
      py::gil_scoped_release free;
      std::lock_guard<std::mutex> hold(lock);
      failure = RenderLocked(width, height, quality, depth, brightness, contrast, boundary, markers,
                             threads, raster, noMemory);
    }
    if (noMemory) RaiseMemoryError(failure);
    if (!failure.empty()) throw ValueError(failure);
    py::array_t<uint8_t> out({height, width, 3});
    auto view = out.mutable_unchecked<3>();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t word = *raster.PixelAt(x, y);
        view(y, x, 0) = static_cast<uint8_t>(RasterRed(word));
        view(y, x, 1) = static_cast<uint8_t>(RasterGreen(word));
        view(y, x, 2) = static_cast<uint8_t>(RasterBlue(word));
      }
    }
    return out;
  }

 private:
  CBoundaryBuilder& Builder() {
    // One builder per tile, kept between calls as the program keeps one.
    if (!builder) builder = std::make_unique<CBoundaryBuilder>();
    return *builder;
  }

  // The dimension, or none with why: a value is never made up where there is none.
  std::optional<double> DimensionLocked(std::string* why) {
    if (Builder().Build(tile.get(), tile->currentSet) && tile->boundary) {
      const CDimensionOutcome outcome = tile->boundary->BoundaryDimensionOutcome();
      if (outcome.known) return outcome.value;
      *why = std::string("no dimension: ") + outcome.reason;
      return std::nullopt;
    }
    if (Builder().OutOfMemory()) {
      *why = std::string("no boundary: ") + CBoundaryBuilder::kNoMemoryReason;
      return std::nullopt;
    }
    *why = Builder().OverlapReason().empty() ? "the boundary can't be built"
                                             : "no boundary: the tile " + Builder().OverlapReason();
    return std::nullopt;
  }

  // Analyse's work, in quiltor-cli info's order; stops where the builder ran out of memory.
  TileAnalysis AnalyseLocked() {
    TileAnalysis result;
    result.neighbours = Builder().FindNeighbours(tile.get(), tile->sets).SignedCount();
    if (Builder().OutOfMemory()) return result;
    result.overlap = Builder().OverlapReason();
    const CExactLattice lattice = LatticeFacts(*tile);
    if (lattice.known) {
      result.latticeIndex = lattice.index;
      if (lattice.measure > 0) result.measure = lattice.measure;
    }
    if (result.neighbours < 0) return result;
    result.dimension = DimensionLocked(&result.dimensionReason);
    if (result.dimension) result.boundarySets = CountSets(tile->boundary->sets);
    return result;
  }

  // The picture quiltor-cli render writes of the tile, for a window of that size.
  std::string RenderLocked(int width, int height, int quality, int depth, double brightness,
                           double contrast, bool boundary, bool markers, int threads,
                           CRasterImage& raster, bool& noMemory) {
    CRenderSettings settings;
    settings.quality = quality;
    settings.colourDepth = depth;
    settings.brightness = brightness;
    settings.contrast = contrast;
    settings.boundaryMode = boundary;
    settings.workerThreads = threads;
    const std::string label = tile->Name() ? tile->Name() : "tile";
    const CTilePicture picture = DrawTilePicture(*tile, settings, width, height, markers, raster);
    if (picture.stop == PictureStop::kNoWindow) {
      // Its size was checked: only memory is missing.
      noMemory = true;
      return "no room for a window of " + std::to_string(width) + "x" + std::to_string(height);
    }
    const CBuildPassOutcome& outcome = picture.outcome;
    // Memory that ran out for the boundary, the picture or the markers' counts: the picture
    // would not be the one asked for.
    noMemory = outcome.outOfMemory;
    if (noMemory)
      return label + ": " + (picture.failure.empty() ? picture.markerNote : picture.failure);
    if (boundary && !outcome.boundaryBuilt) return label + ": no boundary";
    if (picture.stop == PictureStop::kNotComposed) {
      if (picture.drawnAtAll) {
        noMemory = true;
        return label + ": not enough memory for a picture of " + std::to_string(width) + "x" +
               std::to_string(height);
      }
      return label + ": nothing could be drawn (the tile's sets have no valid bounding discs)";
    }
    return "";
  }

  std::unique_ptr<CTile> tile;
  std::unique_ptr<CBoundaryBuilder> builder;
  std::mutex lock;
};

void CheckDigitCount(int n) {
  if (n < kMinDigits || n > kMaxDigits) {
    throw ValueError("the number of digits must be from 2 to 99, not " + std::to_string(n));
  }
}

// Builds the catalogue and checks the index against it.
std::unique_ptr<CCandidateCatalogue> CheckedCatalogue(int n, int index) {
  CheckDigitCount(n);
  auto catalogue = std::make_unique<CCandidateCatalogue>();
  catalogue->Build(n);
  if (index < 0 || index >= catalogue->count) {
    throw ValueError("the index must be a catalogue entry of " + std::to_string(n) +
                     " digits (0 to " + std::to_string(catalogue->count - 1) + "), not " +
                     std::to_string(index));
  }
  return catalogue;
}

py::list Catalogue(int n) {
  CheckDigitCount(n);
  auto catalogue = std::make_unique<CCandidateCatalogue>();
  catalogue->Build(n);
  py::list out;
  for (int i = 0; i < catalogue->count; ++i) {
    const CTileCandidate& entry = catalogue->entries[i];
    const CMatrix2& e = entry.expansion;
    py::dict item;
    item["index"] = i;
    item["code"] = CandidateGroupCode(entry);
    item["expansion"] = py::make_tuple(e.a, e.b, e.c, e.d);
    item["expansion_text"] = CandidateExpansionText(entry);
    item["group_size"] = CandidateGroupSize(entry.order);
    item["kind"] = std::string(CandidateTileWord(*catalogue, i));
    out.append(item);
  }
  return out;
}

// The standard tile of a catalogue entry, under a name that a written file gives back.
std::unique_ptr<CTile> NamedCatalogueTile(int n, int index, const py::str& nameText) {
  const std::string name = ToLatin1(nameText, "the name");
  CheckedCatalogue(n, index);
  if (const char* problem = TileNameProblem(name)) {
    throw ValueError("the name '" + name + "' would not be read back: " + problem);
  }
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(n, index);
  tile->SetName(name.c_str(), static_cast<int>(name.size()));
  return tile;
}

std::unique_ptr<PyTile> NewTile(int n, int index, const py::str& nameText) {
  return std::make_unique<PyTile>(NamedCatalogueTile(n, index, nameText));
}

// Residue class of an integer vector modulo E Z^2: adj(E) v reduced modulo |det E|.
std::pair<long long, long long> ResidueClass(const CMatrix2& e, long long x, long long y) {
  const long long a = std::llround(e.a), b = std::llround(e.b);
  const long long c = std::llround(e.c), d = std::llround(e.d);
  long long det = a * d - b * c;
  if (det < 0) det = -det;
  auto reduce = [det](long long v) { return ((v % det) + det) % det; };
  return {reduce(d * x - b * y), reduce(-c * x + a * y)};
}

// The catalogue entry's standard tile with its digits replaced, one per map in list order.
std::unique_ptr<PyTile> TileFromDigits(int n, int index,
                                       const std::vector<std::pair<double, double>>& given,
                                       const py::str& nameText) {
  std::unique_ptr<CTile> tile = NamedCatalogueTile(n, index, nameText);
  if (!tile->numberSystem || !tile->numberSystem->IsExact()) {
    throw ValueError("catalogue entry " + std::to_string(index) + " of " + std::to_string(n) +
                     " digits has no exact lattice");
  }
  const CMatrix2& e = tile->numberSystem->expansion;
  int mapCount = 0;
  for (const CIfsMap* m = tile->maps; m; m = m->next) ++mapCount;
  if (static_cast<int>(given.size()) != mapCount) {
    throw ValueError("a digit set of this expansion has " + std::to_string(mapCount) +
                     " digits, not " + std::to_string(given.size()));
  }
  std::vector<std::pair<long long, long long>> digits;
  for (const auto& [gx, gy] : given) {
    if (!(std::fabs(gx) <= kMaxDigitCoordinate && std::fabs(gy) <= kMaxDigitCoordinate) ||
        gx != std::floor(gx) || gy != std::floor(gy)) {
      throw ValueError("digits are whole lattice coordinates of at most 2^20, not (" +
                       CandidateNumberText(gx) + ", " + CandidateNumberText(gy) + ")");
    }
    digits.emplace_back(std::llround(gx), std::llround(gy));
  }
  std::set<std::pair<long long, long long>> classes;
  for (const auto& [x, y] : digits) {
    if (!classes.insert(ResidueClass(e, x, y)).second) {
      throw ValueError("digit (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") is in the residue class of an earlier digit: a digit set has "
                       "one digit per residue class");
    }
  }
  std::vector<CVector2> placed;
  for (const auto& [x, y] : digits)
    placed.push_back(CVector2{static_cast<double>(x), static_cast<double>(y)});
  if (!PlaceDigits(*tile, placed)) throw ValueError("the digits give no maps of the number system");
  return std::make_unique<PyTile>(std::move(tile));
}

// Every tile of a text, as Open reads it; bytes are the file's 8-bit characters.
std::vector<std::unique_ptr<PyTile>> ReadText(const py::bytes& data) {
  std::string text = data;
  std::vector<std::unique_ptr<CTile>> tiles;
  std::vector<CReadResult> read;
  std::string why;
  {
    // The reason too is found without the GIL: it reads the whole text once more.
    py::gil_scoped_release free;
    tiles = ReadTiles(text, &read);
    if (tiles.empty()) why = WhyNoTile(text);
  }
  if (tiles.empty()) throw ValueError("No tile found in file." + (why.empty() ? "" : " " + why));
  // A block that stops reading is not the tile its text describes: the first one says where.
  for (size_t k = 0; k < tiles.size(); ++k) {
    if (read[k].ok) continue;
    const char* name = tiles[k]->Name();
    throw ValueError("tile " + std::to_string(k) + " \"" + (name ? name : "") +
                     "\": " + ReadStopText(read[k]));
  }
  std::vector<std::unique_ptr<PyTile>> out;
  for (auto& tile : tiles) {
    tile->next = nullptr;
    out.push_back(std::make_unique<PyTile>(std::move(tile)));
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The Quiltor engine: catalogue, tiles, neighbour search, boundary and renderer.";
  m.attr("MAX_FILE_BYTES") = 1048574;
  m.attr("__version__") = QUILTOR_VERSION;
  // NumPy's API table and the byte dtype are set up on first use under a static guard; a thread
  // that reaches them first while others wait for the GIL would deadlock, so set them up now.
  py::array_t<uint8_t> ready(std::vector<py::ssize_t>{0});

  m.def("catalogue", &Catalogue, py::arg("n"),
        "The catalogue of expanding matrices for n digits (2 to 99), one dict per entry.");
  m.def("new", &NewTile, py::arg("n"), py::arg("index"), py::arg("name") = "default",
        "The standard digit tile of catalogue entry index for n digits.");
  m.def("read_text", &ReadText, py::arg("data"), "Every tile of an .ifs text (bytes).");

  py::class_<TileAnalysis>(m, "Analysis")
      .def_readonly("neighbours", &TileAnalysis::neighbours)
      .def_readonly("dimension", &TileAnalysis::dimension)
      .def_readonly("boundary_sets", &TileAnalysis::boundarySets)
      .def_property_readonly("dimension_reason",
                             [](const TileAnalysis& a) {
                               return a.dimension ? py::object(py::none())
                                                  : py::object(py::str(a.dimensionReason));
                             })
      .def_readonly("lattice_index", &TileAnalysis::latticeIndex)
      .def_readonly("measure", &TileAnalysis::measure)
      .def_property_readonly("overlap",
                             [](const TileAnalysis& a) {
                               return a.overlap.empty() ? py::object(py::none())
                                                        : py::object(py::str(a.overlap));
                             })
      .def_property_readonly("valid", [](const TileAnalysis& a) { return a.neighbours >= 0; });

  py::class_<PyTile>(m, "Tile")
      .def_static("from_digits", &TileFromDigits, py::arg("n"), py::arg("index"), py::arg("digits"),
                  py::arg("name") = "default",
                  "The tile of catalogue entry index whose maps have these digits (lattice "
                  "coordinates, one per residue class, in the order `digits` lists them).")
      .def_property_readonly("name", &PyTile::NameText)
      .def("text", &PyTile::Text, py::arg("format") = "internal")
      .def_property_readonly("maps", &PyTile::Maps)
      .def_property_readonly("digits", &PyTile::Digits)
      .def_property_readonly("expansion", &PyTile::Expansion)
      .def_property_readonly("group", &PyTile::Group)
      .def_property_readonly("exact_lattice", &PyTile::IsExact)
      .def_property_readonly("set_count", &PyTile::SetCount)
      .def("neighbours", &PyTile::Neighbours)
      .def("dimension", &PyTile::Dimension)
      .def("boundary", &PyTile::Boundary)
      .def("analyse", &PyTile::Analyse)
      .def("divide", &PyTile::Divide, py::arg("map") = py::none(),
           "Divides the map at that place of `maps` (default the current map) into its "
           "compositions with the edges of the set it leads to, so every set stays the same; "
           "ValueError with the reason when it can't be divided.")
      .def("exact", &PyTile::Exact, py::arg("digits") = CExactOptions().digits,
           py::arg("max_polynomial_sets") = CExactOptions().maxPolynomialSets,
           py::arg("max_polynomial_degree") = CExactOptions().maxPolynomialDegree,
           "The certified analysis (growth polynomial, dimension enclosure, neighbour kinds, "
           "connectedness); ValueError when it cannot be made.")
      .def("lattice", &PyTile::Lattice,
           "The lattice Z[E, D] of a one-set tile of digits (a,b,0,c), its index, the tile's "
           "measure in cells of Z^2, the overlap that makes it no tile of that lattice (or "
           "None) and the sublattices it then tiles by; None values where not known (why).")
      .def("render", &PyTile::Render, py::arg("width"), py::arg("height"), py::kw_only(),
           py::arg("quality") = 2, py::arg("depth") = 1, py::arg("brightness") = kDefaultBrightness,
           py::arg("contrast") = kDefaultContrast, py::arg("boundary") = false,
           py::arg("markers") = false, py::arg("threads") = 0);
}
