// An in-place conversion carried out step by step on the in-memory disk,
// with another program meddling between the steps: the result is synced
// and closed before the renames, each name is checked just before it is
// renamed or deleted, and a conversion that stops removes what it made
// and nothing else.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "files/files.h"
#include "platform/console.h"
#include "report/report.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

const Bytes input = text("the input");
const Bytes resultBytes = text("the result");
const Bytes other = text("another program's");

using Meddle = std::function<void(MemoryFileSystem&)>;

struct Outcome {
  int status = -1;
  std::string console;
};

// Makes song.HUM as a conversion does, then finishes and replaces, with
// meddle run before the step it is given for.
Outcome convertInPlace(MemoryFileSystem& fs, const Meddle& beforeFinish,
                       const Meddle& beforeReplace, bool sync = true) {
  const files::FilePlan plan{.inputName = "song.mid",
                             .workName = "song.HUM",
                             .resultName = "song.mid",
                             .backupName = "song.OLD",
                             .tempName = "HUM.TMP",
                             .seed = {}};
  files::RunRecord record;
  StringConsole sink;
  platform::Console console(sink);
  report::ConsoleReport report(console);
  Outcome outcome;
  try {
    files::Replacement replacement(fs, plan, record);
    replacement.result().writeBlock(resultBytes.data(), resultBytes.size());
    if (beforeFinish) beforeFinish(fs);
    replacement.finishResult(sync);
    if (beforeReplace) beforeReplace(fs);
    replacement.replace();
    outcome.status = 0;
  } catch (const Failure& failure) {
    report.failure(failure);
    outcome.status = failure.exitStatus();
  } catch (const std::bad_alloc&) {
    outcome.status = ENOMEM;
  }
  console.flush();
  outcome.console = sink.text;
  return outcome;
}

// What each name holds afterwards; no entry: nothing stands there.
using Disk = std::map<std::string, Bytes>;

Disk diskOf(const MemoryFileSystem& fs) {
  Disk disk;
  for (const auto& [name, file] : fs.files) disk[name] = file->bytes;
  return disk;
}

