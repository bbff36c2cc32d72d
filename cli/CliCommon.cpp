/*
 * Reads the command line, input files and numbers for the commands, and writes their output and
 * error messages. ParseCommandArgs sorts arguments into a CliArgs by the option lists of a
 * CliCommand, and Has and Value look them up afterwards. The file functions and ParseCommandArgs
 * print nothing on failure: they fill an error string and return false, and CliError does the
 * printing. WriteOutputFile ends in one of three ways: the standard output stream, a write in
 * place, or a temporary file renamed over the target.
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

#include "formats/ReadResult.h"

bool CliArgs::Has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// An option given with an empty value, as in --name=, is found in the map and returns the empty
// string, not fallback.
std::string CliArgs::Value(const std::string& option, const std::string& fallback) const {
  auto it = values.find(option);
  return it == values.end() ? fallback : it->second;
}

std::string Escaped(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative,
  // below 0x20, and UTF-8 names would be escaped. An escape byte, 0x1B, splits into 1 and 11 and
  // gives \x1B.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

void CliError(const std::string& message) {
  std::cerr << "quiltor-cli: " << Escaped(message) << "\n";
}

bool ReportStoppedReading(const std::string& command, const std::string& where, int number,
                          const std::string& name, const CReadResult& read) {
  if (read.ok) return false;
  CliError(command + ": " + where + ": tile " + std::to_string(number) + " \"" + name +
           "\": " + ReadStopText(read));
  return true;
}

int CliUsageError(const std::string& message) {
  CliError(message);
  return kExitUsage;
}

bool ReadInputFile(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  struct stat info;
  // Opening a folder for reading can succeed and fail only at the first read, so folders are
  // turned away here. A failed stat is passed over, because fopen then gives the reason.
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
    // Checked after each chunk, so an endless input stops soon after the limit. Fifteen full
    // chunks make 983040 bytes and pass; a sixteenth makes 1048576, above 1048574, and is refused.
    // Exactly 1048574 bytes are accepted.
    if (data.size() > static_cast<size_t>(kMaxFileBytes)) {
      tooLarge = true;
      break;
    }
  }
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

// Loops because write may take fewer bytes than asked, and tries again after a signal (EINTR). On
// false, errno still holds the cause, so callers must read it before they call close.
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

// The path of an open file as the kernel names it, every link followed; empty when the system
// does not say.
std::string PathOf(int fd) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlink(proc.c_str(), buffer.data(), PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Whether the user may write the regular file open (for its path) as fd: the kernel's own rule,
// asked by opening the file for writing, which changes nothing.
bool MayWrite(int fd, const std::string& path, int& cause) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // Opening through /proc asks about the very file fd refers to, even if path has come to name
  // another. The path itself is tried only where that entry is missing.
  int w = ::open(proc.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (w < 0 && errno == ENOENT) w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (w < 0) {
    cause = errno;
    return false;
  }
  ::close(w);
  return true;
}

// Writes bytes into what is not a regular file (a device, a FIFO, /dev/stdout) where it stands.
bool WriteInPlace(const std::string& path, const std::string& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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

// The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
// 022 the result is 0644.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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
  // The kernel follows the links, with its own rules (no loop, no link of another user in a
  // shared sticky folder): the file it opens is the one replaced.
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  bool made = false;
  if (fd < 0) {
    const int cause = errno;
    if (cause == ELOOP) {
      error = path + ": a loop of symbolic links (" + std::strerror(cause) + ")";
      return false;
    }
    struct stat link;
    // Only ENOENT goes on: either path is a dangling link, or nothing stands there, and then fd
    // stays negative and target stays equal to path.
    if (cause != ENOENT) {
      error = path + ": " + std::strerror(cause);
      return false;
    }
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // A link to a file not made yet: the file is made where the kernel follows the link to.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, NewFileMode());
      if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
      }
      made = true;
    }
  }
  std::string target = path;
  struct stat existing;
  bool exists = false;
  if (fd >= 0) {
    const bool known = fstat(fd, &existing) == 0;
    if (known && S_ISDIR(existing.st_mode)) {
      ::close(fd);
      error = path + ": is a folder";
      return false;
    }
    // Renaming over a device or FIFO would put a regular file in its place, so these are written
    // where they stand.
    if (known && !S_ISREG(existing.st_mode)) {
      ::close(fd);
      return WriteInPlace(path, bytes, error);
    }
    int cause = 0;
    // The later rename needs write permission on the folder, not on the file, so without this
    // check a read-only file would be replaced.
    if (!made && !MayWrite(fd, path, cause)) {
      ::close(fd);
      error = path + ": not replaced: the file may not be written (" + std::strerror(cause) + ")";
      return false;
    }
    // The resolved name is needed because a rename onto path itself would replace a symbolic link
    // instead of the file it leads to.
    target = PathOf(fd);
    ::close(fd);
    if (target.empty()) {
      char* resolved = realpath(path.c_str(), nullptr);
      target = resolved ? resolved : path;
      std::free(resolved);
    }
    exists = known && !made;
  }
  // A file made for a dangling link goes again when nothing can be written into it.
  auto fail = [&](const std::string& why) {
    error = why;
    if (made) ::unlink(target.c_str());
    return false;
  };
  // A whole new file beside the target, renamed over it, so nothing is ever half-written.
  std::string temp = target + ".XXXXXX";
  // mkstemp overwrites the six X in place, so it needs a writable, NUL-terminated copy, and name
  // then holds the real temporary path. The target's folder is used because rename can't move a
  // file to another file system.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  fd = mkstemp(name.data());
  if (fd < 0) {
    // The new file is made in the target's folder: that is what may not be writable.
    const int cause = errno;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (cause == EACCES || cause == EROFS || cause == EPERM)
      return fail(path + ": the folder " + folder + " is not writable (" + std::strerror(cause) +
                  ")");
    return fail(path + ": " + std::strerror(cause));
  }
  if (!WriteAll(fd, bytes)) {
    // Saved first, since close and unlink may change errno.
    const int cause = errno;
    ::close(fd);
    ::unlink(name.data());
    return fail(path + ": " + std::strerror(cause));
  }
  // mkstemp creates the file 0600: an existing file keeps its mode (and, where allowed, its
  // owner); a new one gets what an ordinary new file gets.
  if (exists) {
    fchmod(fd, existing.st_mode & 07777);
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not ours to give away: the file stays the writer's, as a new file would be.
    }
  } else {
    fchmod(fd, NewFileMode());
  }
  // The data is synced before the rename, so the target name does not lead to content that has yet
  // to reach the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int cause = errno;
    ::unlink(name.data());
    return fail(path + ": " + std::strerror(cause));
  }
  if (std::rename(name.data(), target.c_str()) != 0) {
    const int cause = errno;
    ::unlink(name.data());
    return fail(path + ": " + std::strerror(cause));
  }
  return true;
}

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
  // The whole text must be used up, so 12x fails at the x. Where long has 64 bits, 2147483648
  // converts without an error and the range test refuses it. On failure value is untouched.
  if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // An overflow such as 1e999 comes back infinite, so isfinite refuses it, together with inf and
  // nan, which strtod accepts as text.
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int w, h;
  // 640x480 splits at index 3 into 640 and 480. 10x20x30 fails because 20x30 is no number, and 10x
  // fails on its empty part. The outputs are set only once both numbers are valid.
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
    // A lone - is positional, as ReadInputFile and WriteOutputFile take it for the standard
    // streams. A negative number such as -5 is treated as an option unless it follows --.
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      out.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Only long options split, and at the first equals sign: --name=a=b gives --name and a=b.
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
        // The next argument is taken whatever it looks like, even with a leading dash, and ++i
        // keeps the loop from reading it again.
        value = argv[++i];
      }
      out.values[name] = value;
    } else if (contains(command.flagOptions, name) && !inlineValue) {
      out.flags.push_back(name);
    } else {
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
  // With maxPositional 1 and three arguments, index 1 names the first surplus one.
  if (n > command.maxPositional) {
    error = std::string(command.name) + ": unexpected argument '" +
            out.positional[command.maxPositional] + "'";
    return false;
  }
  return true;
}
