// quiltor-cli render and markers: the view's picture as PNG, the digit markers as text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PngReader.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/TextWriter.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

// Runs the built command line tool as a child process and compares what it writes with what the
// rendering library gives in this process. The fixture makes a fresh directory and a start-up tile
// file for each test, and Run puts exit status, standard output and standard error into a
// CliResult. Render goes through Run and decodes the PNG, while ViewPicture takes the same tile
// file through the renderer directly, so that a test can compare the two pixel by pixel. Further
// tests check exact text, recorded pixel hashes, and that a failing command leaves the output file
// as it was.
const std::string kData = QUILTOR_TEST_DATA;

// The status stays -1 unless the command exited normally, so it cannot be mistaken for one of the
// exit codes 0, 1 and 2 that the tests expect.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary, so that PNG bytes and CR LF line ends arrive unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file, which is why tests that compare two
// files also check that one is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// The stream is a temporary: it is flushed and closed at the end of the statement, so a command
// started next finds the whole content. Earlier content is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own object and directory, so files with fixed names such as picture.png or
// stdout cannot clash between tests.
class RenderCliTest : public ::testing::Test {
 protected:
  // The directory must exist before the first Run, because Run redirects the output of the command
  // into it. A failed assertion here keeps the test body from running.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "quiltor_render_XXXXXX";
    // mkdtemp replaces the X characters in place and needs a writable string with a terminating
    // zero, hence the copy into a vector with the zero added by hand.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name.data();
    startup = dir + "/startup.ifs";
    // The start-up tile comes from the tool's own "new" command and is saved byte for byte, so the
    // tests need no stored copy of it.
    const CliResult made = Run("new 3 0");
    ASSERT_EQ(made.status, 0) << made.err;
    WriteFile(startup, made.out);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The command goes through the shell. Only the tool's path and the two output files are quoted
  // here; a caller must quote the paths inside args itself. Both output files are overwritten by
  // each run, so the result is read back before returning.
  CliResult Run(const std::string& args) {
    const std::string out = dir + "/stdout";
    const std::string err = dir + "/stderr";
    const std::string command =
        std::string("'") + QUILTOR_CLI_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(command.c_str());
    CliResult r;
    // system returns a wait status, not the exit code: an exit with 2 has to be unpacked with
    // WEXITSTATUS before it can be compared.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // Renders with the given options into a fresh file and decodes it.
  PngPicture Render(const std::string& file, const std::string& options) {
    const std::string png = dir + "/picture.png";
    // Without the removal, a run that writes nothing would leave the picture of an earlier call to
    // be decoded as if it were new.
    std::remove(png.c_str());
    const CliResult r = Run("render '" + file + "' -o '" + png + "' " + options);
    // The checks are EXPECT, not ASSERT, because a fatal assertion returns without a value and
    // cannot stand in a function that returns a picture. After a failure the caller still gets a
    // picture object, so tests assert its size or its covered pixels where that matters.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    PngPicture picture;
    std::string error;
    EXPECT_TRUE(DecodePng(ReadFile(png), picture, error)) << error;
    return picture;
  }

  std::string dir;
  std::string startup;
};

// The line render ends with where it counted markers, taken off err: the markers it names, or -1
// (and err untouched) where there is no such line.
int TakeCountTime(std::string& err, const std::string& name) {
  // The name may not contain a line break, so a match cannot begin in an earlier line, and the end
  // anchor accepts the line only as the last one. The pattern is built once and kept for later
  // calls.
  static const std::regex line(
      "quiltor-cli: render: ([^\n]*): the counts of ([0-9]+) digit "
      "markers took [0-9]+\\.[0-9] ms\n$");
  std::smatch m;
  if (!std::regex_search(err, m, line) || m[1] != name) return -1;
  // The number is read before the erase, because the match refers to positions inside err. With a
  // note line of 55 characters in front, the match starts at 55 and the erase leaves exactly that
  // note.
  const int markers = std::stoi(m[2]);
  err.erase(static_cast<size_t>(m.position(0)));
  return markers;
}

// The picture the view shows after its first build, computed in this process.
struct ViewPicture {
  // Owns the tiles. The renderer holds only a plain pointer to one of them, so this member is
  // declared first and is destroyed last.
  std::vector<std::unique_ptr<CTile>> tiles;
  CTileRenderer renderer;
  CRasterImage raster;

