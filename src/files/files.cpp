#include "files/files.h"

#include <cerrno>

#include "vocabulary/errors.h"
#include "vocabulary/stop.h"

namespace hum::files {

namespace {

[[noreturn]] void failOn(const std::string& what, const std::string& name, int number) {
  std::string location = what;
  location += ' ';
  location += name;
  stopWithRuntimeError(number, std::move(location));
}

}  // namespace

OpenFile::~OpenFile() {
  if (id_ != platform::noFile) (void)files_->close(id_);
}

int OpenFile::close() {
  if (id_ == platform::noFile) return 0;
  const int failure = files_->close(id_);
  id_ = platform::noFile;
  return failure;
}

OpenFile openInput(platform::FileSystem& files, const std::string& name) {
  const platform::OpenResult opened = files.openExisting(name);
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  return OpenFile(files, opened.file, name);
}

OpenFile openWorkFile(platform::FileSystem& files, const std::string& name, const OpenFile& input) {
  // The result is opened as carefully as the temporary file, and only
  // emptied once it is known to be a file of this run alone: not a link,
  // not a file of other names, not in use by another run.
  const platform::OpenResult opened = files.openLocked(name);
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  OpenFile work(files, opened.file, name);
  // Nor may the name lead to the input: emptying it would destroy the
  // input before a byte of it is read.
  if (files.isOpenFile(name, input.id())) stopWithError(ErrorCode::accessDenied);
  if (const int number = files.cutAtPosition(work.id()); number != 0)
    stopWithError(errorCodeOf(number));
  return work;
}

void requireBackupNameFree(platform::FileSystem& files, const FilePlan& plan) {
  if (files.exists(plan.backupName)) stopWithError(ErrorCode::oldFileExists);
}

std::size_t FileSource::readBlock(std::uint8_t* data, std::size_t size) {
  const platform::IoResult got = file_.fileSystem().read(file_.id(), data, size);
  if (got.failure != 0) failOn("reading", file_.name(), got.failure);
  return got.count;
}

void FileSink::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (const int number = file_.fileSystem().writeAll(file_.id(), data, size); number != 0)
    failOn("writing", file_.name(), number);
}

TempFileStore::~TempFileStore() {
  if (file_ != platform::noFile) (void)files_.close(file_);
}

void TempFileStore::startTrack() {
  if (file_ == platform::noFile) {
    const platform::OpenResult opened = files_.openLocked(name_);
    if (opened.file == platform::noFile) stopWithError(ErrorCode::tempWrite);
    file_ = opened.file;
    // Nor may it be the input or the result under another name: emptying
    // it would destroy them.
    if (files_.isOpenFile(name_, input_.id()) || files_.isOpenFile(name_, result_.id())) {
      (void)files_.close(file_);
      file_ = platform::noFile;
      stopWithError(ErrorCode::tempWrite);
    }
  }
  // Each track writes over the one before from the start, and moveTrackTo
  // cuts the file at the track's last byte: emptying it here would make
  // the system free and allocate again every cached page.
  if (files_.rewind(file_) != 0) stopWithError(ErrorCode::tempWrite);
}

void TempFileStore::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (const int number = files_.writeAll(file_, data, size); number != 0)
    failOn("writing", name_, number);
}

void TempFileStore::moveTrackTo(smf::OutputBuffer& result) {
  if (const int number = files_.cutAtPosition(file_); number != 0) failOn("writing", name_, number);
  const platform::SizeResult size = files_.size(file_);
  if (size.failure != 0) failOn("measuring", name_, size.failure);
  // A chunk length has 32 bits; a longer track cannot be written.
  if (size.bytes > 0xFFFFFFFFu) failOn("measuring", name_, EFBIG);
  smf::writeTrackHeader(result, static_cast<std::uint32_t>(size.bytes));
  smf::flush(result);
  if (files_.rewind(file_) != 0) stopWithError(ErrorCode::tempRead);
  std::uint64_t copied = 0;
  for (;;) {
    const platform::IoResult got = files_.read(file_, copyBuffer_.data(), copyBuffer_.size());
    if (got.failure != 0) failOn("reading", name_, got.failure);
    if (got.count == 0) break;
    result.sink->writeBlock(copyBuffer_.data(), got.count);
    copied += got.count;
  }
  // The track header already promised size.bytes: a copy that ends short
  // would leave a damaged result.
  if (copied != size.bytes) failOn("reading", name_, EIO);
}

void TempFileStore::remove() {
  if (file_ == platform::noFile) return;
  // Deleted while still locked, so no other run can be using the name.
  if (const int number = files_.remove(name_); number != 0) failOn("deleting", name_, number);
  const int number = files_.close(file_);
  file_ = platform::noFile;
  if (number != 0) failOn("closing", name_, number);
}

FileFacts factsOf(const OpenFile& file) {
  platform::FileSystem& files = file.fileSystem();
  const platform::SizeResult size = files.size(file.id());
  if (size.failure != 0) failOn("measuring", file.name(), size.failure);
  FileFacts facts;
  facts.bytes = size.bytes;
  if (!files.modificationTime(file.id(), facts.time)) facts.time = platform::FileTime{};
  return facts;
}

void replaceInput(platform::FileSystem& files, const FilePlan& plan) {
  if (const int number = files.renameNoReplace(plan.inputName, plan.backupName); number != 0)
    stopWithRuntimeError(number, "renaming " + plan.inputName + " to " + plan.backupName);
  if (const int number = files.renameNoReplace(plan.workName, plan.resultName); number != 0)
    stopWithRuntimeError(number, "renaming " + plan.workName + " to " + plan.resultName +
                                     " (the original is now " + plan.backupName + ", the result " +
                                     plan.workName + ")");
}

}  // namespace hum::files
