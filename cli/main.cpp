// quiltor-cli: drives the engine from the command line.
#include <cstring>
#include <iostream>

#include "QuiltorVersion.h"
#include "cli/CliCommon.h"

// The commands of the exact analysis (cli/cmd_neighbours.cpp).
extern const CliCommand kNeighboursCommand;
extern const CliCommand kGraphCommand;
// Defined in cli/cmd_divide.cpp.
extern const CliCommand kDivideCommand;

namespace {

// A command is listed and can be run only if it stands here; the order is that of the help.
const CliCommand* const kCommands[] = {
    &kCatalogueCommand, &kNewCommand,    &kConvertCommand,    &kDimensionCommand, &kInfoCommand,
    &kMarkersCommand,   &kRenderCommand, &kNeighboursCommand, &kGraphCommand,     &kDivideCommand};

void PrintHelp() {
  std::cout << "Usage: quiltor-cli COMMAND [ARGS] [OPTIONS]\n"
               "Constructs and studies self-affine lattice tiles of the plane.\n\n"
               "Commands:\n";
  for (const CliCommand* c : kCommands) {
    std::cout << "  " << c->name;
    // Pads the name to 11 columns: markers gets 4 spaces and neighbours 1. A name of 11 letters or
    // more would run into its summary.
    for (size_t i = std::strlen(c->name); i < 11; ++i) std::cout << ' ';
    std::cout << c->summary << "\n";
  }
  std::cout << "\nFILE is a path, or - for standard input.\n"
               "'quiltor-cli COMMAND --help' describes a command.\n"
               "Options: --help, --version\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A call without a command prints the same help as --help but ends with the usage status.
  if (argc < 2) {
    PrintHelp();
    return kExitUsage;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintHelp();
    // PrintHelp has already sent the text, so this call passes none and serves for its status.
    return WriteStandardOutput("help", "", kExitOk);
  }
  if (first == "--version")
    return WriteStandardOutput("version", "quiltor-cli " QUILTOR_VERSION "\n", kExitOk);
  for (const CliCommand* c : kCommands) {
    if (first != c->name) continue;
    // Help is looked for before the arguments are parsed, so it works even with FILE missing. It
    // also wins where --help stands as an option's value; after -- it is left to the parser.
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        return WriteStandardOutput(c->name, c->help, kExitOk);
    }
    CliArgs args;
    std::string error;
    if (!ParseCommandArgs(*c, argc, argv, 2, args, error)) return CliUsageError(error);
    return c->run(args);
  }
  return CliUsageError("unknown command '" + first + "' (see 'quiltor-cli --help')");
}