  // The order matters: the marker switch and the buffer size come first, then the markers are laid
  // out, the tile is rendered and the image composed from both. A position beyond the tiles in the
  // file throws from at.
  ViewPicture(const std::string& file, int position, int w, int h, bool markers = true) {
    tiles = ReadTiles(ReadFile(file));
    renderer.currentTile = tiles.at(static_cast<size_t>(position)).get();
    renderer.markers.enabled = markers;
    renderer.ResizeBuffers(w, h);
    renderer.UpdateDigitMarkers();
    renderer.Render();
    EXPECT_TRUE(renderer.ComposeImage(raster));
  }
  // Drops the top byte, so that the value compares directly with a decoded PNG pixel of the form
  // 0xRRGGBB.
  uint32_t At(int x, int y) const { return *raster.PixelAt(x, y) & 0xFFFFFFu; }
};

// "-?digits" optionally followed by "." and six digits (the number rule of the tile texts).
bool IsNumberText(const std::string& t, bool allowFraction) {
  // Steps over a leading minus. Since start lies behind it, both "" and "-" end with i == start
  // and are refused.
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  const size_t start = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i == start) return false;
  if (i == t.size()) return true;
  // Exactly six characters must follow the point: "1.500000" has size 8 and the point at 1, and 8
  // - 1 - 1 = 6. The loop below then requires them to be digits.
  if (!allowFraction || t[i] != '.' || t.size() - i - 1 != 6) return false;
  for (++i; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// "x,y<TAB>column<TAB>row<TAB>count".
bool IsMarkerLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  // Each tab closes a field and the rest of the line is added after the loop, so a line with three
  // tabs gives four fields. Empty fields are kept and fail the number check later.
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
    fields.push_back(line.substr(from, tab - from));
  }
  fields.push_back(line.substr(from));
  if (fields.size() != 4) return false;
  const size_t comma = fields[0].find(',');
  if (comma == std::string::npos) return false;
  // Column and row must not be negative, while the count may be, since a negative count marks an
  // invalid digit. Looking at the first character is allowed because IsNumberText has already
  // refused an empty field.
  return IsNumberText(fields[0].substr(0, comma), true) &&
         IsNumberText(fields[0].substr(comma + 1), true) && IsNumberText(fields[1], false) &&
         fields[1][0] != '-' && IsNumberText(fields[2], false) && fields[2][0] != '-' &&
         IsNumberText(fields[3], false);
}

// Starts inside out, with the minimum at 2^30 and the maximum at -1, so the first Add sets all
// four sides. Without an Add the sides mean nothing, and count tells the two states apart. Both
// ends are inclusive: maxX - minX is one less than the width.
struct PixelBox {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  int count = 0;
  void Add(int x, int y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    ++count;
  }
};

// Black counts as empty. Markers and origin bars would count as covered, so callers that want the
// extent of the tile render with --no-markers.
PixelBox CoveredBox(const PngPicture& p) {
  PixelBox box;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.At(x, y) != 0) box.Add(x, y);
    }
  }
  return box;
}

// ---------------------------------------------------------------------------------------------

TEST_F(RenderCliTest, StartupTileIsThePictureOfTheView) {
  const PngPicture picture = Render(startup, "");
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 600);
  const ViewPicture view(startup, 0, 800, 600);
  int differences = 0;
  for (int y = 0; y < 600; ++y) {
    // Each comparison adds 0 or 1, so a mismatch is reported once as a number of pixels instead of
    // once per pixel.
    for (int x = 0; x < 800; ++x) differences += picture.At(x, y) != view.At(x, y);
  }
  EXPECT_EQ(differences, 0);
  // Makes sure that the compared picture had markers to draw.
  EXPECT_GT(view.renderer.markers.Count(), 0);
}

