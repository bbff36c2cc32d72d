// Open of a file of about 1 MB: internal and six-coefficient blocks mixed, some of them built
// to make the lattice recognition work hard (many maps, no lattice; near misses that reach the
// intertwining search), files of tiles whose bounding discs are costly, a megabyte of braces in
// comments and 40,000 small blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "core/Catalogue.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

constexpr size_t kFileBytes = 1000000;

std::string CatalogueText(int digits, int entry, SaveFormat format) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(digits, entry);
  const std::optional<std::string> text = GetIfsText(tile, format);
  return text ? *text + "\r\n" : std::string();
}

// A six-coefficient line; r keeps the numbers irrational-looking but reproducible.
std::string MapLine(double a, double b, double c, double d, double e, double f) {
  char line[200];
  std::snprintf(line, sizeof line, "%.9f %.9f %.9f %.9f %.9f %.9f 0.1\r\n", a, b, c, d, e, f);
  return line;
}

// Many quarter-area maps whose translations share no lattice.
std::string ManyMapsBlock(int index, int maps) {
  std::string s = "many" + std::to_string(index) + " {\r\n";
  for (int i = 0; i < maps; ++i)
    s += MapLine(0.5, 0, 0, 0.5, std::fmod(i * 0.7071067811 + index * 0.1, 1.0),
                 std::fmod(i * 0.3183098862 + index * 0.37, 1.0));
  return s + "}\r\n";
}

// A sheared twin dragon with one extra map off the lattice: every phase runs and fails.
std::string NearMissBlock(int index) {
  const double s = 0.4 + 0.001 * (index % 100);
  // The twin maps conjugated by A = (1, s, 0, 1).
  const double a = 0.5 * (1 - s), b = 0.5 * (1 + s * s), c = -0.5, d = 0.5 * (1 + s);
  std::string text = "near" + std::to_string(index) + " {\r\n";
  text += MapLine(a, b, c, d, 0, 0);
  text += MapLine(a, b, c, d, 0.5 - 0.5 * s, -0.5);
  text += MapLine(a, b, c, d, std::sqrt(2.0) / 5, M_PI / 7);
  return text + "}\r\n";
}

// Maps whose rotational parts generate a large group within the derivation's tolerance.
std::string RotationBlock(int index) {
  std::string text = "turn" + std::to_string(index) + " {\r\n";
  const double angle = 0.05 + 0.0001 * index;
  const double r = std::sqrt(0.5);
  text += MapLine(0.5, 0.5, -0.5, 0.5, 0, 0);
  text += MapLine(r * std::cos(angle + 0.785398), -r * std::sin(angle + 0.785398),
                  r * std::sin(angle + 0.785398), r * std::cos(angle + 0.785398), 0.3, 0.1);
  return text + "}\r\n";
}

std::string MixedFile() {
  std::string file;
  int round = 0;
  while (file.size() < kFileBytes) {
    const int digits = 2 + round % 8;
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    const int entry = round % catalogue.count;
    file += CatalogueText(digits, entry, kFormatInternal);
    file += CatalogueText(digits, entry, kFormatFractint);
    file += NearMissBlock(round);
    file += RotationBlock(round);
    if (round % 10 == 0) file += ManyMapsBlock(round, 400);
    ++round;
  }
  return file.substr(0, file.rfind('}', kFileBytes) + 1);
}

std::string RepeatedFile(std::string (*block)(int)) {
  std::string file;
  for (int i = 0; file.size() < kFileBytes; ++i) file += block(i);
  return file.substr(0, file.rfind('}', kFileBytes) + 1);
}

void Open(benchmark::State& state, const std::string& file) {
  size_t tiles = 0;
  for (auto _ : state) {
    auto read = ReadTiles(file);
    tiles = read.size();
    benchmark::DoNotOptimize(read.data());
  }
  state.counters["tiles"] = static_cast<double>(tiles);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}

void BM_OpenMixed(benchmark::State& state) {
  static const std::string file = MixedFile();
  Open(state, file);
}

void BM_OpenNearMisses(benchmark::State& state) {
  static const std::string file = RepeatedFile(NearMissBlock);
  Open(state, file);
}

void BM_OpenRotations(benchmark::State& state) {
  static const std::string file = RepeatedFile(RotationBlock);
  Open(state, file);
}

std::string ManyMapsBlock400(int index) { return ManyMapsBlock(index, 400); }

void BM_OpenBlocksOfManyMaps(benchmark::State& state) {
  static const std::string file = RepeatedFile(ManyMapsBlock400);
  Open(state, file);
}

