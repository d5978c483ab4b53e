// Which job a free worker of a run of several files takes next.
//
// A folder changes its names one at a time: jobs that create and rename
// their results in the same folder wait for each other there, whatever the
// number of processors. So a worker takes the first job not yet started
// whose folder no job under way works in, up to spreadAhead jobs past the
// first one whose text is not written out yet; where every such job shares
// its folder with one under way, it takes the first job not yet started,
// if that is fewer than inOrderAhead jobs past the first one whose text is
// not out. A job that ends ahead of its turn
// holds its text until then: while those texts take heldLimit bytes or
// more, no job starts but the one whose text is next to go out, so a run
// holds little more than that beside the texts of the jobs under way.
// A job that must not run beside one in front of it (both would act on one
// file or one name) starts only once that one has ended; and once a job has
// failed, no job behind it starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hum {

struct JobQueueLimits {
  std::size_t inOrderAhead = 1;
  std::size_t spreadAhead = 1;
  std::size_t heldLimit = 0;
};

// What a job waits for before it starts: the jobs in front of it that must
// have ended, each as its index + 1 (0: none), or, with afterAll, every job
// in front of it.
struct JobWait {
  std::uint32_t after[2] = {0, 0};
  bool afterAll = false;
};

class JobQueue {
 public:
  // folders: for each job in the order of the command line, a number that
  // is the same for the jobs that name their results in the same folder.
  // waits: empty, or one for each job.
  JobQueue(std::vector<std::uint32_t> folders, JobQueueLimits limits,
           std::vector<JobWait> waits = {});

  // The job to start now, marked as started; none while every job within
  // reach has started.
  std::optional<std::size_t> take();
  // The job has ended; its text of textBytes waits to be written out.
  // True when a job that waits for it may start now.
  bool end(std::size_t job, std::size_t textBytes);
  // The first job whose text is not out yet is written out, or skipped
  // when it never started. True when the texts held fell below the limit
  // with it, so that more than one job may start again.
  bool written();

  // No job from job on starts any more: the one in front of it failed.
  void startNoneFrom(std::size_t job) { startLimit_ = std::min(startLimit_, job); }

  bool started(std::size_t job) const { return started_[job]; }
  // Whether the job may still start, now or later.
  bool mayStart(std::size_t job) const { return !started_[job] && job < startLimit_; }
  bool allStarted() const { return firstNotStarted_ >= startLimit_; }

 private:
  void markStarted(std::size_t job);
  // Whether every job the job waits for has ended.
  bool ready(std::size_t job) const;

  std::vector<std::uint32_t> folders_;
  JobQueueLimits limits_;
  // For each folder, the jobs under way in it; the folders with none.
  std::vector<std::uint32_t> busy_;
  std::size_t freeFolders_ = 0;
  std::vector<bool> started_;
  std::vector<JobWait> waits_;
  // Whether a job waits for this one by its number; the jobs not started
  // that wait for every job in front of them.
  std::vector<bool> waitedFor_;
  std::size_t waitingForAll_ = 0;
  std::vector<bool> ended_;
  std::size_t firstNotEnded_ = 0;
  std::size_t startLimit_ = 0;
  // The text bytes of each job that has ended and is not written out.
  std::vector<std::size_t> held_;
  std::size_t heldBytes_ = 0;
  std::size_t firstNotStarted_ = 0;
  std::size_t firstNotWritten_ = 0;
};

// The folders of names, each as the part up to its last '/' (the current
// folder for a name without one), numbered from 0 in the order they first
// appear, one name at a time; it keeps one copy of each folder. Two
// spellings of one folder ("a" and "./a") count as two: the numbers only
// steer which job starts first.
class FolderNumbers {
 public:
  std::uint32_t of(std::string_view name);

 private:
  std::unordered_map<std::string, std::uint32_t> numbers_;
};

}  // namespace hum