TEST_F(RenderCliTest, StartupTileFillsTheMiddleInTheColoursOfItsMaps) {
  const PngPicture picture = Render(startup, "--no-markers --brightness 1 --contrast 0");
  // This renderer draws nothing; it only supplies the default palette.
  const CTileRenderer palette;
  const uint32_t pure[3] = {palette.palette[0], palette.palette[1], palette.palette[2]};
  ASSERT_EQ(pure[1], 0x0000FFu);
  ASSERT_EQ(pure[2], 0xFF0000u);
  int counts[3] = {};
  PixelBox box;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const uint32_t c = picture.At(x, y);
      if (c == 0) continue;
      box.Add(x, y);
      for (int i = 0; i < 3; ++i) counts[i] += c == pure[i];
    }
  }
  ASSERT_GT(box.count, 5000);
  for (int i = 0; i < 3; ++i) EXPECT_GT(counts[i], box.count / 10) << "palette " << i;
  // The sum may fall short by up to a tenth, which leaves room for covered pixels that do not have
  // a pure palette colour.
  EXPECT_GT(counts[0] + counts[1] + counts[2], box.count * 9 / 10);
  // The view is four disc radii wide and centred on the disc: the tile stays within the
  // middle half of the width, and as high around the middle row.
  EXPECT_GE(box.minX, 200 - 2);
  EXPECT_LE(box.maxX, 600 + 2);
  // Four radii across 800 pixels make one radius 200 pixels. The disc therefore spans columns 200
  // to 600 and rows 100 to 500, and 2 pixels are allowed for rounding.
  EXPECT_GE(box.minY, 300 - 200 - 2);
  EXPECT_LE(box.maxY, 300 + 200 + 2);
  EXPECT_GT(box.maxX - box.minX, 100);
  EXPECT_GT(box.maxY - box.minY, 100);
}

TEST_F(RenderCliTest, MarksShowTheOriginAndTheDigitMarkers) {
  const PngPicture picture = Render(startup, "");
  const std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(ReadFile(startup));
  const CTilePosition& view = tiles[0]->position;
  // Pixels per unit of the tile's plane, as s is the width of the view. With s = 4, p is 200, and
  // each origin bar, being one unit long, has 200 pixels.
  const double p = 800 / view.s;
  const int length = TruncToInt32(p);
  // The view's centre lies at pixel (400, 300), and rows grow downwards while y grows upwards,
  // hence the opposite signs. With p = 200 and a view centred on (0.5, 0.5), the origin is at
  // column 300 and row 400.
  const int ox = 400 + TruncToInt32(-view.x * p);
  const int oy = 300 + TruncToInt32(view.y * p);
  ASSERT_GT(length, 10);
  // The vertical bar covers the rows from oy - length to oy - 1 and the horizontal one the columns
  // from ox to ox + length - 1, so the origin pixel belongs to the horizontal bar. Parts outside
  // the picture are skipped.
  for (int i = 0; i < length; ++i) {
    if (ox >= 0 && ox < 800 && oy - length + i >= 0 && oy - length + i < 600) {
      EXPECT_EQ(picture.At(ox, oy - length + i), 0x808080u) << "vertical bar " << i;
    }
    if (ox + i >= 0 && ox + i < 800 && oy >= 0 && oy < 600) {
      EXPECT_EQ(picture.At(ox + i, oy), 0x808080u) << "horizontal bar " << i;
    }
  }
  // The markers command lists the markers drawn: valid ones as 3 x 3 squares in the current
  // map's colour (map 0: palette entry 0).
  const CliResult markers = Run("markers '" + startup + "'");
  ASSERT_EQ(markers.status, 0) << markers.err;
  std::istringstream lines(markers.out);
  std::string line;
  int valid = 0;
  while (std::getline(lines, line)) {
    int column = 0, row = 0, count = 0;
    const size_t tab = line.find('\t');
    // Scanning starts at the first tab, past the digit; %d skips the tabs between the three
    // numbers.
    ASSERT_EQ(std::sscanf(line.c_str() + tab, "%d %d %d", &column, &row, &count), 3) << line;
    // Leaves out invalid markers and those within two pixels of the edge.
    if (count < 0 || column < 2 || row < 2 || column > 797 || row > 597) continue;
    // Later markers and the origin bars may cover parts of the square; its centre row of
    // three keeps the colour unless a bar crosses it.
    if (std::abs(column - ox) <= 1 || std::abs(row - oy) <= 1) continue;
    ++valid;
    EXPECT_EQ(picture.At(column, row), 0xC8C8C8u) << line;
  }
  // Guards against a loop that skipped nearly every line and so checked nothing.
  EXPECT_GT(valid, 3);
}

