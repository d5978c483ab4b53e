// The file channels of the real binary on a real disk: writes that cannot
// be completed, and a temporary file that is not ours to use.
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

TEST(ChannelsEndToEnd, FailedWriteOfATooLargeFileEndsWithRuntimeError027) {
  ScratchDir dir;
  dir.write("SONG.MID", song());
  const RunOutput run =
      dir.run({"SONG.MID"}, {"bash", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\""});
  EXPECT_EQ(run.status, 27);
  EXPECT_TRUE(endsWith(run.out, "Runtime error 027 at writing HUM.TMP.\n")) << run.out;
  expectInputUntouched(dir);
}

const std::string refusedTemp = std::string(bannerText) + "#Error14:Temporary file write error.\n";

// A name that reaches another file is refused before anything is written
// through it.
enum class OtherName { symbolicLink, danglingLink, hardLink };

TEST(ChannelsEndToEnd, TemporaryFileIsNeverOpenedThroughAnotherName) {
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
    EXPECT_EQ(run.status, 14);
    EXPECT_TRUE(endsWith(run.out, refusedTemp)) << run.out;
    EXPECT_TRUE(dir.exists("HUM.TMP"));
    if (kind == OtherName::danglingLink) {
      EXPECT_FALSE(dir.exists("victim.txt"));
    } else {
      EXPECT_EQ(dir.read("victim.txt"), text("keep me"));
      EXPECT_EQ(dir.read("HUM.TMP"), text("keep me"));
    }
    expectInputUntouched(dir);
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

// The input or the result reached through a link named HUM.TMP: emptying
// the temporary file would destroy it. The input is refused as HUM.TMP
// (error 14), the result already as a link (error 5).
TEST(ChannelsEndToEnd, TemporaryFileThatIsTheInputOrTheResultIsRefused) {
  for (const char* linked : {"SONG.MID", "SONG.HUM"}) {
    SCOPED_TRACE(linked);
    ScratchDir dir;
    dir.write("HUM.TMP", song());
    std::filesystem::create_symlink("HUM.TMP", dir.file(linked));
    const bool result = std::string(linked) == "SONG.HUM";
    if (result) dir.write("SONG.MID", song());
    const RunOutput run = dir.run({"SONG.MID"});
    EXPECT_EQ(run.status, result ? 5 : 14);
    EXPECT_TRUE(endsWith(run.out, result ? std::string(bannerText) + existingResult : refusedTemp))
        << run.out;
    EXPECT_FALSE(dir.exists("SONG.OLD"));
    EXPECT_EQ(dir.read("HUM.TMP"), song());
  }
}

TEST(ChannelsEndToEnd, TemporaryFileHeldByAnotherRunStopsWithError14) {
  ScratchDir dir;
  dir.write("SONG.MID", song());
  const int held = ::open(dir.file("HUM.TMP").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const RunOutput run = dir.run({"SONG.MID"});
  EXPECT_EQ(run.status, 14);
  EXPECT_TRUE(endsWith(run.out, refusedTemp)) << run.out;
  expectInputUntouched(dir);

  // Once the other run lets go, the conversion goes through and the
  // temporary file is gone.
  ::close(held);
  const RunOutput free = dir.run({"SONG.MID"});
  EXPECT_EQ(free.status, 0) << free.out;
  EXPECT_TRUE(dir.exists("SONG.OLD"));
  EXPECT_FALSE(dir.exists("HUM.TMP"));
}

}  // namespace
}  // namespace hum::testing
