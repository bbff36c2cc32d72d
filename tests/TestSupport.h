#pragma once
// Helpers the engine tests share: running quiltor-cli, reading files, tiles built by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

// A folder of this test process for its scratch files, made on first use and removed with all
// it holds when the process ends, so that no test leaves files behind in the temporary folder.
// Test processes run side by side, each with a folder of its own.
inline const std::string& ProcessScratchFolder() {
  struct Folder {
    std::string path;
    pid_t owner = getpid();
    Folder() {
      std::string pattern = testing::TempDir() + "quiltor_test_XXXXXX";
      path = mkdtemp(pattern.data()) ? pattern + "/" : testing::TempDir();
    }
    ~Folder() {
      // A forked child that exits normally must not take its parent's folder with it.
      std::error_code ignored;
      if (getpid() == owner && path != testing::TempDir())
        std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

// A path in this process's scratch folder.
inline std::string ScratchPath(const std::string& name) { return ProcessScratchFolder() + name; }

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The whole file, empty when it can't be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command line with its standard error sent to errPath, which is read and removed
// afterwards; the status is -1 when the command did not exit normally.
inline CliResult RunShellCapture(const std::string& command, const std::string& errPath) {
  CliResult r;
  FILE* p = popen((command + " 2>'" + errPath + "'").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errPath);
  std::remove(errPath.c_str());
  return r;
}

#ifdef QUILTOR_CLI_PATH
// Runs quiltor-cli with the arguments (shell words), standard input from stdinPath if given.
inline CliResult RunCliCapture(const std::string& args, const std::string& errPath,
                               const std::string& stdinPath = "") {
  std::string command = std::string("'") + QUILTOR_CLI_PATH + "' " + args;
  if (!stdinPath.empty()) command += " <'" + stdinPath + "'";
  return RunShellCapture(command, errPath);
}
#endif

// The number system of a catalogue entry, not yet held by any tile.
inline CNumberSystem* CatalogueSystem(int digits, int index) {
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  auto* system = new CNumberSystem();
  system->BuildFromCandidate(catalogue.entries[index]);
  return system;
}

// A tile put together by hand: maps, sets and edges appended in the order they are made.
class HandTile {
 public:
  CTile tile;

  explicit HandTile(CNumberSystem* system) {
    tile.Init();
    if (system) tile.AttachNumberSystem(system);
  }
  // Maps get their geometry as they are made: the transformations read it.
  CIfsMap* Map(int element, int power, CVector2 digit = CVector2(0, 0)) {
    auto* map = new CIfsMap();
    map->element = element;
    map->power = power;
    map->digit = digit;
    CIfsMap** tail = &tile.maps;
    while (*tail) tail = &(*tail)->next;
    *tail = map;
    if (tile.numberSystem) tile.numberSystem->MapGeometry(*map);
    return map;
  }
  CIfsSet* Set() {
    auto* set = new CIfsSet();
    CIfsSet** tail = &tile.sets;
    while (*tail) tail = &(*tail)->next;
    *tail = set;
    return set;
  }
  CIfsEdge* Edge(CIfsSet* from, CIfsMap* map, CIfsSet* to) {
    auto* edge = new CIfsEdge();
    edge->map = map;
    edge->target = to;
    CIfsEdge** tail = &from->edges;
    while (*tail) tail = &(*tail)->next;
    *tail = edge;
    return edge;
  }
  void Number() {
    tile.NumberMaps();
    tile.NumberSets();
  }
  // Numbers, geometry, analysis: what every change of a tile ends in.
  void Finish() {
    Number();
    if (tile.numberSystem)
      for (CIfsMap* m = tile.maps; m; m = m->next) tile.numberSystem->MapGeometry(*m);
    tile.Analyse();
  }
};

// The standard digit tile of a catalogue entry, as the program creates its start-up tile.
inline std::unique_ptr<CTile> StandardTile(int digits, int index) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  return tile;
}

// A tile that frees its graph when it goes.
struct TileDeleter {
  void operator()(CTile* tile) const {
    tile->Clear();
    delete tile;
  }
};
using TilePtr = std::unique_ptr<CTile, TileDeleter>;

inline TilePtr CatalogueTile(int digits, int index) {
  TilePtr tile(new CTile());
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  return tile;
}

// The lists of a tile in their order; a namespace of their own as some tests list them otherwise.
namespace tile_lists {

inline int CountMaps(const CTile& tile) {
  int n = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next) ++n;
  return n;
}

inline int CountSets(const CTile& tile) {
  int n = 0;
  for (const CIfsSet* s = tile.sets; s; s = s->next) ++n;
  return n;
}

inline std::vector<CIfsMap*> Maps(const CTile& tile) {
  std::vector<CIfsMap*> out;
  for (CIfsMap* map = tile.maps; map; map = map->next) out.push_back(map);
  return out;
}

inline std::vector<CIfsEdge*> Edges(const CIfsSet* set) {
  std::vector<CIfsEdge*> out;
  for (CIfsEdge* e = set->edges; e; e = e->next) out.push_back(e);
  return out;
}

inline std::vector<CIfsSet*> SetList(CIfsSet* head) {
  std::vector<CIfsSet*> out;
  for (CIfsSet* s = head; s; s = s->next) out.push_back(s);
  return out;
}
inline std::vector<CIfsSet*> SetList(const CTile& tile) { return SetList(tile.sets); }

}  // namespace tile_lists

// The internal text of the "twin" tile.
inline constexpr char kTwinInternal[] =
    "twin{\r\n--------------------------\r\nposition\r\nx=0\r\ny=0\r\ns=2\r\n"
    "--------------------------\r\nsets current=s0\r\ns0=m0(s0)+m1(s0)\r\n"
    "--------------------------\r\nmaps current=m0\r\nm0(x)=A(x+U(0,0))\r\n"
    "m1(x)=A(x+U(1,0))\r\n--------------------------\r\ninfo\r\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\r\ns=U*matrix(0,-1,1,0)*U^(-1)\r\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\r\nU=matrix(1,0/2,0,sqrt(4)/2)\r\n}";