TEST_F(RenderCliTest, NoMarkersLeavesOutMarkersAndOrigin) {
  const PngPicture with = Render(startup, "");
  const PngPicture without = Render(startup, "--no-markers");
  const ViewPicture view(startup, 0, 800, 600, false);
  int differences = 0;
  int changed = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      differences += without.At(x, y) != view.At(x, y);
      // Counts what the option removed, so that the test also fails if both renders had no
      // markers.
      changed += without.At(x, y) != with.At(x, y);
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(changed, 100);
}

TEST_F(RenderCliTest, BoundaryModeDrawsTheBoundaryCurve) {
  const PngPicture tile = Render(startup, "--no-markers");
  const PngPicture boundary = Render(startup, "--no-markers --boundary");
  const PixelBox t = CoveredBox(tile);
  const PixelBox b = CoveredBox(boundary);
  ASSERT_GT(b.count, 500);
  EXPECT_LT(b.count, t.count);
  // The curve goes round the whole tile and nowhere else.
  EXPECT_GE(b.minX, t.minX - 3);
  EXPECT_LE(b.maxX, t.maxX + 3);
  EXPECT_GE(b.minY, t.minY - 3);
  EXPECT_LE(b.maxY, t.maxY + 3);
  EXPECT_GE(b.maxX - b.minX, (t.maxX - t.minX) * 9 / 10);
  EXPECT_GE(b.maxY - b.minY, (t.maxY - t.minY) * 9 / 10);
  int astray = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      if (boundary.At(x, y) == 0) continue;
      // A curve pixel is astray when the 7 x 7 square around it holds no pixel of the filled tile.
      bool near = false;
      for (int dy = -3; dy <= 3 && !near; ++dy) {
        for (int dx = -3; dx <= 3 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          near = u >= 0 && u < 800 && v >= 0 && v < 600 && tile.At(u, v) != 0;
        }
      }
      astray += !near;
    }
  }
  EXPECT_EQ(astray, 0);
  // Inside the tile, away from its edge, the boundary leaves pixels empty.
  int interiorLit = 0;
  int interior = 0;
  // The margin of 3 keeps the reads at x - 3 to x + 3 and y - 3 to y + 3 inside the picture: the
  // last column tested is 796, which reads up to 799.
  for (int y = 3; y < 597; ++y) {
    for (int x = 3; x < 797; ++x) {
      // Inside means that 13 pixels in the shape of a cross are covered: the pixel itself and
      // three in each of the four directions.
      bool inside = true;
      for (int d = -3; d <= 3 && inside; ++d) {
        inside = tile.At(x + d, y) != 0 && tile.At(x, y + d) != 0;
      }
      if (!inside) continue;
      ++interior;
      interiorLit += boundary.At(x, y) != 0;
    }
  }
  ASSERT_GT(interior, 1000);
  EXPECT_LT(interiorLit, interior / 2);
}

