// quiltor-cli divide: the divided tile's text, worked out by hand for the rectangle tile, the
// options, and failures that leave nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TestSupport.h"

namespace {

// A scratch path of this process (ctest may run several test processes side by side).
std::string Scratch(const std::string& name) { return ScratchPath(name); }

std::string WriteInput(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

CliResult RunCli(const std::string& args, const std::string& stdinPath = "") {
  return RunCliCapture(args, Scratch("stderr.txt"), stdinPath);
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The text with the first occurrence of `from` replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Entry 2 of 2 digits: E = (0, -1, 2, 0), maps m0 = A(x + (0, 1)), m1 = A(x + (0, 0)), the set
// s0 = m0(s0) + m1(s0). E's digits in class order are e0 = (0, 0), e1 = (0, 1); dividing the map
// of digit d gives e_j + E d at power 2, listed N1, N0 and used by the set as N0, N1.
std::string Rectangle() { return RunCli("new 2 2").out; }

TEST(DivideCli, TheCurrentMapOfTheRectangle) {
  // d = (0, 1), E d = (-1, 0): N0 = (-1, 0), N1 = (-1, 1); the maps N1, N0, m1.
  const std::string input = WriteInput("rectangle.ifs", Rectangle());
  std::string expected = Replaced(ReadFile(input), "s0=m0(s0)+m1(s0)", "s0=m1(s0)+m0(s0)+m2(s0)");
  expected = Replaced(expected, "m0(x)=A(x+U(0,1))\r\nm1(x)=A(x+U(0,0))\r\n",
                      "m0(x)=A^2(x+U(-1,1))\r\nm1(x)=A^2(x+U(-1,0))\r\nm2(x)=A(x+U(0,0))\r\n");
  const CliResult r = RunCli("divide '" + input + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  // From standard input the same.
  EXPECT_EQ(RunCli("divide -", input).out, expected);
  std::remove(input.c_str());
}

TEST(DivideCli, AnotherMapIntoAFile) {
  // --map 1 is the zero digit's map: N0 = (0, 0), N1 = (0, 1) at power 2 after m0, which stays
  // the current map.
  const std::string input = WriteInput("rectangle_map.ifs", Rectangle());
  std::string expected = Replaced(ReadFile(input), "s0=m0(s0)+m1(s0)", "s0=m0(s0)+m2(s0)+m1(s0)");
  expected =
      Replaced(expected, "m1(x)=A(x+U(0,0))\r\n", "m1(x)=A^2(x+U(0,1))\r\nm2(x)=A^2(x+U(0,0))\r\n");
  const std::string output = Scratch("divided.ifs");
  std::remove(output.c_str());
  const CliResult r = RunCli("divide '" + input + "' --map 1 -o '" + output + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(output), expected);
  // The input is left as it was.
  EXPECT_EQ(ReadFile(input), Rectangle());
  std::remove(input.c_str());
  std::remove(output.c_str());
}

TEST(DivideCli, TheChosenTileAloneAndTheSameTileAfter) {
  // Tile 1 of two; what it writes reads back as a tile of the same boundary dimension and
  // neighbours.
  const std::string second = RunCli("new 3 0 --name second").out;
  const std::string input = WriteInput("two.ifs", Rectangle() + "\r\n" + second);
  const CliResult r = RunCli("divide '" + input + "' --tile 1 --map 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("second{", 0), 0u);
  EXPECT_EQ(r.out.find("default{"), std::string::npos);
  const std::string divided = WriteInput("divided_second.ifs", r.out);
  const std::string alone = WriteInput("second.ifs", second);
  EXPECT_EQ(RunCli("dimension '" + divided + "'").out, RunCli("dimension '" + alone + "'").out);
  EXPECT_EQ(RunCli("neighbours '" + divided + "'").out, RunCli("neighbours '" + alone + "'").out);
  for (const std::string& path : {input, divided, alone}) std::remove(path.c_str());
}

TEST(DivideCli, Failures) {
  const std::string input = WriteInput("fail_in.ifs", Rectangle());
  // Six coefficients without a lattice: no number system to divide in.
  const std::string foreign =
      WriteInput("foreign.ifs",
                 "odd {\r\n0.3 -0.2 0.2 0.3 0 0 0.5\r\n0.41 0.1 -0.1 0.41 0.7 0.1 "
                 "0.5\r\n}\r\n");
  // Power 29 and 1 would make 30, past the tables of powers.
  const std::string deep =
      WriteInput("deep.ifs", Replaced(Rectangle(), "m0(x)=A(x+U(0,1))", "m0(x)=A^29(x+U(0,1))"));
  const std::string output = Scratch("fail_out.ifs");
  struct Case {
    std::string args;
    int status;
    std::string message;  // part of standard error
  };
  const Case cases[] = {
      {"divide '" + foreign + "' -o '" + output + "'", 1,
       "quiltor-cli: divide: " + foreign +
           ": tile 0 \"odd\": can't be divided: the tile has no "
           "exact lattice number system"},
      {"divide '" + deep + "' -o '" + output + "'", 1, "can't be divided"},
      {"divide '" + input + "' --map 2 -o '" + output + "'", 2, "there is no map 2"},
      {"divide '" + input + "' --map -1", 2, "--map must be a map position from 0"},
      {"divide '" + input + "' --map x", 2, "--map must be a map position from 0"},
      {"divide '" + input + "' --tile 1 -o '" + output + "'", 2, "there is no tile 1"},
      {"divide '" + Scratch("missing.ifs") + "' -o '" + output + "'", 2, "quiltor-cli: divide: "},
      {"divide", 2, "quiltor-cli: "},
      {"divide '" + input + "' --colour red", 2, "quiltor-cli: "},
      {"divide '" + input + "' -o '" + Scratch("no_such_dir") + "/out.ifs'", 2,
       "quiltor-cli: divide: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(output.c_str());
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(output));
  }
  for (const std::string& path : {input, foreign, deep}) std::remove(path.c_str());
}

TEST(DivideCli, HelpAndTheToolsList) {
  const CliResult help = RunCli("divide --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quiltor-cli divide FILE [--tile K] [--map K] [-o OUT]\n", 0),
            0u);
  EXPECT_NE(RunCli("--help").out.find("\n  divide "), std::string::npos);
}

}  // namespace
