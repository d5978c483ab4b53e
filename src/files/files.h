// The files of a conversion: the input read, the result written and the
// temporary file that holds its tracks, each opened, checked and locked in
// its own way; and at the end the replacement of the input by the result.
// Every step works on the directories opened at the start and, before it
// renames or deletes a name, checks that the name still leads to the file
// the run opened. Every failure ends the run from here, with its numbered
// or run-time error; a conversion that does not get to the end removes the
// result and the temporary file it made, so a failed run leaves nothing
// behind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/plan.h"
#include "platform/platform.h"
#include "smf/chunks.h"
#include "smf/stream.h"

namespace hum::files {

// A path as a directory and a name in it: "music/a.mid" is "music" and
// "a.mid", "a.mid" is "." and "a.mid", "/a.mid" is "/" and "a.mid".
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts splitPath(const std::string& path);

// The files a run has read or written, so that none is converted twice in
// one run under another of its names.
struct RunRecord {
  std::vector<platform::FileIdentity> files;
};

// The size and modification time of an open file, for the report.
struct FileFacts {
  std::uint64_t bytes = 0;
  // 1980/00/00 00:00:00 when the platform cannot give it.
  platform::FileTime time;
};

// The directories a conversion opened, by path, each once.
class Directories {
 public:
  explicit Directories(platform::FileSystem& files) : files_(files) {}
  ~Directories();
  Directories(const Directories&) = delete;
  Directories& operator=(const Directories&) = delete;
  // The directory of path, opened at the first call; noDirectory with
  // result set when it cannot be opened.
  platform::DirectoryId of(const std::string& path, platform::OpenResult& result);

 private:
  platform::FileSystem& files_;
  std::vector<std::pair<std::string, platform::DirectoryId>> open_;
};

// A file the conversion opened or made, and what it knew of it then.
struct HeldFile {
  platform::FileId id = platform::noFile;
  platform::DirectoryId directory = platform::noDirectory;
  // The name as the plan gives it (for messages) and within directory.
  std::string path;
  std::string name;
  // The open file, and what stands under its name (a symbolic link itself).
  platform::FileIdentity file;
  platform::FileIdentity named;
  // Made by this conversion: removed again when the conversion stops.
  bool made = false;
};

class Replacement;

// The input as the file format reads it.
class InputSource final : public smf::ByteSource {
 public:
  explicit InputSource(Replacement& owner) : owner_(owner) {}
  std::size_t readBlock(std::uint8_t* data, std::size_t size) override;

 private:
  Replacement& owner_;
};

// The result as the file format writes it.
class ResultSink final : public smf::ByteSink {
 public:
  explicit ResultSink(Replacement& owner) : owner_(owner) {}
  void writeBlock(const std::uint8_t* data, std::size_t size) override;

 private:
  Replacement& owner_;
};

// The temporary file as the store of the output tracks. It is opened at
// the first track, created if missing, and held open and locked for every
// track of the file, so no second run can take it in between; each track
// writes over the one before from its start and is cut at its end. A
// temporary file that cannot be opened, or that is the input or the result
// under another name, stops with error 14; one that cannot be read back,
// with error 13.
class TempFileStore final : public smf::TrackStore {
 public:
  explicit TempFileStore(Replacement& owner) : owner_(owner) {}
  void startTrack() override;
  void writeBlock(const std::uint8_t* data, std::size_t size) override;
  void moveTrackTo(smf::OutputBuffer& result) override;

 private:
  Replacement& owner_;
  std::array<std::uint8_t, smf::blockSize> copyBuffer_;
};

// One file converted in place, carried out step by step from its plan.
class Replacement {
 public:
  // Opens what the plan needs, in this order: error 21 when anything
  // stands under the backup name; the input (2, 3, 5, ...; 5 also for a
  // file this run already read or wrote, under any name); the result, made
  // new (5 when anything stands under its name, which is left as it was).
  Replacement(platform::FileSystem& files, const FilePlan& plan, RunRecord& record);
  // A conversion that did not get to its renames removes the result and
  // the temporary file it made, each only while its name still leads to
  // the file it made.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  smf::ByteSource& source() { return source_; }
  smf::ByteSink& result() { return sink_; }
  smf::TrackStore& tracks() { return tracks_; }

  // A failed size query ends the run.
  FileFacts inputFacts() const;
  FileFacts resultFacts() const;

  // Puts the whole result on the disk before it may take the input's
  // place: synced (unless sync is false) and closed, each checked; the
  // temporary file is deleted. A failure ends the run with the input
  // still under its own name.
  void finishResult(bool sync);
  // Moves the input to the plan's backup name, then gives the result the
  // plan's result name, with the signals that end a process held between
  // them, so both happen or neither. Each name is first checked to lead to
  // the file this run opened or made; a name that changed stops the run
  // with error 5 and a line naming it, and nothing more is renamed.
  // Neither rename replaces a file; a failed rename ends the run through
  // the run-time error report, which names where the files are.
  void replace();

 private:
  friend class InputSource;
  friend class ResultSink;
  friend class TempFileStore;

  // The temporary file, opened at the first track.
  void openTemp();
  // Deletes a file the conversion made, while its name still leads to it.
  void removeMade(HeldFile& held);
  void closeHeld(HeldFile& held);
  [[noreturn]] void failOn(const char* what, const HeldFile& held, int number) const;

  platform::FileSystem& files_;
  const FilePlan& plan_;
  RunRecord& record_;
  Directories directories_;
  HeldFile input_;
  HeldFile work_;
  HeldFile temp_;
  bool inputMoved_ = false;
  bool replaced_ = false;
  InputSource source_{*this};
  ResultSink sink_{*this};
  TempFileStore tracks_{*this};
};

}  // namespace hum::files