// Catalogue tiles whose composition trees are too large to walk: each block alone takes the
// radius walk to its limit and on to the fallback bound.
std::string HardTileBlock(int index) {
  static const int entries[][2] = {{5, 8}, {6, 9}, {7, 11}, {8, 11}, {9, 12}, {10, 17}};
  const int* entry = entries[index % 6];
  return CatalogueText(entry[0], entry[1], kFormatInternal);
}

// A tile whose walk just finishes within its own limit.
std::string DeepWalkBlock(int) { return CatalogueText(11, 14, kFormatInternal); }

// The three-digit tile with its one set replaced by 100 sets of 100 edges each.
std::string DenseGraphBlock(int) {
  std::string text = CatalogueText(3, 0, kFormatInternal);
  std::string sets;
  for (int i = 0; i < 100; ++i) {
    sets += "s" + std::to_string(i) + "=";
    for (int j = 0; j < 100; ++j) {
      if (j) sets += "+";
      sets += "m" + std::to_string(j % 3) + "(s" + std::to_string((i * 31 + j * 17) % 100) + ")";
    }
    sets += "\r\n";
  }
  const std::string one = "s0=m0(s0)+m1(s0)+m2(s0)\r\n";
  const size_t at = text.find(one);
  if (at != std::string::npos) text.replace(at, one.size(), sets);
  return text;
}

void BM_OpenDenseSetGraphs(benchmark::State& state) {
  static const std::string file = RepeatedFile(DenseGraphBlock);
  Open(state, file);
}

void BM_OpenHardTiles(benchmark::State& state) {
  static const std::string file = RepeatedFile(HardTileBlock);
  Open(state, file);
}

void BM_OpenDeepWalks(benchmark::State& state) {
  static const std::string file = RepeatedFile(DeepWalkBlock);
  Open(state, file);
}

// Two halvings beside a nilpotent map of large norm: products shrink, yet no polygon holds the
// maps, and the composition tree is far too wide to walk.
std::string UncontainedBlock(int index) {
  std::string text = "nil" + std::to_string(index) + " {\r\n";
  text += MapLine(0.5, 0, 0, 0.5, 0, 0);
  text += MapLine(0, 500000 + index, 0, 0, 0, 0);
  text += MapLine(0.5, 0, 0, 0.5, 1, 0.001 * index);
  return text + "}\r\n";
}

// One such block before a hard tile, the pair repeated.
std::string UncontainedThenHardBlock(int index) {
  return UncontainedBlock(index) + CatalogueText(10, 17, kFormatInternal);
}

void BM_OpenUncontainedMaps(benchmark::State& state) {
  static const std::string file = UncontainedBlock(0) + CatalogueText(10, 17, kFormatInternal);
  Open(state, file);
}

void BM_OpenManyUncontainedMaps(benchmark::State& state) {
  static const std::string file = RepeatedFile(UncontainedThenHardBlock);
  Open(state, file);
}

void BM_OpenOneBlockOfManyMaps(benchmark::State& state) {
  static const std::string file = ManyMapsBlock(0, 16000);
  Open(state, file);
}

// A megabyte of ";{" on one line: no block, every brace in a comment. The tool and the desktop
// read it and then say why it holds no tile; both were quadratic in the braces.
void BM_OpenCommentBraces(benchmark::State& state) {
  static const std::string file = [] {
    std::string s;
    while (s.size() < kFileBytes) s += ";{";
    return s;
  }();
  size_t reason = 0;
  for (auto _ : state) {
    auto read = ReadTiles(file);
    benchmark::DoNotOptimize(read.data());
    reason = WhyNoTile(file).size();
  }
  state.counters["reason"] = static_cast<double>(reason);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}

// 40,000 blocks of one map each.
void BM_OpenFortyThousandBlocks(benchmark::State& state) {
  static const std::string file = [] {
    std::string s;
    for (int i = 0; i < 40000; ++i) s += "b{\n.5 0 0 .5 0 0\n}\n";
    return s;
  }();
  Open(state, file);
}

}  // namespace

BENCHMARK(BM_OpenCommentBraces)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenFortyThousandBlocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenMixed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenNearMisses)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenRotations)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenBlocksOfManyMaps)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenDenseSetGraphs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenHardTiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenDeepWalks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenOneBlockOfManyMaps)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenUncontainedMaps)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenManyUncontainedMaps)->Unit(benchmark::kMillisecond)->Iterations(1);
