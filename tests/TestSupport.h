#pragma once
// Helpers the engine tests share: running quiltor-cli, reading files, tiles built by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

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