TEST(Replacement, EveryStepChecksWhatItActsOnAndAStopRemovesWhatTheRunMade) {
  struct Row {
    const char* what;
    Meddle arrange;
    Meddle beforeFinish;
    Meddle beforeReplace;
    int status;
    std::string console;
    Disk after;
  };
  const Disk converted{{"song.OLD", input}, {"song.mid", resultBytes}};
  const Disk untouched{{"song.mid", input}};
  const std::string denied = "#Error05:Access denied.\n";
  const Row rows[] = {
      {"nothing in the way", {}, {}, {}, 0, "", converted},
      {"the sync fails",
       [](MemoryFileSystem& fs) { fs.failSync = EIO; },
       {},
       {},
       EIO,
       "Runtime error 005 at syncing song.HUM.\n",
       untouched},
      {"the result's close fails",
       {},
       [](MemoryFileSystem& fs) { fs.failClose = ENOSPC; },
       {},
       ENOSPC,
       "Runtime error 028 at closing song.HUM.\n",
       untouched},
      // After the result is made and before the conversion is under way.
      {"memory runs out",
       [](MemoryFileSystem& fs) { fs.outOfMemoryAtOwner = true; },
       {},
       {},
       ENOMEM,
       "",
       untouched},
      {"the result cannot be removed after a stop",
       [](MemoryFileSystem& fs) {
         fs.failRemove = EACCES;
         fs.failSync = EIO;
       },
       {},
       {},
       EIO,
       "Runtime error 005 at syncing song.HUM.\n",
       {{"song.mid", input}, {"song.HUM", resultBytes}}},
      {"a file stands under the result's name",
       [](MemoryFileSystem& fs) { fs.put("song.HUM", other); },
       {},
       {},
       5,
       "song.HUM: already exists; left as it is (hum makes it new)\n" + denied,
       {{"song.mid", input}, {"song.HUM", other}}},
      {"another file is put under the input's name",
       {},
       {},
       [](MemoryFileSystem& fs) { fs.put("song.mid", other); },
       5,
       "song.mid: changed during the run; left as it is, the result removed\n" + denied,
       {{"song.mid", other}}},
      {"the input is written to",
       {},
       {},
       [](MemoryFileSystem& fs) { fs.files.at("song.mid")->bytes.push_back('!'); },
       5,
       "song.mid: changed during the run; left as it is, the result removed\n" + denied,
       {{"song.mid", text("the input!")}}},
      // At its size, within the second it was written before.
      {"the input is rewritten at once",
       {},
       {},
       [](MemoryFileSystem& fs) {
         MemoryFileSystem::File& file = *fs.files.at("song.mid");
         file.bytes.back() = '?';
         file.time.nanosecond += 1;
       },
       5,
       "song.mid: changed during the run; left as it is, the result removed\n" + denied,
       {{"song.mid", text("the inpu?")}}},
      {"another file is put under the result's name",
       {},
       {},
       [](MemoryFileSystem& fs) { fs.put("song.HUM", other); },
       5,
       "song.HUM: changed during the run; left as it is, song.mid not replaced\n" + denied,
       {{"song.mid", input}, {"song.HUM", other}}},
      // A conversion in place writes its tracks into the result itself.
      {"a file stands under HUM.TMP",
       [](MemoryFileSystem& fs) { fs.put("HUM.TMP", other); },
       {},
       {},
       0,
       "",
       {{"song.OLD", input}, {"song.mid", resultBytes}, {"HUM.TMP", other}}},
      {"the first rename is refused",
       [](MemoryFileSystem& fs) {
         fs.failRename = EACCES;
         fs.failRenameTo = "song.OLD";
       },
       {},
       {},
       EACCES,
       "Runtime error 013 at renaming song.mid to song.OLD.\n",
       untouched},
      {"the second rename is refused",
       [](MemoryFileSystem& fs) {
         fs.failRename = EEXIST;
         fs.failRenameTo = "song.mid";
       },
       {},
       {},
       EEXIST,
       "Runtime error 017 at renaming song.HUM to song.mid (the original is now song.OLD, the "
       "result song.HUM).\n",
       {{"song.OLD", input}, {"song.HUM", resultBytes}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem fs;
    fs.put("song.mid", input);
    if (row.arrange) row.arrange(fs);
    const Outcome outcome = convertInPlace(fs, row.beforeFinish, row.beforeReplace);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.console, row.console);
    EXPECT_EQ(diskOf(fs), row.after);
    EXPECT_EQ(fs.openHandles(), 0u);
  }
}

// A result written to a file of its own is given its name only while the
// input is as it was opened: one written to during the run, at its size and
// within the second, would give a result of two contents.
TEST(NewFileOutput, AnInputWrittenToDuringTheRunGivesNoResult) {
  const files::FilePlan plan{.kind = files::PlanKind::newFile,
                             .inputName = "song.mid",
                             .workName = ".r.mid.hum-1",
                             .resultName = "r.mid",
                             .backupName = {},
                             .tempName = "HUM.TMP",
                             .seed = {}};
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written);
    MemoryFileSystem fs;
    fs.put("song.mid", input);
    files::RunRecord record;
    StringConsole sink;
    platform::Console console(sink);
    report::ConsoleReport report(console);
    int status = 0;
    try {
      files::NewFileOutput output(fs, plan, record);
      output.result().writeBlock(resultBytes.data(), resultBytes.size());
      output.finishResult(true);
      if (written) {
        MemoryFileSystem::File& file = *fs.files.at("song.mid");
        file.bytes.back() = '?';
        file.time.nanosecond += 1;
      }
      output.deliver();
    } catch (const Failure& failure) {
      report.failure(failure);
      status = failure.exitStatus();
    }
    console.flush();
    if (written) {
      EXPECT_EQ(status, 5);
      EXPECT_EQ(sink.text,
                "song.mid: changed during the run; left as it is, r.mid not written\n"
                "#Error05:Access denied.\n");
      EXPECT_EQ(diskOf(fs), (Disk{{"song.mid", text("the inpu?")}}));
    } else {
      EXPECT_EQ(status, 0) << sink.text;
      EXPECT_EQ(diskOf(fs), (Disk{{"song.mid", input}, {"r.mid", resultBytes}}));
    }
    EXPECT_EQ(fs.openHandles(), 0u);
  }
}

TEST(Replacement, SyncsTheResultOnceUnlessToldNot) {
  for (const bool sync : {true, false}) {
    MemoryFileSystem fs;
    fs.put("song.mid", input);
    EXPECT_EQ(convertInPlace(fs, {}, {}, sync).status, 0);
    EXPECT_EQ(fs.syncs, sync ? 1u : 0u);
  }
}

}  // namespace
}  // namespace hum::testing
