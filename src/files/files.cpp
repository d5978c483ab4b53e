#include "files/files.h"

#include <algorithm>
#include <cerrno>

#include "vocabulary/errors.h"
#include "vocabulary/stop.h"

namespace hum::files {

namespace {

[[noreturn]] void failOnPath(const char* what, const std::string& path, int number) {
  std::string location = what;
  location += ' ';
  location += path;
  stopWithRuntimeError(number, std::move(location));
}

}  // namespace

PathParts splitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Directories::~Directories() {
  for (const auto& [path, id] : open_) files_.closeDirectory(id);
}

platform::DirectoryId Directories::of(const std::string& path, platform::OpenResult& result) {
  for (const auto& [known, id] : open_)
    if (known == path) return id;
  result = files_.openDirectory(path);
  if (result.file == platform::noFile) return platform::noDirectory;
  open_.emplace_back(path, result.file);
  return result.file;
}

std::size_t InputSource::readBlock(std::uint8_t* data, std::size_t size) {
  const platform::IoResult got = owner_.files_.read(owner_.input_.id, data, size);
  if (got.failure != 0) owner_.failOn("reading", owner_.input_, got.failure);
  return got.count;
}

void ResultSink::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (const int number = owner_.files_.writeAll(owner_.work_.id, data, size); number != 0)
    owner_.failOn("writing", owner_.work_, number);
}

void TempFileStore::startTrack() {
  Replacement& r = owner_;
  if (r.temp_.id == platform::noFile) r.openTemp();
  // Each track writes over the one before from the start, and moveTrackTo
  // cuts the file at the track's last byte: emptying it here would make
  // the system free and allocate again every cached page.
  if (r.files_.rewind(r.temp_.id) != 0) stopWithError(ErrorCode::tempWrite);
}

void TempFileStore::writeBlock(const std::uint8_t* data, std::size_t size) {
  Replacement& r = owner_;
  if (const int number = r.files_.writeAll(r.temp_.id, data, size); number != 0)
    r.failOn("writing", r.temp_, number);
}

void TempFileStore::moveTrackTo(smf::OutputBuffer& result) {
  Replacement& r = owner_;
  platform::FileSystem& files = r.files_;
  const HeldFile& temp = r.temp_;
  if (const int number = files.cutAtPosition(temp.id); number != 0)
    r.failOn("writing", temp, number);
  const platform::SizeResult size = files.size(temp.id);
  if (size.failure != 0) r.failOn("measuring", temp, size.failure);
  // A chunk length has 32 bits; a longer track cannot be written.
  if (size.bytes > 0xFFFFFFFFu) r.failOn("measuring", temp, EFBIG);
  smf::writeTrackHeader(result, static_cast<std::uint32_t>(size.bytes));
  smf::flush(result);
  if (files.rewind(temp.id) != 0) stopWithError(ErrorCode::tempRead);
  std::uint64_t copied = 0;
  for (;;) {
    const platform::IoResult got = files.read(temp.id, copyBuffer_.data(), copyBuffer_.size());
    if (got.failure != 0) r.failOn("reading", temp, got.failure);
    if (got.count == 0) break;
    result.sink->writeBlock(copyBuffer_.data(), got.count);
    copied += got.count;
  }
  // The track header already promised size.bytes: a copy that ends short
  // would leave a damaged result.
  if (copied != size.bytes) r.failOn("reading", temp, EIO);
}

Replacement::Replacement(platform::FileSystem& files, const FilePlan& plan, RunRecord& record)
    : files_(files), plan_(plan), record_(record), directories_(files) {
  platform::OpenResult opened;
  const PathParts backup = splitPath(plan.backupName);
  const platform::DirectoryId backupDirectory = directories_.of(backup.directory, opened);
  if (backupDirectory != platform::noDirectory && files.exists(backupDirectory, backup.name))
    stopWithError(ErrorCode::oldFileExists);

  const PathParts input = splitPath(plan.inputName);
  input_.path = plan.inputName;
  input_.name = input.name;
  input_.directory = directories_.of(input.directory, opened);
  if (input_.directory == platform::noDirectory) stopWithError(errorCodeOf(opened));
  opened = files.openExisting(input_.directory, input_.name);
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  input_.id = opened.file;
  if (!files.identityOf(input_.id, input_.file) ||
      !files.identityAt(input_.directory, input_.name, input_.named))
    stopWithError(ErrorCode::accessDenied);
  // What stands under the name (the file itself, or a symbolic link to it)
  // is what the renames later check the name against.
  if (std::find(record.files.begin(), record.files.end(), input_.file) != record.files.end())
    stopWithError(ErrorCode::accessDenied,
                  plan.inputName +
                      ": the same file as one this run has already converted or written; left "
                      "as it is");

  const PathParts work = splitPath(plan.workName);
  work_.path = plan.workName;
  work_.name = work.name;
  work_.directory = directories_.of(work.directory, opened);
  if (work_.directory == platform::noDirectory) stopWithError(errorCodeOf(opened));
  // The result is made new: a file that stands under its name, whatever
  // it is, was not made by this run and is left alone.
  opened = files.createNew(work_.directory, work_.name);
  if (opened.file == platform::noFile && opened.systemNumber == EEXIST)
    stopWithError(ErrorCode::accessDenied,
                  plan.workName + ": already exists; left as it is (hum makes it new)");
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  work_.id = opened.file;
  work_.made = true;
  if (!files.identityOf(work_.id, work_.file)) failOn("measuring", work_, EIO);
  work_.named = work_.file;
  files.copyOwnerAndMode(input_.id, work_.id);
  record.files.push_back(input_.file);
  record.files.push_back(work_.file);
}