TEST_F(RenderCliTest, SettingsReachTheRenderer) {
  const PngPicture grey = Render(startup, "--no-markers --depth 0");
  PixelBox box;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const uint32_t c = grey.At(x, y);
      if (c == 0) continue;
      box.Add(x, y);
      // Depth 0 must give greys, so red equals green here and red equals blue in the next check.
      ASSERT_EQ(c >> 16, (c >> 8) & 0xFF);
      ASSERT_EQ(c >> 16, c & 0xFF);
    }
  }
  EXPECT_GT(box.count, 5000);
  const PngPicture small = Render(startup, "--size 200x100 --quality 0");
  EXPECT_EQ(small.width, 200);
  EXPECT_EQ(small.height, 100);
  // Very Low quality takes fewer samples than Very High: fewer pixels are covered at a size
  // where neither fills every pixel.
  const PixelBox low = CoveredBox(Render(startup, "--no-markers --quality 0"));
  const PixelBox high = CoveredBox(Render(startup, "--no-markers --quality 4"));
  EXPECT_LT(low.count, high.count);
  // At this brightness and zero contrast every covered pixel must reach full white, leaving only
  // two colours in the picture.
  const PngPicture bright = Render(startup, "--no-markers --depth 0 --brightness 5 --contrast 0");
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const uint32_t c = bright.At(x, y);
      ASSERT_TRUE(c == 0 || c == 0xFFFFFFu);
    }
  }
}

TEST_F(RenderCliTest, TheSameInputGivesTheSameBytes) {
  const std::string a = dir + "/a.png";
  const std::string b = dir + "/b.png";
  ASSERT_EQ(Run("render '" + startup + "' -o '" + a + "' --depth 3").status, 0);
  ASSERT_EQ(Run("render '" + startup + "' -o '" + b + "' --depth 3").status, 0);
  EXPECT_EQ(ReadFile(a), ReadFile(b));
  // Two missing files would also compare equal, as both read as empty.
  EXPECT_FALSE(ReadFile(a).empty());
}

TEST_F(RenderCliTest, APictureOfRandomIterationIsSaidOnStandardError) {
  struct Case {
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {kData + "/overlap_eleven.ifs", "quiltor-cli: render: eleven: drawn by random iteration\n"},
      {startup, ""},
  };
  for (const Case& c : cases) {
    const std::string png = dir + "/note.png";
    CliResult r = Run("render '" + c.file + "' -o '" + png + "' --size 200x150");
    EXPECT_EQ(r.status, 0) << c.file;
    // After the notes, the time the marker counts took (its own test below).
    TakeCountTime(r.err, c.file == startup ? "default" : "eleven");
    // With the timing line taken off, the text must match exactly, so an extra or missing note
    // fails.
    EXPECT_EQ(r.err, c.err) << c.file;
    EXPECT_FALSE(ReadFile(png).empty()) << c.file;
  }
}

TEST_F(RenderCliTest, TheTimeOfTheMarkerCountsIsSaidOnlyWhereThereAreMarkers) {
  struct Case {
    std::string file;
    std::string name;
    std::string options;
    int w, h;
    bool markers;
  };
  const Case cases[] = {
      {startup, "default", "", 800, 600, true},
      {startup, "default", "--no-markers", 800, 600, false},
      {kData + "/render_twin.ifs", "twin", "--size 320x200", 320, 200, true},
      {kData + "/render_twin.ifs", "twin", "--size 320x200 --no-markers", 320, 200, false},
      {startup, "default", "--boundary", 800, 600, true},
  };
  for (const Case& c : cases) {
    const std::string png = dir + "/timed.png";
    CliResult r = Run("render '" + c.file + "' -o '" + png + "' " + c.options);
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    const int named = TakeCountTime(r.err, c.name);
    // Also catches a timing line that names another tile, since TakeCountTime leaves that in
    // place.
    EXPECT_EQ(r.err, "") << c.options;
    if (c.markers) {
      // The view is never put into boundary mode, so the --boundary case also checks that the mode
      // does not change the number of markers.
      const ViewPicture view(c.file, 0, c.w, c.h);
      ASSERT_GT(view.renderer.markers.Count(), 0);
      EXPECT_EQ(named, view.renderer.markers.Count()) << c.file << " " << c.options;
    } else {
      EXPECT_EQ(named, -1) << c.file << " " << c.options;
    }
  }
}

