// Hostile input and output for quiltor-cli: texts that once took minutes, Fractint blocks whose
// comments hid their maps, output paths that are loops, files the user may not write and links
// the system does not follow, a full device, tiles numbered alike in every message, a byte order
// mark, and names with control characters in messages.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "formats/FileReader.h"

namespace {

constexpr uid_t kNobody = 65534;

// A scratch path of this process (ctest may run several test processes side by side).
std::string Scratch(const std::string& name) {
  return testing::TempDir() + "quiltor_hostile_" + std::to_string(getpid()) + "_" + name;
}

std::string WriteInput(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

CliResult RunCli(const std::string& args) { return RunCliCapture(args, Scratch("stderr.txt")); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder of its own, removed with everything in it.
struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const std::string& name) : path(Scratch(name)) {
    std::system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str());
  }
  ~ScratchFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string TwinText(const std::string& name) {
  std::string text = kTwinInternal;
  return name + text.substr(text.find('{'));
}

// Runs the shell command as the unprivileged user nobody; the exit status, or -1 when no
// process of that user could run it.
int RunAsNobody(const std::string& command) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 126 || code == 127 ? -1 : code;
}

// The commands that write a file with -o, with their other arguments for the twin dragon.
struct Writer {
  const char* name;
  std::string Args(const std::string& input, const std::string& output) const {
    const std::string in = "'" + input + "'", out = " -o '" + output + "'";
    if (std::string(name) == "render") return "render " + in + out + " --size 32x24 --no-markers";
    return std::string(name) + " " + in + out;
  }
};
const Writer kWriters[] = {{"convert"}, {"render"}, {"divide"}};

}  // namespace

// --- reading: linear in the text ---