Replacement::~Replacement() {
  if (!inputMoved_) {
    removeMade(work_);
    removeMade(temp_);
  }
  closeHeld(temp_);
  closeHeld(work_);
  closeHeld(input_);
}

void Replacement::openTemp() {
  platform::OpenResult opened;
  const PathParts temp = splitPath(plan_.tempName);
  temp_.path = plan_.tempName;
  temp_.name = temp.name;
  temp_.directory = directories_.of(temp.directory, opened);
  if (temp_.directory == platform::noDirectory) stopWithError(ErrorCode::tempWrite);
  opened = files_.openLocked(temp_.directory, temp_.name);
  if (opened.file == platform::noFile) stopWithError(ErrorCode::tempWrite);
  temp_.id = opened.file;
  // Nor may it be the input or the result under another name: emptying it
  // would destroy them.
  if (!files_.identityOf(temp_.id, temp_.file) || temp_.file == input_.file ||
      temp_.file == work_.file)
    stopWithError(ErrorCode::tempWrite);
  temp_.named = temp_.file;
  // Made, or taken over and emptied: either way the run's own from now.
  temp_.made = true;
}

void Replacement::removeMade(HeldFile& held) {
  if (!held.made) return;
  held.made = false;
  platform::FileIdentity named;
  if (files_.identityAt(held.directory, held.name, named) && named == held.named)
    (void)files_.remove(held.directory, held.name);
}

void Replacement::closeHeld(HeldFile& held) {
  if (held.id == platform::noFile) return;
  (void)files_.close(held.id);
  held.id = platform::noFile;
}

void Replacement::failOn(const char* what, const HeldFile& held, int number) const {
  failOnPath(what, held.path, number);
}

FileFacts Replacement::inputFacts() const {
  FileFacts facts;
  const platform::SizeResult size = files_.size(input_.id);
  if (size.failure != 0) failOn("measuring", input_, size.failure);
  facts.bytes = size.bytes;
  if (!files_.modificationTime(input_.id, facts.time)) facts.time = platform::FileTime{};
  return facts;
}

FileFacts Replacement::resultFacts() const {
  FileFacts facts;
  const platform::SizeResult size = files_.size(work_.id);
  if (size.failure != 0) failOn("measuring", work_, size.failure);
  facts.bytes = size.bytes;
  if (!files_.modificationTime(work_.id, facts.time)) facts.time = platform::FileTime{};
  return facts;
}

void Replacement::finishResult(bool sync) {
  if (sync) {
    if (const int number = files_.sync(work_.id); number != 0) failOn("syncing", work_, number);
  }
  const int closed = files_.close(work_.id);
  work_.id = platform::noFile;
  if (closed != 0) failOn("closing", work_, closed);
  if (temp_.id == platform::noFile) return;
  // Deleted while still locked, so no other run can be using the name, and
  // only while the name still leads to the file this run wrote.
  platform::FileIdentity named;
  if (!files_.identityAt(temp_.directory, temp_.name, named) || named != temp_.named) {
    temp_.made = false;
    stopWithError(ErrorCode::accessDenied,
                  temp_.path + ": changed during the run; left as it is");
  }
  if (const int number = files_.remove(temp_.directory, temp_.name); number != 0)
    failOn("deleting", temp_, number);
  temp_.made = false;
  const int tempClosed = files_.close(temp_.id);
  temp_.id = platform::noFile;
  if (tempClosed != 0) failOn("closing", temp_, tempClosed);
}

void Replacement::replace() {
  const PathParts backup = splitPath(plan_.backupName);
  const PathParts result = splitPath(plan_.resultName);
  platform::OpenResult opened;
  const platform::DirectoryId backupDirectory = directories_.of(backup.directory, opened);
  const platform::DirectoryId resultDirectory = directories_.of(result.directory, opened);
  if (backupDirectory == platform::noDirectory || resultDirectory == platform::noDirectory)
    failOnPath("renaming", plan_.inputName, opened.systemNumber);
  platform::FileIdentity named;
  if (!files_.identityAt(input_.directory, input_.name, named) || named != input_.named)
    stopWithError(ErrorCode::accessDenied,
                  plan_.inputName + ": changed during the run; left as it is and the result " +
                      plan_.workName + " removed");
  if (!files_.identityAt(work_.directory, work_.name, named) || named != work_.named) {
    work_.made = false;
    stopWithError(ErrorCode::accessDenied,
                  plan_.workName + ": changed during the run; left as it is, " + plan_.inputName +
                      " not replaced");
  }
  // Both renames, or neither: a signal that arrives between them takes
  // effect after the second.
  const platform::SignalHold hold;
  if (const int number =
          files_.renameNoReplace(input_.directory, input_.name, backupDirectory, backup.name);
      number != 0)
    stopWithRuntimeError(number, "renaming " + plan_.inputName + " to " + plan_.backupName);
  inputMoved_ = true;
  if (!files_.identityAt(work_.directory, work_.name, named) || named != work_.named)
    stopWithError(ErrorCode::accessDenied, plan_.workName +
                                               ": changed during the run; left as it is, the "
                                               "original is now " +
                                               plan_.backupName);
  if (const int number =
          files_.renameNoReplace(work_.directory, work_.name, resultDirectory, result.name);
      number != 0)
    stopWithRuntimeError(number, "renaming " + plan_.workName + " to " + plan_.resultName +
                                     " (the original is now " + plan_.backupName +
                                     ", the result " + plan_.workName + ")");
  replaced_ = true;
}

}  // namespace hum::files
