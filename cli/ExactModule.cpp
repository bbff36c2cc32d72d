/*
 * Loads the exact analysis module that lies beside the running executable and keeps its table of
 * entry points. OpenExactModule calls Open, which finds the folder, opens the library and checks
 * the table before storing it in entry; the destructor closes the handle.
 */
#include "cli/ExactModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "cli/CliCommon.h"

namespace {

// The folder of the running executable, as the kernel knows it: neither the working folder nor
// argv[0] nor any variable of the environment decides which module is loaded.
bool ExecutableFolder(std::string& folder, std::string& error) {
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      error = "the tool's own path is not known (/proc/self/exe)";
      return false;
    }
    // readlink cuts a long path without saying so. A result that fills the buffer may be cut, so
    // the size doubles, from 4096 to 8192, and the call is repeated.
    if (static_cast<size_t>(n) < path.size()) {
      folder.assign(path.data(), static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    error = "the tool's own path '" + folder + "' has no folder";
    return false;
  }
  // The slash stays, so a file name can be appended directly, and dlopen does not search the
  // library path for a name that holds a slash.
  folder.resize(slash + 1);
  return true;
}

}  // namespace

CExactModule::~CExactModule() {
  if (handle) dlclose(handle);
}

bool CExactModule::Open(std::string& error) {
  if (entry) return true;
  std::string path;
  if (!ExecutableFolder(path, error)) return false;
  path += kExactModuleFile;
  // RTLD_NODELETE: FLINT's thread and exit handlers may outlive the handle.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    error = why ? why : path + ": cannot be opened";
    return false;
  }
  using EntryFunction = const CExactEntryPoints* (*)();
  const auto function = reinterpret_cast<EntryFunction>(dlsym(handle, QUILTOR_EXACT_ENTRY_POINTS));
  const CExactEntryPoints* found = function ? function() : nullptr;
  // A table of another version or size could be read at wrong offsets, so it is refused. Setting
  // handle back to null then keeps the destructor from closing it again.
  if (!found || found->version != kExactModuleVersion || found->size != sizeof(CExactEntryPoints)) {
    error = path + " is not the module of this build of quiltor-cli";
    dlclose(handle);
    handle = nullptr;
    return false;
  }
  entry = found;
  return true;
}

bool OpenExactModule(const char* command, CExactModule& module) {
  std::string error;
  if (module.Open(error)) return true;
  CliError(std::string(command) + ": the exact analysis cannot be loaded: " + error);
  return false;
}
