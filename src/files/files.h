// The files of a conversion: each kind opened, checked and locked by a
// function of its own, the input read and the result written as byte
// streams of the file format, the temporary file that holds the tracks,
// and the replacement of the input by the result at the end. Every
// failure ends the run from here with its numbered or run-time error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "files/plan.h"
#include "platform/platform.h"
#include "smf/chunks.h"
#include "smf/stream.h"

namespace hum::files {

// A file of the run, open under name until it is closed or this goes.
class OpenFile {
 public:
  OpenFile(platform::FileSystem& files, platform::FileId id, std::string name)
      : files_(&files), id_(id), name_(std::move(name)) {}
  OpenFile(OpenFile&& other) noexcept
      : files_(other.files_), id_(other.id_), name_(std::move(other.name_)) {
    other.id_ = platform::noFile;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  // A file still open is closed, and a failure of that close is ignored:
  // only a run that is already ending leaves one open.
  ~OpenFile();

  platform::FileId id() const { return id_; }
  const std::string& name() const { return name_; }
  platform::FileSystem& fileSystem() const { return *files_; }
  // Closes the file; returns 0 or the failure number.
  int close();

 private:
  platform::FileSystem* files_;
  platform::FileId id_;
  std::string name_;
};

// The input: an existing regular file, opened for reading and writing and
// locked; an open that fails stops with its numbered error (5 for a file
// the platform refuses).
OpenFile openInput(platform::FileSystem& files, const std::string& name);
// The result while it is written: created or taken over only when it is a
// regular file of this user alone, locked, never the input, then emptied;
// anything else stops with its numbered error and leaves it as it was.
OpenFile openWorkFile(platform::FileSystem& files, const std::string& name, const OpenFile& input);
// Error 21 when anything at all stands under the plan's backup name.
void requireBackupNameFree(platform::FileSystem& files, const FilePlan& plan);

// The input as the file format reads it.
class FileSource final : public smf::ByteSource {
 public:
  explicit FileSource(const OpenFile& file) : file_(file) {}
  std::size_t readBlock(std::uint8_t* data, std::size_t size) override;

 private:
  const OpenFile& file_;
};

// A file the file format writes.
class FileSink final : public smf::ByteSink {
 public:
  explicit FileSink(const OpenFile& file) : file_(file) {}
  void writeBlock(const std::uint8_t* data, std::size_t size) override;

 private:
  const OpenFile& file_;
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
  TempFileStore(platform::FileSystem& files, std::string name, const OpenFile& input,
                const OpenFile& result)
      : files_(files), name_(std::move(name)), input_(input), result_(result) {}
  ~TempFileStore() override;
  TempFileStore(const TempFileStore&) = delete;
  TempFileStore& operator=(const TempFileStore&) = delete;

  void startTrack() override;
  void writeBlock(const std::uint8_t* data, std::size_t size) override;
  void moveTrackTo(smf::OutputBuffer& result) override;
  // Deletes the temporary file, while it is still locked, and closes it,
  // if it was made.
  void remove();

 private:
  platform::FileSystem& files_;
  std::string name_;
  const OpenFile& input_;
  const OpenFile& result_;
  platform::FileId file_ = platform::noFile;
  std::array<std::uint8_t, smf::blockSize> copyBuffer_;
};

// The size and modification time of an open file, for the report.
struct FileFacts {
  std::uint64_t bytes = 0;
  // 1980/00/00 00:00:00 when the platform cannot give it.
  platform::FileTime time;
};
// A failed size query ends the run.
FileFacts factsOf(const OpenFile& file);

// Moves the input to the plan's backup name, then gives the result the
// plan's result name. Neither rename replaces a file; a failed rename ends
// the run through the run-time error report, which names where the files
// are.
void replaceInput(platform::FileSystem& files, const FilePlan& plan);

}  // namespace hum::files
