// Runs every file named on the command line (folders: every file in them, in name order) through
// the target once, so a corpus can be replayed under the sanitizers without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// Feeds files one at a time to the fuzz target declared here, which is supplied at link time. Each
// argument is taken as a folder or a file, and each file is loaded whole and passed on in one
// call. The target's result is ignored, so the exit code tells only whether the inputs could be
// read: 0 if so, 1 if not, 2 without arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Printed before the call, so that if the target aborts, the last replay line names the input.
  std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.string().c_str(), bytes.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  int files = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    // A path that does not exist gives false here and goes on to Replay, which reports it.
    if (std::filesystem::is_directory(arg, error)) {
      std::vector<std::filesystem::path> paths;
      for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
      }
      if (error) {
        std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
        ok = false;
      }
      // Directory iteration has no specified order.
      std::sort(paths.begin(), paths.end());
      for (const auto& path : paths) {
        // Replay stands on the left so that it still runs after an earlier failure.
        ok = Replay(path) && ok;
        ++files;
      }
    } else {
      ok = Replay(arg) && ok;
      ++files;
    }
  }
  std::fprintf(stderr, "replay: %d files\n", files);
  return ok ? 0 : 1;
}
