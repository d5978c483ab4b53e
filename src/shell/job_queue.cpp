#include "shell/job_queue.h"

#include <algorithm>
#include <utility>

namespace hum {

JobQueue::JobQueue(std::vector<std::uint32_t> folders, JobQueueLimits limits)
    : folders_(std::move(folders)),
      limits_(limits),
      started_(folders_.size(), false),
      held_(folders_.size(), 0) {
  const auto most = std::max_element(folders_.begin(), folders_.end());
  busy_.assign(most == folders_.end() ? 0 : std::size_t{*most} + 1, 0);
  freeFolders_ = busy_.size();
}

void JobQueue::markStarted(std::size_t job) {
  started_[job] = true;
  if (busy_[folders_[job]]++ == 0) --freeFolders_;
  while (firstNotStarted_ < folders_.size() && started_[firstNotStarted_]) ++firstNotStarted_;
}

std::optional<std::size_t> JobQueue::take() {
  const std::size_t total = folders_.size();
  // With every folder busy (one folder, most often) no job is looked for.
  if (heldBytes_ < limits_.heldLimit && freeFolders_ > 0) {
    const std::size_t reach = std::min(total, firstNotWritten_ + limits_.spreadAhead);
    for (std::size_t job = firstNotStarted_; job < reach; ++job) {
      if (!started_[job] && busy_[folders_[job]] == 0) {
        markStarted(job);
        return job;
      }
    }
  }
  const std::size_t job = firstNotStarted_;
  if (job >= total || job >= firstNotWritten_ + limits_.inOrderAhead) return std::nullopt;
  // Texts held up to the limit: none starts ahead of its turn.
  if (heldBytes_ >= limits_.heldLimit && job != firstNotWritten_) return std::nullopt;
  markStarted(job);
  return job;
}

void JobQueue::end(std::size_t job, std::size_t textBytes) {
  if (--busy_[folders_[job]] == 0) ++freeFolders_;
  held_[job] = textBytes;
  heldBytes_ += textBytes;
}

bool JobQueue::written() {
  const bool wasOver = heldBytes_ >= limits_.heldLimit;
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
  const auto [place, added] =
      numbers_.try_emplace(std::string(folder), static_cast<std::uint32_t>(numbers_.size()));
  return place->second;
}

}  // namespace hum
