#pragma once
// The certified analysis (FLINT, Arb and what they load) lives in a module of its own installed
// beside the tool, opened only by the commands that use it: the others start without it.
#include <cstddef>
#include <string>
#include <vector>

#include "exact/ExactAnalysis.h"

// The tool and the module are built together; the version and the table's size catch a module
// left over from another build.
constexpr int kExactModuleVersion = 1;

struct CExactEntryPoints {
  int version;
  size_t size;
  CExactAnalysis (*analyseExact)(const CTile& tile);
  CLatticeAnalysis (*analyseInLattice)(const CTile& tile, const std::string& lattice);
  std::string (*latticeInfoLines)(const CLatticeAnalysis& analysis);
  std::string (*exactInfoLines)(const CExactAnalysis& result);
  std::string (*neighbourList)(const std::vector<CExactNeighbour>& neighbours);
  std::string (*neighbourTable)(const CExactAnalysis& result);
  std::string (*setGraphDot)(const CTile& tile, const std::string& title);
  std::string (*boundarySystemDot)(const CTile& tile);
};

// The module's one exported symbol.
#define QUILTOR_EXACT_ENTRY_POINTS "QuiltorExactEntryPoints"
extern "C" const CExactEntryPoints* QuiltorExactEntryPoints();

// The module's file name, in the folder of the tool's own executable.
inline constexpr char kExactModuleFile[] = "quiltor-cli-exact.so";

// The module opened from the folder the running executable lies in (never through a search
// path), kept open while the object lives.
class CExactModule {
 public:
  CExactModule() = default;
  CExactModule(const CExactModule&) = delete;
  CExactModule& operator=(const CExactModule&) = delete;
  ~CExactModule();

  // False, with the reason in error, when the module cannot be opened or is not this build's.
  bool Open(std::string& error);
  const CExactEntryPoints& operator*() const { return *entry; }
  const CExactEntryPoints* operator->() const { return entry; }

 private:
  void* handle = nullptr;
  const CExactEntryPoints* entry = nullptr;
};

// Opens the module for command, or reports why it cannot (and the caller exits with status 1).
bool OpenExactModule(const char* command, CExactModule& module);