TEST(HostileReading, TextsThatOnceTookMinutesAreReadAndExplained) {
  std::string braces;
  while (braces.size() < 1000000) braces += ";{";
  std::string blocks;
  for (int i = 0; i < 40000; ++i) blocks += "b{\n.5 0 0 .5 0 0\n}\n";
  std::string unclosed;
  while (unclosed.size() < 1000000) unclosed += "a{";
  const struct {
    const char* what;
    std::string text;
    int status;
    const char* says;
  } cases[] = {
      {"a megabyte of ';{'", braces, 1, "No tile found in file. It holds no block"},
      {"a megabyte of 'a{'", unclosed, 1, "No tile found in file. Block 0 is not closed."},
      {"40,000 blocks", blocks, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string input = WriteInput("reading.ifs", c.text);
    const CliResult r = RunCli("convert '" + input + "' --format fractint");
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err.substr(0, 200);
    EXPECT_TRUE(Contains(r.err, c.says)) << c.what << ": " << r.err.substr(0, 200);
    if (c.status == 0) {
      size_t blocksWritten = 0;
      for (size_t at = r.out.find("b{\r\n"); at != std::string::npos;
           at = r.out.find("b{\r\n", at + 1))
        ++blocksWritten;
      EXPECT_EQ(blocksWritten, 40000u) << c.what;
    }
    std::remove(input.c_str());
  }
}

// --- a Fractint block ends its maps only where the format does ---

TEST(HostileReading, CommentsWithScriptWordsHideNoMaps) {
  const std::string maps = "0.5 0 0 0.5 0 0 0.5\n0.5 0 0 0.5 0.5 0 0.5\n";
  const struct {
    const char* what;
    std::string block;
    int maps;
  } cases[] = {
      {"a comment line with 'set'", "c {\n" + maps + "; offset by half\n}\n", 2},
      {"a comment line with 'build'", "c {\n; build it so\n" + maps + "}\n", 2},
      {"a comment after a map with 'affine2d'",
       "c {\n0.5 0 0 0.5 0 0 0.5 ; not affine2d\n0.5 0 0 0.5 0.5 0 0.5\n}\n", 2},
      {"a comment in the header line", "c { ; settings\n" + maps + "}\n", 2},
      {"every word in comments", "c {\n; set\n" + maps + "; build\n; affine2d\n}\n", 2},
      // A script line is no comment: the maps before it belong to no IFS.
      {"a script's set line", "c {\n" + maps + "set s0=m0(s0);\n}\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(c.block);
    ASSERT_EQ(tiles.size(), 1u) << c.what;
    EXPECT_EQ(tile_lists::CountMaps(*tiles[0]), c.maps) << c.what;
    const std::string input = WriteInput("comments.ifs", c.block);
    const CliResult r = RunCli("convert '" + input + "' --format fractint");
    EXPECT_EQ(r.status, c.maps ? 0 : 1) << c.what << ": " << r.err;
    EXPECT_EQ(Contains(r.err, "holds no maps"), c.maps == 0) << c.what << ": " << r.err;
    std::remove(input.c_str());
  }
}

// --- output paths ---

TEST(HostileOutput, ASymbolicLinkLoopIsAnErrorAndStaysALink) {
  ScratchFolder dir("loop");
  const std::string input = WriteInput("loop_in.ifs", kTwinInternal);
  ASSERT_EQ(symlink("b.ifs", (dir / "a.ifs").c_str()), 0);
  ASSERT_EQ(symlink("a.ifs", (dir / "b.ifs").c_str()), 0);
  ASSERT_EQ(symlink("self.ifs", (dir / "self.ifs").c_str()), 0);
  for (const Writer& w : kWriters) {
    for (const char* name : {"a.ifs", "self.ifs"}) {
      const CliResult r = RunCli(w.Args(input, dir / name));
      EXPECT_EQ(r.status, 2) << w.name << " " << name << ": " << r.err;
      EXPECT_TRUE(Contains(r.err, "a loop of symbolic links")) << w.name << ": " << r.err;
      struct stat link;
      ASSERT_EQ(lstat((dir / name).c_str(), &link), 0);
      EXPECT_TRUE(S_ISLNK(link.st_mode)) << w.name << " " << name << " is still a link";
    }
  }
  std::remove(input.c_str());
}

TEST(HostileOutput, AFolderIsNoOutputFile) {
  ScratchFolder dir("folder_out");
  const std::string input = WriteInput("folder_in.ifs", kTwinInternal);
  ASSERT_EQ(symlink(dir.path.c_str(), (dir / "link").c_str()), 0);
  for (const Writer& w : kWriters) {
    for (const std::string& out : {dir.path, dir / "link"}) {
      const CliResult r = RunCli(w.Args(input, out));
      EXPECT_EQ(r.status, 2) << w.name << " " << out << ": " << r.err;
      EXPECT_TRUE(Contains(r.err, "is a folder")) << w.name << ": " << r.err;
    }
  }
  struct stat link;
  ASSERT_EQ(lstat((dir / "link").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  std::remove(input.c_str());
}

// The system's rule decides who may replace a file: an ordinary user may not replace a file
// without write permission (root may, as the shell's ">" lets root write it). Run as root, the
// tool is run as the user nobody, so that the rule an ordinary user meets is the one tested.
TEST(HostileOutput, AFileTheUserMayNotWriteIsNotReplaced) {
  ScratchFolder dir("readonly");
  const std::string input = dir / "in.ifs";
  std::ofstream(input, std::ios::binary) << kTwinInternal;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
  }
  for (const Writer& w : kWriters) {
    const std::string target = dir / (std::string(w.name) + ".out");
    std::ofstream(target) << "kept";
    // The file and its folder are the user's own: only the file's mode forbids writing.
    if (root) {
      ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const std::string err = dir / "err.txt";
    const std::string command =
        std::string("'") + QUILTOR_CLI_PATH + "' " + w.Args(input, target) + " 2>'" + err + "'";
    const int status = root ? RunAsNobody(command) : RunShellCapture(command, err).status;
    if (status == -1) GTEST_SKIP() << "no ordinary user can run " << QUILTOR_CLI_PATH;
    EXPECT_EQ(status, 2) << w.name;
    EXPECT_TRUE(Contains(ReadFile(err), "not replaced: the file may not be written"))
        << w.name << ": " << ReadFile(err);
    EXPECT_EQ(ReadFile(target), "kept") << w.name;
    struct stat kept;
    ASSERT_EQ(stat(target.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0444u) << w.name;
  }
}

// With the system's protection of links in shared sticky folders (fs.protected_symlinks), a
// link another user put into such a folder is not followed: the tool must not follow it by hand.
TEST(HostileOutput, ALinkTheSystemWillNotFollowIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  if (ReadFile("/proc/sys/fs/protected_symlinks").substr(0, 1) != "1")
    GTEST_SKIP() << "the system does not protect links in sticky folders here";
  ScratchFolder dir("sticky");
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  const std::string target = dir / "victim.ifs";
  std::ofstream(target) << "kept";
  const std::string link = dir / "link.ifs";
  if (RunAsNobody("ln -s '" + target + "' '" + link + "'") != 0)
    GTEST_SKIP() << "the user nobody cannot make the link";
  const std::string input = WriteInput("sticky_in.ifs", kTwinInternal);
  for (const Writer& w : kWriters) {
    const CliResult r = RunCli(w.Args(input, link));
    EXPECT_EQ(r.status, 2) << w.name << ": " << r.err;
    EXPECT_EQ(ReadFile(target), "kept") << w.name;
  }
  std::remove(input.c_str());
}

// --- one exit status for an output that cannot be written ---

TEST(HostileOutput, AFullDeviceExitsTwoFromEveryCommand) {
  const std::string input = WriteInput("full_in.ifs", kTwinInternal);
  for (const Writer& w : kWriters) {
    const CliResult r = RunCli(w.Args(input, "/dev/full"));
    EXPECT_EQ(r.status, 2) << w.name << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, "/dev/full: No space left on device")) << w.name << ": " << r.err;
  }
  std::remove(input.c_str());
}

// --- messages ---

TEST(HostileMessages, TilesAreNumberedFromZeroInEveryMessage) {
  // The second tile, without a name, has no boundary: each command that says so calls it 1, as
  // --tile 1 chooses it.
  const std::string fern =
      "{\n0 0 0 0.16 0 0 0.01\n0.85 0.04 -0.04 0.85 0 1.6 0.85\n"
      "0.2 -0.26 0.23 0.22 0 1.6 0.07\n-0.15 0.28 0.26 0.24 0 0.44 0.07\n}\n";
  const std::string input = WriteInput("numbers.ifs", std::string(kTwinInternal) + "\r\n" + fern);
  const std::string png = Scratch("numbers.png");
  const struct {
    std::string command;
    const char* says;
  } cases[] = {
      {"info '" + input + "'", ": tile 1 \"\": the boundary can't be built"},
      {"dimension '" + input + "'", ": tile 1 \"\": the boundary can't be built"},
      {"graph '" + input + "' --tile 1 --boundary", ": tile 1 \"\": the boundary can't be built"},
      {"convert '" + input + "' --boundary", "boundary can't be built: tile 1"},
      {"render '" + input + "' --tile 1 --boundary --size 32x24 -o '" + png + "'",
       "render: tile 1: no boundary"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.command);
    EXPECT_EQ(r.status, 1) << c.command << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << c.command << ": " << r.err;
    EXPECT_FALSE(Contains(r.err, "tile 2")) << c.command << ": " << r.err;
  }
  std::remove(input.c_str());
  std::remove(png.c_str());
}

TEST(HostileMessages, AByteOrderMarkIsNoPartOfTheName) {
  const std::string input = WriteInput("bom.ifs", "\xEF\xBB\xBF" + TwinText("twin"));
  const CliResult info = RunCli("info '" + input + "'");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, 10), "name\ttwin\n");
  const CliResult text = RunCli("convert '" + input + "'");
  EXPECT_EQ(text.out, kTwinInternal);
  std::remove(input.c_str());
}

TEST(HostileMessages, ControlCharactersInNamesAreEscaped) {
  // Names with an escape sequence, a start-of-heading and a delete, on tiles whose Fractint
  // block cannot be written (two sets).
  const std::string twoSets =
      "{\r\n--------------------------\r\nposition\r\nx=0\r\ny=0\r\ns=2\r\n"
      "--------------------------\r\nsets current=s0\r\ns0=m0(s1)+m1(s0)\r\n"
      "s1=m0(s0)+m1(s1)\r\n--------------------------\r\nmaps current=m0\r\n"
      "m0(x)=A(x+U(0,0))\r\nm1(x)=A(x+U(1,0))\r\n--------------------------\r\ninfo\r\n"
      "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\r\ns=U*matrix(0,-1,1,0)*U^(-1)\r\n"
      "r=U*matrix(1,0,0,-1)*U^(-1)\r\nU=matrix(1,0/2,0,sqrt(4)/2)\r\n}\r\n";
  const struct {
    std::string name;
    const char* shown;
  } cases[] = {{"red\x1B[31mred", "red\\x1B[31mred"}, {"a\x01z", "a\\x01z"}, {"a\x7Fz", "a\\x7Fz"}};
  for (const auto& c : cases) {
    const std::string input = WriteInput("control.ifs", c.name + twoSets);
    const CliResult r = RunCli("convert '" + input + "' --format fractint");
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.err, std::string("quiltor-cli: Unable convert this set to current text format: ") +
                         c.shown + "\n");
    std::remove(input.c_str());
  }
}
