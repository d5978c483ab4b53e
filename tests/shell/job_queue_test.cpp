#include "shell/job_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

using hum::JobQueue;
using hum::JobQueueLimits;

constexpr JobQueueLimits roomy{.inOrderAhead = 4, .spreadAhead = 16, .heldLimit = 1000};

// Three folders of three jobs each, in the order of a command line such as
// a/*.mid b/*.mid c/*.mid.
const std::vector<std::uint32_t> threeFolders = {0, 0, 0, 1, 1, 1, 2, 2, 2};

TEST(JobQueue, AFreeWorkerTakesTheFirstJobInAFolderNoOtherJobWorksIn) {
  JobQueue queue(threeFolders, roomy);
  EXPECT_EQ(queue.take(), 0u);
  EXPECT_EQ(queue.take(), 3u);
  EXPECT_EQ(queue.take(), 6u);
  // Every folder busy: the first job not started, whatever its folder.
  EXPECT_EQ(queue.take(), 1u);
  // A folder whose job ended is free again, and its next job goes first.
  queue.end(3, 10);
  EXPECT_EQ(queue.take(), 4u);
  queue.end(0, 10);
  queue.end(1, 10);
  EXPECT_EQ(queue.take(), 2u);
  EXPECT_TRUE(queue.started(4));
  EXPECT_FALSE(queue.started(5));
}

TEST(JobQueue, OneFolderGoesInOrderWithinTheWindow) {
  JobQueue queue({0, 0, 0, 0, 0, 0}, roomy);
  for (std::size_t job = 0; job < 4; ++job) EXPECT_EQ(queue.take(), job);
  // No job further than inOrderAhead past the first one not written out.
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(0, 10);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.written();
  EXPECT_EQ(queue.take(), 4u);
  EXPECT_FALSE(queue.allStarted());
  queue.written();
  EXPECT_EQ(queue.take(), 5u);
  EXPECT_TRUE(queue.allStarted());
  EXPECT_EQ(queue.take(), std::nullopt);
}

TEST(JobQueue, NoJobStartsBeyondTheSpreadWindow) {
  // Each job in a folder of its own but the first two: the window of 3
  // past the first job not written out holds jobs 0, 1 and 2.
  JobQueue queue({0, 0, 1, 2, 3}, {.inOrderAhead = 1, .spreadAhead = 3, .heldLimit = 1000});
  EXPECT_EQ(queue.take(), 0u);
  EXPECT_EQ(queue.take(), 2u);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(0, 5);
  EXPECT_EQ(queue.take(), 1u);
  queue.written();
  EXPECT_EQ(queue.take(), 3u);
}

TEST(JobQueue, TextsHeldAheadOfTheirTurnStopTheSpreadUntilWrittenOut) {
  JobQueue queue(threeFolders, {.inOrderAhead = 2, .spreadAhead = 16, .heldLimit = 100});
  EXPECT_EQ(queue.take(), 0u);
  EXPECT_EQ(queue.take(), 3u);
  // Job 3 ends ahead of its turn with a long text: from now on no job
  // starts but the one whose text is next to go out.
  queue.end(3, 150);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(0, 10);
  EXPECT_FALSE(queue.written());
  EXPECT_EQ(queue.take(), 1u);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(1, 10);
  EXPECT_FALSE(queue.written());
  EXPECT_EQ(queue.take(), 2u);
  queue.end(2, 10);
  EXPECT_FALSE(queue.written());
  // Job 3's text goes out: the spread starts again.
  EXPECT_TRUE(queue.written());
  EXPECT_EQ(queue.take(), 4u);
  EXPECT_EQ(queue.take(), 6u);
}

// The folder numbers of the names, one at a time, as a run takes them.
std::vector<std::uint32_t> folderNumbers(const std::vector<std::string_view>& names) {
  hum::FolderNumbers numbers;
  std::vector<std::uint32_t> folders;
  for (const std::string_view name : names) folders.push_back(numbers.of(name));
  return folders;
}

TEST(JobQueue, AJobWaitsForTheJobsInFrontOfItThatItNames) {
  // Job 2 waits for job 0, job 3 for every job in front of it.
  std::vector<hum::JobWait> waits(5);
  waits[2].after[1] = 1;
  waits[3].afterAll = true;
  JobQueue queue({0, 1, 2, 3, 4}, roomy, waits);
  EXPECT_EQ(queue.take(), 0u);
  EXPECT_EQ(queue.take(), 1u);
  // Neither 2 nor 3 may start yet; 4 may.
  EXPECT_EQ(queue.take(), 4u);
  EXPECT_EQ(queue.take(), std::nullopt);
  EXPECT_TRUE(queue.end(0, 1));
  EXPECT_EQ(queue.take(), 2u);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(1, 1);
  EXPECT_EQ(queue.take(), std::nullopt);
  queue.end(2, 1);
  EXPECT_EQ(queue.take(), 3u);
  EXPECT_TRUE(queue.allStarted());
}

TEST(JobQueue, NoJobBehindAFailureStarts) {
  JobQueue queue({0, 1, 2, 3, 4}, roomy);
  EXPECT_EQ(queue.take(), 0u);
  EXPECT_EQ(queue.take(), 1u);
  // Job 1 failed: 2, 3 and 4 never start, and nothing is left to start.
  queue.end(1, 1);
  queue.startNoneFrom(2);
  EXPECT_FALSE(queue.mayStart(2));
  EXPECT_TRUE(queue.allStarted());
  EXPECT_EQ(queue.take(), std::nullopt);
}

TEST(JobQueue, NamesInOneFolderShareANumber) {
  const std::vector<std::string_view> names = {"a.mid", "x/b.mid",   "x/c.mid", "./d.mid",
                                               "e.mid", "x/y/f.mid", "/g.mid"};
  EXPECT_EQ(folderNumbers(names), (std::vector<std::uint32_t>{0, 1, 1, 2, 0, 3, 4}));
  EXPECT_TRUE(folderNumbers({}).empty());
}

}  // namespace
