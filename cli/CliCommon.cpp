/*
 * Shared plumbing for the command-line program: it sorts arguments into flags, option values and
 * positionals, turns text into numbers, and moves whole files in and out as byte strings.
 * Functions that can fail return false, and those with an error parameter fill it with text and
 * leave the printing to the caller. ParseCommandArgs fills a CliArgs, which Has and Value then
 * query. Regular files are replaced by way of a temporary file and a rename, while standard output
 * and special files are written directly.
 */
#include "cli/CliCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

bool CliArgs::Has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// An option given with an empty value, as in "--name=", is present and yields the empty string,
// not the fallback.
std::string CliArgs::Value(const std::string& option, const std::string& fallback) const {
  auto it = values.find(option);
  return it == values.end() ? fallback : it->second;
}

void CliError(const std::string& message) { std::cerr << "quiltor-cli: " << message << "\n"; }

int CliUsageError(const std::string& message) {
  CliError(message);
  return kExitUsage;
}

// Takes "-" as standard input. When it fails, data may still hold what was read up to then.
bool ReadInputFile(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  struct stat info;
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so it is
  // caught here with a clearer message.
  if (path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    data.append(buffer, n);
    // Checked after each chunk, not from a size known beforehand, so pipes are limited too and at
    // most one buffer beyond the limit is held.
    if (data.size() > static_cast<size_t>(kMaxFileBytes)) {
      tooLarge = true;
      break;
    }
  }
  // The error state has to be taken before fclose, after which the stream may not be used.
  bool readError = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (tooLarge) {
    error = (path == "-" ? std::string("standard input") : path) + ": larger than " +
            std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  if (readError) {
    const int cause = errno;
    error = (path == "-" ? std::string("standard input") : path) + ": read error" +
            (cause ? std::string(" (") + std::strerror(cause) + ")" : std::string());
    return false;
  }
  return true;
}

namespace {

// write may accept only part of the data, so the rest is offered again until none is left. On
// false, errno still holds the cause for the caller's message.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

// Where a path leads once its symbolic links are followed, also when the last one dangles: the
// file that is written is the link's target, in the target's folder.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  // The bound ends the loop when links point at each other in a circle.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = readlink(at.c_str(), target.data(), PATH_MAX);
    if (n <= 0) return at;
    std::string next(target.data(), static_cast<size_t>(n));
    // A relative link counts from the folder it lies in: "out/a" pointing to "b" leads to "out/b".
    if (next[0] != '/') {
      const size_t slash = at.rfind('/');
      if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    }
    at = next;
  }
  return at;
}

}  // namespace

bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
  if (path.empty() || path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) {
      error = "standard output: write error";
      return false;
    }
    return true;
  }
  struct stat existing;
  // stat follows links, so a dangling link counts as not existing and its target gets a new file's
  // mode.
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device, a FIFO, /dev/stdout: written where it stands, nothing renamed over it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0 || !WriteAll(fd, bytes)) {
      error = path + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (::close(fd) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // A whole new file beside the target, renamed over it, so nothing is ever half-written.
  const std::string target = FollowLinks(path);
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp overwrites the six X's in place, hence the writable, terminated copy.
  std::string temp = target + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    // The new file is made in the target's folder: that is what may not be writable.
    const int cause = errno;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (cause == EACCES || cause == EROFS || cause == EPERM)
      error = path + ": the folder " + folder + " is not writable (" + std::strerror(cause) + ")";
    else
      error = path + ": " + std::strerror(cause);
    return false;
  }
  if (!WriteAll(fd, bytes)) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return false;
  }
  // mkstemp creates the file 0600: an existing file keeps its mode (and, where allowed, its
  // owner); a new one gets what an ordinary new file gets.
  if (exists) {
    fchmod(fd, existing.st_mode & 07777);
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not ours to give away: the file stays the writer's, as a new file would be.
    }
  } else {
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // new file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  // The data is flushed before the rename, so the target's name does not come to stand for
  // contents that never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  if (std::rename(name.data(), target.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

// Passes status through when the text was written; a failed write overrides it with kExitUsage.
int WriteStandardOutput(const char* command, const std::string& text, int status) {
  std::string error;
  if (!WriteOutputFile("", text, error)) {
    CliError(std::string(command) + ": " + error);
    return kExitUsage;
  }
  return status;
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Trailing characters fail, as in "12abc". The explicit bounds matter where long is wider than
  // int, and value stays untouched on failure.
  if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Rejects "inf" and "nan", which strtod accepts, and also numbers that overflow to infinity.
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  // Splits at the first x: "800x600" gives 800 and 600, while "800x600x2" fails because "600x2" is
  // no integer.
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int w, h;
  if (!ParseInt(text.substr(0, x), w) || !ParseInt(text.substr(x + 1), h)) return false;
  if (w <= 0 || h <= 0) return false;
  width = w;
  height = h;
  return true;
}

bool ParseCommandArgs(const CliCommand& command, int argc, char** argv, int first, CliArgs& out,
                      std::string& error) {
  auto contains = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is positional, since it names a standard stream. A negative number such as "-5"
    // is looked up as an option unless it follows "--".
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      out.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Only long options are split at "=", so "-o=x" is looked up whole.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (contains(command.valueOptions, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          error = std::string(command.name) + ": option " + name + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like, so "-" can be a value. A repeated
        // option keeps its last value.
        value = argv[++i];
      }
      out.values[name] = value;
    } else if (contains(command.flagOptions, name) && !inlineValue) {
      out.flags.push_back(name);
    } else {
      // Also reached by a flag given an inline value.
      error = std::string(command.name) + ": unknown option " + arg;
      return false;
    }
  }
  int n = static_cast<int>(out.positional.size());
  if (n < command.minPositional) {
    error = std::string(command.name) + ": missing argument (see 'quiltor-cli " + command.name +
            " --help')";
    return false;
  }
  if (n > command.maxPositional) {
    error = std::string(command.name) + ": unexpected argument '" +
            out.positional[command.maxPositional] + "'";
    return false;
  }
  return true;
}
