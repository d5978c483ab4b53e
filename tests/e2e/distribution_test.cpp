// What ships beside the binary: the install layout and the demo file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch.h"

namespace hum::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string and no
// error, so callers check the content themselves.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Single quotes keep spaces and shell characters in a path literal; the text itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

TEST(Install, PutsTheBinaryTheManualPageAndTheCopyrightUnderThePrefix) {
  ScratchDir prefix;
  // cmake --install needs the top of the build tree, so this relies on the binary lying directly
  // in it.
  const fs::path build = fs::path(HUM_BINARY).parent_path();
  const std::string command = "cmake --install " + quoted(build.string()) + " --prefix " +
                              quoted(prefix.path().string()) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path binary = prefix.path() / "bin" / "hum";
  struct stat info {};
  ASSERT_EQ(::stat(binary.c_str(), &info), 0) << binary;
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  // The manual page goes in compressed.
  ScratchDir work;
  const fs::path manual = prefix.path() / "share" / "man" / "man1" / "hum.1.gz";
  ASSERT_TRUE(fs::exists(manual)) << manual;
  // With -c gzip writes to standard output and leaves the installed file alone; the unpacked copy
  // goes to a second scratch folder, outside the prefix.
  const std::string unpack =
      "gzip -dc " + quoted(manual.string()) + " >" + quoted((work.path() / "hum.1").string());
  ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
  EXPECT_EQ(readFile(work.path() / "hum.1"), readFile(fs::path(HUM_SOURCE_DIR) / "doc" / "hum.1"));
  const std::string copyright = readFile(prefix.path() / "share" / "doc" / "hum" / "copyright");
  // The match spans a line break: the licence's text must follow its License line directly,
  // indented by one space.
  EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos)
      << copyright;

  // The installed program runs: without a file name it prints the usage.
  const std::string usage =
      "cd " + quoted(work.path().string()) + " && " + quoted(binary.string()) + " >out.txt";
  ASSERT_EQ(std::system(usage.c_str()), 0);
  // rfind with position 0 can match only at the start, so 0 means the output begins with the
  // banner.
  EXPECT_EQ(readFile(work.path() / "out.txt").rfind(std::string(bannerText), 0), 0u);
}

TEST(Demo, CommittedDemoConvertsWithItsTexts) {
  ScratchDir dir;
  const std::string demo = readFile(fs::path(HUM_SOURCE_DIR) / "examples" / "demo.mid");
  ASSERT_FALSE(demo.empty());
  // The run replaces its input in place, so it gets a copy and the committed demo stays as it is.
  dir.write("demo.mid", std::vector<std::uint8_t>(demo.begin(), demo.end()));
  const RunOutput run = dir.run({"-S2026", "demo.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* expected : {" Format Type = 1\n", " Number of Track = 3\n", "<Track 1>",
                               "<Track 2>", "<Track 3>", "   Title:hum demo: a little tune\n",
                               "   Copyright:(C) 2026 the hum project, free to use\n"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  // The whole list is compared, so a work file left behind fails too. In byte order "O" comes
  // before "m".
  const std::vector<std::string> expectedNames = {"demo.OLD", "demo.mid"};
  EXPECT_EQ(dir.names(), expectedNames);
  const std::vector<std::uint8_t> result = dir.read("demo.mid");
  const std::string signature = "Dequantized by HUM ver0.75";
  // Building the string from a range keeps the zero bytes of the MIDI data, so the search covers
  // the whole file.
  EXPECT_NE(std::string(result.begin(), result.end()).find(signature), std::string::npos);
}

}  // namespace
}  // namespace hum::testing