TEST_F(RenderCliTest, PixelsAreThoseTheToolHasAlwaysWritten) {
  // FNV-1a of width, height and the RGB rows, recorded from the encoder the tool wrote with
  // before: another encoder must give the same pixels.
  struct Case {
    const char* options;
    uint64_t hash;
  } cases[] = {
      {"--size 320x200", 0xcd033887b71cd1ddull},
      {"--size 200x150 --boundary --quality 3 --depth 2", 0x468ec234eeed835bull},
      {"--size 257x131 --no-markers --brightness 0.8 --contrast 0.4", 0xb8cfea886ca5cb87ull},
  };
  for (const Case& c : cases) {
    const PngPicture picture = Render(startup, c.options);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    // Width and height go in first, four bytes each with the lowest first, so pictures with the
    // same bytes but another shape differ. 320 is 0x140 and goes in as 40 01 00 00.
    for (int v : {picture.width, picture.height})
      for (int k = 0; k < 4; ++k) mix(static_cast<uint8_t>(v >> (8 * k)));
    for (uint8_t byte : picture.rgb) mix(byte);
    EXPECT_EQ(hash, c.hash) << c.options << std::hex << " 0x" << hash;
  }
}

TEST_F(RenderCliTest, TileOptionChoosesByPositionFromZero) {
  const std::string two = kData + "/render_two_tiles.ifs";
  const std::string second = dir + "/second.png";
  const std::string alone = dir + "/alone.png";
  ASSERT_EQ(Run("render '" + two + "' --tile 1 -o '" + second + "'").status, 0);
  ASSERT_EQ(Run("render '" + startup + "' -o '" + alone + "'").status, 0);
  // Whole files are compared, so neither the tile's position nor its neighbour in the file may
  // leave a trace in the PNG.
  EXPECT_EQ(ReadFile(second), ReadFile(alone));
  const PngPicture first = Render(two, "--tile 0");
  const ViewPicture twin(kData + "/render_twin.ifs", 0, 800, 600);
  int differences = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) differences += first.At(x, y) != twin.At(x, y);
  }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(Run("markers '" + two + "' --tile 1").out, Run("markers '" + startup + "'").out);
}

TEST_F(RenderCliTest, FailuresWriteNoPicture) {
  const std::string empty = dir + "/empty.ifs";
  WriteFile(empty, "no blocks here\r\n");
  const std::string undrawable = kData + "/render_undrawable.ifs";
  const std::string two = kData + "/render_two_tiles.ifs";
  struct Case {
    std::string args;
    int status;
  };
  const std::string out = " -o '" + dir + "/out.png'";
  // Status 2 covers bad or missing options, a tile position the file does not have and a file that
  // cannot be opened. Status 1 covers a file that was read but holds no tile, or a tile that
  // cannot be drawn.
  const Case cases[] = {
      {"render '" + startup + "'", 2},
      {"render '" + startup + "'" + out + " --quality 5", 2},
      {"render '" + startup + "'" + out + " --quality high", 2},
      {"render '" + startup + "'" + out + " --depth 9", 2},
      {"render '" + startup + "'" + out + " --depth -1", 2},
      {"render '" + startup + "'" + out + " --size 0x10", 2},
      {"render '" + startup + "'" + out + " --size 800", 2},
      {"render '" + startup + "'" + out + " --size 100000x100000", 2},
      {"render '" + startup + "'" + out + " --brightness bright", 2},
      {"render '" + startup + "'" + out + " --contrast nan", 2},
      {"render '" + startup + "'" + out + " --tile 1", 2},
      {"render '" + startup + "'" + out + " --tile -1", 2},
      {"render '" + dir + "/missing.ifs'" + out, 2},
      {"render '" + two + "'" + out + " --tile 2", 2},
      {"render '" + empty + "'" + out, 1},
      {"render '" + undrawable + "'" + out, 1},
      {"render '" + undrawable + "'" + out + " --boundary", 1},
  };
  for (const Case& c : cases) {
    // The old content must survive, which shows that a failing run neither empties nor replaces an
    // existing output file.
    WriteFile(dir + "/out.png", "previous");
    const CliResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(r.err.rfind("quiltor-cli: ", 0), 0u) << c.args << "\n" << r.err;
    EXPECT_EQ(ReadFile(dir + "/out.png"), "previous") << c.args;
  }
  const CliResult r = Run("render '" + undrawable + "'" + out);
  EXPECT_NE(r.err.find("still"), std::string::npos) << r.err;
  // The other half of the rule: where no output file existed, a failed run must not create one.
  std::remove((dir + "/out.png").c_str());
  Run("render '" + undrawable + "'" + out);
  EXPECT_FALSE(FileExists(dir + "/out.png"));
}

