/*
 * Picks the next job from cursors that only move forward and per-job flags. take() marks a job
 * started and its folder busy, end() frees the folder and counts the job's text as held, and
 * written() releases that text and moves the window on. Nothing here locks or blocks, so threads
 * sharing a queue need a mutex around it. Each job taken must be ended once, before written()
 * reaches it.
 */
#include "shell/job_queue.h"

#include <algorithm>
#include <utility>

namespace hum {

JobQueue::JobQueue(std::vector<std::uint32_t> folders, JobQueueLimits limits,
                   std::vector<JobWait> waits)
    : folders_(std::move(folders)),
      limits_(limits),
      started_(folders_.size(), false),
      waits_(std::move(waits)),
      ended_(folders_.size(), false),
      startLimit_(folders_.size()),
      held_(folders_.size(), 0) {
  if (!waits_.empty()) {
    waitedFor_.assign(folders_.size(), false);
    for (const JobWait& wait : waits_) {
      for (const std::uint32_t after : wait.after)
        if (after != 0) waitedFor_[after - 1] = true;
      if (wait.afterAll) ++waitingForAll_;
    }
  }
  const auto most = std::max_element(folders_.begin(), folders_.end());
  // Folder numbers index this directly: folders {0, 1, 0} give two counters, no jobs give none.
  busy_.assign(most == folders_.end() ? 0 : std::size_t{*most} + 1, 0);
  freeFolders_ = busy_.size();
}

void JobQueue::markStarted(std::size_t job) {
  started_[job] = true;
  if (!waits_.empty() && waits_[job].afterAll) --waitingForAll_;
  // A count, not a flag, as take()'s second search may start a job in a busy folder.
  if (busy_[folders_[job]]++ == 0) --freeFolders_;
  while (firstNotStarted_ < folders_.size() && started_[firstNotStarted_]) ++firstNotStarted_;
}

bool JobQueue::ready(std::size_t job) const {
  if (waits_.empty()) return true;
  const JobWait& wait = waits_[job];
  // Job 3 passes once jobs 0 to 2 have ended, which puts the cursor at 3.
  if (wait.afterAll && firstNotEnded_ < job) return false;
  for (const std::uint32_t after : wait.after)
    if (after != 0 && !ended_[after - 1]) return false;
  return true;
}

std::optional<std::size_t> JobQueue::take() {
  const std::size_t total = startLimit_;
  // With every folder busy (one folder, most often) no job is looked for.
  if (heldBytes_ < limits_.heldLimit && freeFolders_ > 0) {
    const std::size_t reach = std::min(total, firstNotWritten_ + limits_.spreadAhead);
    for (std::size_t job = firstNotStarted_; job < reach; ++job) {
      if (!started_[job] && busy_[folders_[job]] == 0 && ready(job)) {
        markStarted(job);
        return job;
      }
    }
  }
  // Else the first job not started that may start, within the window;
  // while texts are held up to the limit, none starts ahead of its turn.
  const std::size_t reach = heldBytes_ >= limits_.heldLimit
                                ? std::min(total, firstNotWritten_ + 1)
                                : std::min(total, firstNotWritten_ + limits_.inOrderAhead);
  // At the held limit this still reaches the job next to go out; without it the held texts behind
  // it could never drain.
  for (std::size_t job = firstNotStarted_; job < reach; ++job) {
    if (!started_[job] && ready(job)) {
      markStarted(job);
      return job;
    }
  }
  return std::nullopt;
}

bool JobQueue::end(std::size_t job, std::size_t textBytes) {
  ended_[job] = true;
  while (firstNotEnded_ < ended_.size() && ended_[firstNotEnded_]) ++firstNotEnded_;
  if (--busy_[folders_[job]] == 0) ++freeFolders_;
  held_[job] = textBytes;
  heldBytes_ += textBytes;
  // May be true too early; ready() decides again when take() is called.
  return !waits_.empty() && (waitedFor_[job] || waitingForAll_ > 0);
}

bool JobQueue::written() {
  const bool wasOver = heldBytes_ >= limits_.heldLimit;
  // A job that never started holds 0 bytes, so skipping it changes no total.
  heldBytes_ -= held_[firstNotWritten_];
  held_[firstNotWritten_] = 0;
  ++firstNotWritten_;
  return wasOver && heldBytes_ < limits_.heldLimit;
}

std::uint32_t FolderNumbers::of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  // The slash stays, so that "/g.mid" is in the root, not here.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
  // The size is read before the insertion, so the first folder gets 0; a known folder keeps its
  // number.
  const auto [place, added] =
      numbers_.try_emplace(std::string(folder), static_cast<std::uint32_t>(numbers_.size()));
  return place->second;
}

}  // namespace hum
