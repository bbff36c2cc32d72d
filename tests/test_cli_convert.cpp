/*
 * Runs quiltor-cli on small tile files and checks its exit status, standard output, standard error
 * and the files it leaves behind. A test typically writes its input to a scratch path with
 * WriteInput, passes the quoted path to RunCli, and compares the CliResult with text built from
 * kTwinInternal, kTwinFractint or kTwoSets. The expected statuses follow one scheme: 0 for
 * success, 1 when a tile can't be read or converted, 2 for bad arguments, unusable files or a
 * failed write. Scratch names are fixed within the process, so a test that checks for a missing or
 * new output file removes leftovers first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

// Opens the path for reading, so a file that exists but can't be read counts as absent too.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// A scratch path of this process (ctest may run several test processes side by side).
std::string Scratch(const std::string& name) { return ScratchPath(name); }

// The stream is a temporary: it is flushed and closed at the end of that statement, so the file is
// complete before the path reaches the tool. Binary mode keeps "\r\n" and NUL bytes as given,
// which the byte-for-byte comparisons rely on.
std::string WriteInput(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Standard error goes to the same scratch file on each call, so calls must run one after another.
// The arguments are shell text, which is why callers put paths in single quotes.
CliResult RunCli(const std::string& args, const std::string& stdinPath = "") {
  return RunCliCapture(args, Scratch("stderr.txt"), stdinPath);
}

// Ends the last line with "\r\n" as well, so the result matches output that finishes with a line
// break.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* line : lines) s += std::string(line) + "\r\n";
  return s;
}

// The twin dragon's number system with two sets: no Fractint block can hold it.
const char kTwoSets[] =
    "pair{\r\n--------------------------\r\nposition\r\nx=0\r\ny=0\r\ns=2\r\n"
    "--------------------------\r\nsets current=s0\r\ns0=m0(s1)+m1(s0)\r\n"
    "s1=m0(s0)+m1(s1)\r\n--------------------------\r\nmaps current=m0\r\n"
    "m0(x)=A(x+U(0,0))\r\nm1(x)=A(x+U(1,0))\r\n--------------------------\r\ninfo\r\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\r\ns=U*matrix(0,-1,1,0)*U^(-1)\r\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\r\nU=matrix(1,0/2,0,sqrt(4)/2)\r\n}";

// The rows follow from the number system: the inverse of matrix(1,-1,1,1), whose determinant is 2,
// is (0.5, 0.5, -0.5, 0.5). Digit (0,0) gives translation (0,0), and digit (1,0) gives A(1,0) =
// (0.5, -0.5). The last column is the map's probability, here equal to the determinant 0.5*0.5 +
// 0.5*0.5 = 0.5.
const std::string kTwinFractint =
    Lines({"twin{", "0.500000 0.500000 -0.500000 0.500000 0 0 0.500000",
           "0.500000 0.500000 -0.500000 0.500000 0.500000 -0.500000 0.500000", "}"});

// Compares whole outputs, so a change in spacing, number of decimals or line ends fails here.
// Standard error must stay empty, which also rules out warnings on a successful conversion.
TEST(ConvertCli, EachFormatOfTheTwin) {
  const std::string input = WriteInput("twin.ifs", kTwinInternal);
  struct Case {
    const char* format;
    std::string expected;
  };
  const Case cases[] = {
      {"", kTwinInternal},
      {"--format internal", kTwinInternal},
      {"--format fractint", kTwinFractint},
      {"--format ornavex",
       Lines({"camera position (0,0,-0.783572) direction(0,0,1) vertical(0,1,0) fov(90);",
              "light color(1,1,1,.4) direction(0, 0,1) shadows(0);", "", "",
              "m0:=affine2d(0.500000,0.500000,-0.500000,0.500000,0,0);",
              "m1:=affine2d(0.500000,0.500000,-0.500000,0.500000,0.500000,-0.500000);", "",
              "set s0=m0(s0)+m1(s0);", "build s0;"})},
      {"--format lsystem",
       "twin{\r\n\tAngle 4\r\n\tAxiom A\r\n\tA=[AF][GAF]\r\n\tF=\r\n\tG=G+G-\r\n}\r\n"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli("convert '" + input + "' " + c.format);
    EXPECT_EQ(0, r.status) << c.format << r.err;
    EXPECT_EQ(c.expected, r.out) << c.format;
    EXPECT_EQ("", r.err) << c.format;
  }
  std::remove(input.c_str());
}

// One tile that doesn't fit the format must not stop the rest: kTwoSets comes first and fails, yet
// the twin after it is still written. The status is 1 all the same, so a script can tell that the
// output is incomplete.
TEST(ConvertCli, TilesInFileOrderAndUnwritableOnesReported) {
  const std::string input =
      WriteInput("mixed.ifs", std::string(kTwoSets) + "\r\n" + kTwinInternal + "\r\n");
  const CliResult r = RunCli("convert '" + input + "' --format fractint");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kTwinFractint, r.out);
  EXPECT_EQ("quiltor-cli: Unable convert this set to current text format: pair\n", r.err);

  // Without --format the output is internal, which can hold several sets, so both tiles pass. The
  // "\r\n" that the input puts after the first block is not carried over: the expected blocks
  // stand back to back.
  const CliResult internal = RunCli("convert '" + input + "'");
  EXPECT_EQ(0, internal.status) << internal.err;
  EXPECT_EQ(std::string(kTwoSets) + kTwinInternal, internal.out);
  std::remove(input.c_str());
}

// Fractint rows hold only rounded coefficients, with no matrices or digits. Getting an L-system
// from them shows that the tool found the number system again from those numbers.
TEST(ConvertCli, FractintBlockIsRecognisedAgain) {
  const std::string input = WriteInput("twin-fractint.ifs", kTwinFractint);
  const CliResult r = RunCli("convert '" + input + "' --format fractint");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kTwinFractint, r.out);
  const CliResult l = RunCli("convert '" + input + "' --format lsystem");
  EXPECT_EQ(0, l.status) << l.err;
  // Position 0 makes this a prefix check: the name and the angle are compared, the rules after
  // them are not.
  EXPECT_EQ(0u, l.out.find("twin{\r\n\tAngle 4\r\n"));
  std::remove(input.c_str());
}

// "-" in place of the file name makes the tool read standard input, which RunCli takes from its
// second argument.
TEST(ConvertCli, StandardInput) {
  const std::string input = WriteInput("stdin.ifs", kTwinInternal);
  const CliResult r = RunCli("convert - --format fractint", input);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kTwinFractint, r.out);
  std::remove(input.c_str());
}

TEST(ConvertCli, OutputFile) {
  const std::string input = WriteInput("out-in.ifs", kTwinInternal);
  const std::string output = Scratch("out.ifs");
  // Without this, a file left by an earlier run could satisfy the ReadFile check below even if the
  // tool wrote nothing.
  std::remove(output.c_str());
  const CliResult r = RunCli("convert '" + input + "' --format fractint -o '" + output + "'");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kTwinFractint, ReadFile(output));
  std::remove(output.c_str());
  std::remove(input.c_str());
}

// Covers content errors (status 1) and errors of arguments or file access (status 2). In both
// kinds standard output stays empty and no output file appears, even when -o was given.
TEST(ConvertCli, Failures) {
  // The brace is opened but never closed, so this text holds no complete block.
  const std::string empty = WriteInput("none.ifs", "no tile {\nhere\n");
  const std::string twoSets = WriteInput("two.ifs", kTwoSets);
  // The cases share this path and none may create it, so removing it once before the loop is
  // enough.
  const std::string output = Scratch("failed.ifs");
  std::remove(output.c_str());
  struct Case {
    std::string args;
    int status;
    const char* err;  // part of standard error
  };
  const Case cases[] = {
      {"convert '" + empty + "'", 1, "No tile found in file."},
      {"convert '" + empty + "' -o '" + output + "'", 1, "No tile found in file."},
      {"convert '" + twoSets + "' --format fractint -o '" + output + "'", 1,
       "Unable convert this set to current text format: pair"},
      {"convert '" + Scratch("missing.ifs") + "'", 2, "missing.ifs"},
      {"convert '" + empty + "' --format png", 2, "unknown format 'png'"},
      {"convert", 2, "missing argument"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.args << ": " << r.err;
    // Position 0 means that the message starts with the tool's name, not merely that it contains
    // it.
    EXPECT_EQ(0u, r.err.find("quiltor-cli: ")) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_FALSE(Exists(output)) << c.args;
  }
  std::remove(empty.c_str());
  std::remove(twoSets.c_str());
}

// The limit is 1048574 bytes, and 1048575 spaces are one byte over it. Status 2 sets this apart
// from a file that was read but held no tile, which gives 1.
TEST(ConvertCli, FileOverTheSizeLimit) {
  const std::string input = WriteInput("huge.ifs", std::string(1048575, ' '));
  const CliResult r = RunCli("convert '" + input + "'");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("1048574"));
  std::remove(input.c_str());
}

TEST(ConvertCli, BoundaryTileWithTheTilesView) {
  const std::string input = WriteInput("boundary.ifs", kTwinInternal);
  const CliResult r = RunCli("convert '" + input + "' --boundary");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u,
            r.out.find("twin{\r\n--------------------------\r\nposition\r\nx=0\r\ny=0\r\ns=2\r\n"))
      << r.out;
  // The boundary is a graph of several sets, so it is not the tile itself.
  EXPECT_NE(std::string(kTwinInternal), r.out);
  // A line for s1 shows that there is a second set besides s0.
  EXPECT_NE(std::string::npos, r.out.find("\r\ns1="));
  std::remove(input.c_str());
}

// The fern comes first in the file, so this also checks that its failure doesn't end the run
// before the twin's boundary is written. The output must start with the twin, with nothing left of
// the fern before it.
TEST(ConvertCli, TileWithoutBoundaryIsReportedOthersWritten) {
  const std::string fern =
      "fern {\n0 0 0 0.16 0 0 0.01\n0.85 0.04 -0.04 0.85 0 1.6 0.85\n"
      "0.2 -0.26 0.23 0.22 0 1.6 0.07\n-0.15 0.28 0.26 0.24 0 0.44 0.07\n}\n";
  const std::string input = WriteInput("fern.ifs", fern + kTwinInternal);
  const CliResult r = RunCli("convert '" + input + "' --boundary");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("boundary can't be built: fern")) << r.err;
  EXPECT_EQ(0u, r.out.find("twin{\r\n")) << r.out;
  std::remove(input.c_str());
}

}  // namespace

// ---- Output paths ------------------------------------------------------------------------------

TEST(CliOutputPaths, ALinkIsFollowedAndItsTargetReplaced) {
  const std::string input = WriteInput("paths_in.ifs", kTwinInternal);
  const std::string dir = Scratch("paths_dir");
  // symlink() fails if the name already exists, so leftovers of an earlier run have to go first.
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/real'").c_str());
  const std::string target = dir + "/real/t.ifs";
  std::ofstream(target) << "old";
  // An unusual mode on purpose: if the tool put a new file with default permissions in place of
  // the target, the mode check at the end would show it.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  // A relative link target is resolved from the link's own directory, so this points to real/t.ifs
  // under dir, whatever the working directory is.
  ASSERT_EQ(symlink("real/t.ifs", (dir + "/link.ifs").c_str()), 0);
  // The target doesn't exist yet. Writing through this link has to create real/new.ifs and not put
  // a regular file where the link was.
  ASSERT_EQ(symlink("real/new.ifs", (dir + "/dangling.ifs").c_str()), 0);
  for (const char* name : {"link.ifs", "dangling.ifs"}) {
    const CliResult r = RunCli("convert '" + input + "' -o '" + dir + "/" + name + "'");
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    struct stat link;
    // lstat examines the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat((dir + "/" + name).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << name << " is still a link";
  }
  EXPECT_EQ(ReadFile(target), kTwinInternal);
  EXPECT_EQ(ReadFile(dir + "/real/new.ifs"), kTwinInternal);
  struct stat kept;
  ASSERT_EQ(stat(target.c_str(), &kept), 0);
  // The mask drops the file type bits of st_mode and leaves the permission bits.
  EXPECT_EQ(kept.st_mode & 07777, 0600u) << "an existing file keeps its mode";
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(CliOutputPaths, WhatIsNotARegularFileIsWrittenInPlace) {
  const std::string input = WriteInput("fifo_in.ifs", kTwinInternal);
  const std::string fifo = Scratch("out.fifo");
  std::remove(fifo.c_str());
  // Opening a FIFO for writing waits until a reader has opened it, so the reader below is started
  // in the background before the tool. The short sleep after the tool gives cat time to finish its
  // copy.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string received = Scratch("fifo_received");
  // A reader on the other end, then the tool writes into the FIFO itself.
  const CliResult r =
      RunShellCapture("(cat '" + fifo + "' > '" + received + "' &) ; '" + QUILTOR_CLI_PATH +
                          "' convert '" + input + "' -o '" + fifo + "'; sleep 0.2",
                      Scratch("fifo_err"));
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat still;
  // Checked before the path is removed: had the tool renamed a finished file over it, a regular
  // file would stand here instead of the FIFO.
  ASSERT_EQ(lstat(fifo.c_str(), &still), 0);
  EXPECT_TRUE(S_ISFIFO(still.st_mode));
  EXPECT_EQ(ReadFile(received), kTwinInternal);
  std::remove(fifo.c_str());
  // A device stays a device.
  EXPECT_EQ(RunCli("convert '" + input + "' -o /dev/null").status, 0);
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
}

// Writes to /dev/full fail as on a full disk. Short output such as that of --version can stay in a
// buffer until the final flush, so a command has to check that flush as well as its single writes.
TEST(CliOutputPaths, EveryCommandReportsAFullStandardOutput) {
  const std::string input = WriteInput("full_in.ifs", kTwinInternal);
  for (const std::string& command :
       {std::string("catalogue 3"), "info '" + input + "'", "dimension '" + input + "'",
        std::string("new 3 0"), "markers '" + input + "' --size 64x48", "convert '" + input + "'",
        std::string("--version")}) {
    // The redirection is part of the command text and is carried out by the shell.
    const CliResult r = RunCliCapture(command + " >/dev/full", Scratch("full_err"));
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find("standard output: write error"), std::string::npos) << command << r.err;
  }
}

TEST(CliMessages, SayWhyNothingWasRead) {
  const std::string dir = Scratch("a_directory");
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::string utf16 = "\xFF\xFE";
  // Builds UTF-16 little-endian text: after the byte order mark FF FE, each 8-bit character is
  // followed by a zero byte.
  for (char c : std::string(kTwinInternal)) utf16 += std::string(1, c) + '\0';
  const std::string twoSets = WriteInput("msg_twin.ifs", kTwinInternal);
  // The input files are written while this table is built, so they exist before the loop starts.
  // Several rows sit just past a limit, such as the name of 33 characters where 32 are allowed.
  // The row that starts with a NUL byte gives its length, 4, because a plain C string would end at
  // that byte. Blocks are counted from 0 in the messages.
  const struct {
    std::string command;
    int status;
    const char* says;
  } cases[] = {
      {"info '" + dir + "'", 2, "is a directory"},
      {"info '" + WriteInput("msg_utf16.ifs", utf16) + "'", 1,
       "No tile found in file. It is not 8-bit text"},
      {"dimension '" + WriteInput("msg_nul.ifs", std::string("\0x{}", 4)) + "'", 1,
       "No tile found in file. It holds a NUL byte at offset 0"},
      {"convert '" + WriteInput("msg_open.ifs", "a{\r\n0.5 0 0 0.5 0 0 1\r\n") + "'", 1,
       "convert: "},
      {"info '" + WriteInput("msg_open2.ifs", "a{\r\n0.5 0 0 0.5 0 0 1\r\n") + "'", 1,
       "No tile found in file. Block 0 is not closed."},
      {"info '" + WriteInput("msg_long.ifs", std::string(33, 'n') + "{\r\n0.5 0 0 0.5 0 0 1\r\n}") +
           "'",
       1, "The name of block 0 is longer than 32 characters."},
      {"info '" + WriteInput("msg_none.ifs", "no blocks") + "'", 1, "It holds no block"},
      {"convert '" + WriteInput("msg_empty.ifs", "{}") + "' --format fractint", 1,
       "block 0 holds no maps, so no tile"},
      {"markers '" + WriteInput("msg_empty2.ifs", "{}") + "'", 1, "no markers"},
      {"render '" + twoSets + "' -o '" + Scratch("msg.png") + "' --size 40000x10", 2,
       "at most 32767 a side"},
      {"markers '" + twoSets + "' --size 16385x2", 0, ""},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.command << ": " << r.err;
    // A successful run needn't print anything, so the prefix is required only of failures.
    // "quiltor-cli: " is 13 characters long.
    if (c.status != 0) {
      EXPECT_EQ(r.err.substr(0, 13), "quiltor-cli: ") << c.command;
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(CliMessages, AnOutputTooLargeToReadBackIsNamed) {
  // Fractint blocks grow when written in the internal format: past the read limit the tool says
  // so, and still writes the file.
  const CliResult fractint = RunCli("new 3 0 --format fractint");
  // Must stop the test here: if the run failed and printed nothing, the loop below would add empty
  // text for ever.
  ASSERT_EQ(fractint.status, 0);
  // Whole blocks are added as long as the total stays within 1048574 bytes, so the input itself is
  // still accepted and only the output passes the limit.
  std::string big;
  while (big.size() + fractint.out.size() <= 1048574) big += fractint.out;
  const std::string input = WriteInput("msg_big.ifs", big);
  const std::string output = Scratch("msg_big_out.ifs");
  const CliResult r = RunCli("convert '" + input + "' -o '" + output + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // The message is a warning: the status stays 0 although standard error isn't empty.
  EXPECT_NE(r.err.find("more than the 1048574"), std::string::npos) << r.err;
  EXPECT_GT(ReadFile(output).size(), 1048574u);
  std::remove(output.c_str());
}

// A block of the internal format that stops reading: info and convert name the tile, the line
// and column in the file and the reason, as the desktop's Build does; convert leaves it out.
TEST(ReadErrorsCli, InfoAndConvertSayWhereAndWhyABlockStopsReading) {
  struct Row {
    const char* find;
    const char* replace;
    int line;  // in the file: the twin's 20 lines come first
    int column;
    const char* why;
  };
  const Row rows[] = {
      {"+m1(s0)", "+m7(s0)", 29, 1, "set s0 uses map m7, which is not among the maps"},
      {"m1(x)=A(", "m1(x)=A^30(", 33, 1,
       "map m1 is no contraction of this number system (its power or digit)"},
      {"A=U*matrix(", "A=U*matrox(", 36, 1,
       "expected the line of A (the expansion) as \"matrix(a,b,c,d)\" with four numbers"},
      {"matrix(1,-1,1,1)", "matrix(0,0,0,0)", 36, 1,
       "these matrices make no lattice number system"},
      // Reading ends at the closing brace.
      {"info", "inf", 40, 1, "no \"info\" section: the matrices A, s and U must follow \"info\""},
  };
  const std::string twin = kTwinInternal;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.replace);
    std::string broken = twin;
    // Changes the first occurrence only. The searched text must occur in the twin, since replace
    // throws std::out_of_range when find returns npos.
    broken.replace(broken.find(row.find), std::strlen(row.find), row.replace);
    // The intact twin comes first as tile 0 and the broken copy is tile 1. Both have the same
    // name, so only the number in the message tells them apart.
    const std::string path = WriteInput("stops.ifs", twin + "\r\n" + broken);
    // The part that info and convert have in common; each check below puts its own command name in
    // front.
    const std::string said = ": " + path + ": tile 1 \"twin\": reading stopped at line " +
                             std::to_string(row.line) + ", column " + std::to_string(row.column) +
                             ": " + row.why;
    const CliResult info = RunCli("info '" + path + "'");
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("quiltor-cli: info" + said), std::string::npos) << info.err;
    // The intact tile is still described although the status is 1.
    EXPECT_NE(info.out.find("name\ttwin\n"), std::string::npos);
    const CliResult convert = RunCli("convert '" + path + "'");
    EXPECT_EQ(convert.status, 1);
    EXPECT_NE(convert.err.find("quiltor-cli: convert" + said), std::string::npos) << convert.err;
    // Equality, not a search: the first tile comes out unchanged and nothing of the broken block
    // follows it.
    EXPECT_EQ(convert.out, twin);
    std::remove(path.c_str());
  }
}