// ---------------------------------------------------------------------------------------------

TEST_F(RenderCliTest, MarkersAreThoseOfTheView) {
  struct Case {
    std::string file;
    int position;
    int w, h;
    std::string options;
  };
  const Case cases[] = {
      {startup, 0, 800, 600, ""},
      {startup, 0, 320, 200, "--size 320x200"},
      {kData + "/render_two_tiles.ifs", 0, 800, 600, "--tile 0"},
      {kData + "/render_twin.ifs", 0, 1000, 300, "--size 1000x300"},
  };
  for (const Case& c : cases) {
    const CliResult r = Run("markers '" + c.file + "' " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ViewPicture view(c.file, c.position, c.w, c.h);
    std::string expected;
    for (int i = 0; i < view.renderer.markers.Count(); ++i) {
      const DigitMarker& m = view.renderer.markers[i];
      // The digit goes through the library's own text writer, while column, row and count are
      // plain integers. The line check further down tests the shape without relying on that
      // writer.
      CIfsTextWriter digit;
      digit.AppendReal(m.digit.x).AppendChar(',').AppendReal(m.digit.y);
      expected += digit.text + "\t" + std::to_string(m.column) + "\t" + std::to_string(m.row) +
                  "\t" + std::to_string(m.neighbours) + "\n";
    }
    EXPECT_EQ(r.out, expected) << c.options;
    EXPECT_GT(view.renderer.markers.Count(), 0);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(IsMarkerLine(line)) << line;
  }
}

TEST_F(RenderCliTest, MarkersOfTheStartupTile) {
  const CliResult r = Run("markers '" + startup + "'");
  ASSERT_EQ(r.status, 0);
  // The current map is m0 with digit (0, 1); its own digit keeps the tile valid, the digits
  // of the other two maps make pieces coincide.
  std::istringstream lines(r.out);
  std::string line;
  std::map<std::string, int> counts;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    // The key is the text before the first tab and the value the number after the last one: a line
    // with digit 0,-1 and count -1 is stored as "0,-1" with -1.
    counts[line.substr(0, tab)] = std::stoi(line.substr(line.rfind('\t') + 1));
  }
  // Presence is asserted first because the index operator inserts a missing key with 0, which
  // would pass the check for a valid count.
  ASSERT_TRUE(counts.count("0,1"));
  ASSERT_TRUE(counts.count("0,0"));
  ASSERT_TRUE(counts.count("0,-1"));
  EXPECT_GE(counts["0,1"], 0);
  EXPECT_LT(counts["0,0"], 0);
  EXPECT_LT(counts["0,-1"], 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "0,0");  // the spiral starts at the centre
}

TEST_F(RenderCliTest, MarkerFailures) {
  const std::string empty = dir + "/empty.ifs";
  WriteFile(empty, "");
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"markers '" + startup + "' --size 0x600", 2}, {"markers '" + startup + "' --size x", 2},
      {"markers '" + startup + "' --tile 1", 2},     {"markers '" + startup + "' --tile one", 2},
      {"markers '" + dir + "/missing.ifs'", 2},      {"markers '" + empty + "'", 1},
  };
  for (const Case& c : cases) {
    const CliResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    // A failed command must print no partial list, so a script reading standard output gets
    // nothing.
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.rfind("quiltor-cli: ", 0), 0u) << c.args << "\n" << r.err;
  }
}

}  // namespace
