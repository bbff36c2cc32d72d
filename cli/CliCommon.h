#pragma once
// Shared plumbing of the command-line tool: argument parsing, input and output files.
#include <map>
#include <string>
#include <vector>

struct CliArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --option VALUE (or --option=VALUE)
  std::vector<std::string> flags;             // --flag
  bool Has(const std::string& flag) const;
  // The option's value, or fallback when it was not given.
  std::string Value(const std::string& option, const std::string& fallback = "") const;
  bool HasValue(const std::string& option) const { return values.count(option) != 0; }
};

struct CliCommand {
  const char* name;
  const char* summary;                    // one line for the tool's --help
  const char* help;                       // the command's --help text
  std::vector<std::string> valueOptions;  // options that take a value, e.g. "--name"
  std::vector<std::string> flagOptions;   // options without a value, e.g. "--boundary"
  int minPositional;
  int maxPositional;
  int (*run)(const CliArgs& args);
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // input read, but something in it failed
constexpr int kExitUsage = 2;   // usage error or unreadable file

// Writes "quiltor-cli: " + message + "\n" to standard error, every control character of the
// message (a NUL, an escape, a line end within a name) written as \xNN.
void CliError(const std::string& message);
// The text with its control characters written as \xNN, as messages show it.
std::string Escaped(const std::string& text);
// Reports a usage error and returns kExitUsage.
int CliUsageError(const std::string& message);

struct CReadResult;
// Reports, for command, that tile number (named name) of the file at where stopped reading:
// the line and column in the file and why. False, with nothing reported, where it read.
bool ReportStoppedReading(const std::string& command, const std::string& where, int number,
                          const std::string& name, const CReadResult& read);

// Reads FILE (or standard input for "-") as Open does: at most kMaxFileBytes bytes.
constexpr long kMaxFileBytes = 1048574;
bool ReadInputFile(const std::string& path, std::string& data, std::string& error);

// Writes bytes to standard output (path empty or "-"), or to path through a temporary file
// that replaces it only when complete, so a failure never leaves a half-written file. The
// system follows symbolic links as it follows them for any open (a loop, or a link its
// protection of shared sticky folders forbids, is an error) and the file they lead to is
// replaced, from its own folder; a dangling link gets its target made. An existing file is
// replaced only when the user may write it (the system's rule: root may, as for the shell's
// ">") and keeps its mode; a path that is not a regular file (a device, a FIFO) is written in
// place; a folder is an error. Every command exits kExitUsage when this fails.
bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error);
// The command's text on standard output; on a write error the message, and exit status 2
// instead of the status given.
int WriteStandardOutput(const char* command, const std::string& text, int status);

// Parses "WxH" with positive W and H.
bool ParseSize(const std::string& text, int& width, int& height);
// Parses a whole decimal int / double; false on trailing junk or overflow.
bool ParseInt(const std::string& text, int& value);
bool ParseDouble(const std::string& text, double& value);

// Parses argv[first ...] against the command's options.
bool ParseCommandArgs(const CliCommand& command, int argc, char** argv, int first, CliArgs& out,
                      std::string& error);

// The commands, each defined in its own cmd_*.cpp.
extern const CliCommand kCatalogueCommand;
extern const CliCommand kNewCommand;
extern const CliCommand kConvertCommand;
extern const CliCommand kDimensionCommand;
extern const CliCommand kInfoCommand;
extern const CliCommand kMarkersCommand;
extern const CliCommand kRenderCommand;
