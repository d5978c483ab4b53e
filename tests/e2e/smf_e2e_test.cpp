// The file channels of the real binary on a real disk: writes that cannot
// be completed, and a temporary file that is not ours to use, which a run
// in place leaves alone.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

// One track of some 30 KB: it cannot pass through a file limit of 8 KiB.
Bytes song() {
  return smfFile(
      0, 480, {meta(0, 0x7F, Bytes(30000, 0x11)) + hex("00 90 3C 40  60 80 3C 00") + endOfTrack()});
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void expectInputUntouched(const ScratchDir& dir) {
  EXPECT_EQ(dir.read("SONG.MID"), song());
  EXPECT_FALSE(dir.exists("SONG.OLD"));
}

// Whether the caller ignores the signal of a write past the limit or leaves
// it to end the process, as a shell does, the write fails and is reported.
TEST(ChannelsEndToEnd, FailedWriteOfATooLargeFileEndsWithRuntimeError027) {
  for (const char* signal : {"trap '' XFSZ", "trap - XFSZ"}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    dir.write("SONG.MID", song());
    const RunOutput run =
        dir.run({"SONG.MID"},
                {"bash", "-c", std::string("ulimit -f 8; ") + signal + "; exec \"$0\" \"$@\""});
    EXPECT_EQ(run.status, 27);
    // The tracks are written into the result; no temporary file is made.
    EXPECT_TRUE(endsWith(run.out, "Runtime error 027 at writing SONG.HUM.\n")) << run.out;
    expectInputUntouched(dir);
    EXPECT_FALSE(dir.exists("SONG.HUM"));
  }
}

// A name that reaches another file: a run in place writes its long track
// into the result and never opens HUM.TMP, so nothing is written through
// it. (The store that uses HUM.TMP refuses each of these with error 14:
// tests/files/temp_store_test.cpp.)
enum class OtherName { symbolicLink, danglingLink, hardLink };

TEST(ChannelsEndToEnd, TemporaryFileUnderAnotherNameIsLeftAlone) {
  for (const OtherName kind :
       {OtherName::symbolicLink, OtherName::danglingLink, OtherName::hardLink}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScratchDir dir;
    dir.write("SONG.MID", song());
    if (kind != OtherName::danglingLink) dir.write("victim.txt", text("keep me"));
    if (kind == OtherName::hardLink)
      std::filesystem::create_hard_link(dir.file("victim.txt"), dir.file("HUM.TMP"));
    else
      std::filesystem::create_symlink("victim.txt", dir.file("HUM.TMP"));
    const RunOutput run = dir.run({"SONG.MID"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(dir.exists("HUM.TMP"));
    if (kind == OtherName::danglingLink) {
      EXPECT_FALSE(dir.exists("victim.txt"));
    } else {
      EXPECT_EQ(dir.read("victim.txt"), text("keep me"));
      EXPECT_EQ(dir.read("HUM.TMP"), text("keep me"));
    }
    EXPECT_EQ(dir.read("SONG.OLD"), song());
  }
}

// What a run says of a file that stands under the result's name: it makes
// the result new and leaves the file alone.
constexpr const char* existingResult =
    "SONG.HUM: already exists; left as it is (hum makes it new)\n#Error05:Access denied.\n";

// A result name that leads to the input must not empty the input.
TEST(ChannelsEndToEnd, AResultNameLinkedToTheInputIsRefusedWithError05) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard);
    ScratchDir dir;
    dir.write("SONG.MID", song());
    if (hard)
      std::filesystem::create_hard_link(dir.file("SONG.MID"), dir.file("SONG.HUM"));
    else
      std::filesystem::create_symlink("SONG.MID", dir.file("SONG.HUM"));
    const RunOutput run = dir.run({"SONG.MID"});
    EXPECT_EQ(run.status, 5);
    EXPECT_TRUE(endsWith(run.out, std::string(bannerText) + existingResult)) << run.out;
    expectInputUntouched(dir);
  }
}

// The input or the result reached through a link to a file named
// HUM.TMP: the result is refused already as a link (error 5); the input
// converts, its link moved aside, and HUM.TMP is not touched.
TEST(ChannelsEndToEnd, TemporaryFileThatIsTheInputOrTheResultIsNotTouched) {
  for (const char* linked : {"SONG.MID", "SONG.HUM"}) {
    SCOPED_TRACE(linked);
    ScratchDir dir;
    dir.write("HUM.TMP", song());
    std::filesystem::create_symlink("HUM.TMP", dir.file(linked));
    const bool result = std::string(linked) == "SONG.HUM";
    if (result) dir.write("SONG.MID", song());
    const RunOutput run = dir.run({"SONG.MID"});
    EXPECT_EQ(run.status, result ? 5 : 0) << run.out;
    if (result) {
      EXPECT_TRUE(endsWith(run.out, std::string(bannerText) + existingResult)) << run.out;
      EXPECT_FALSE(dir.exists("SONG.OLD"));
    } else {
      EXPECT_EQ(std::filesystem::read_symlink(dir.file("SONG.OLD")), "HUM.TMP");
    }
    EXPECT_EQ(dir.read("HUM.TMP"), song());
  }
}

// A run in place has no use for HUM.TMP: one that another process holds
// locked does not hold it up.
TEST(ChannelsEndToEnd, TemporaryFileHeldByAnotherProcessDoesNotStopARunInPlace) {
  ScratchDir dir;
  dir.write("SONG.MID", song());
  const int held = ::open(dir.file("HUM.TMP").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const RunOutput run = dir.run({"SONG.MID"});
  ::close(held);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("SONG.OLD"), song());
  EXPECT_TRUE(dir.read("HUM.TMP").empty());
}

}  // namespace
}  // namespace hum::testing
