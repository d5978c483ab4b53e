#include "files/files.h"

#include <algorithm>
#include <cerrno>

#include "vocabulary/errors.h"
#include "vocabulary/stop.h"

namespace hum::files {

namespace {

[[noreturn]] void failOn(const char* what, const std::string& path, int number) {
  std::string location = what;
  location += ' ';
  location += path;
  stopWithRuntimeError(number, std::move(location));
}

bool sameTime(const platform::FileTime& a, const platform::FileTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.nanosecond == b.nanosecond;
}

}  // namespace

PathParts splitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

namespace {

bool identityBefore(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

}  // namespace

bool RunRecord::has(const platform::FileIdentity& file) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto sortedEnd = files_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  return std::binary_search(files_.begin(), sortedEnd, file, identityBefore) ||
         std::find(sortedEnd, files_.end(), file) != files_.end();
}

void RunRecord::noteInputs(std::vector<platform::FileIdentity> inputs) {
  std::sort(inputs.begin(), inputs.end(), identityBefore);
  inputs_ = std::move(inputs);
}

bool RunRecord::isInput(const platform::FileIdentity& file) const {
  return std::binary_search(inputs_.begin(), inputs_.end(), file, identityBefore);
}

bool RunRecord::BackupName::operator<(const BackupName& other) const {
  if (folder != other.folder) return identityBefore(folder, other.folder);
  return name < other.name;
}

void RunRecord::noteBackupName(const platform::FileIdentity& folder, const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  backupNames_.insert({folder, name});
}

bool RunRecord::backupNameTaken(const platform::FileIdentity& folder,
                                const std::string& name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return backupNames_.count({folder, name}) != 0;
}

void RunRecord::leaveFolder(platform::FileSystem& files, std::string path,
                            const platform::FileIdentity& folder,
                            const platform::FileIdentity& parent) {
  const std::lock_guard<std::mutex> lock(mutex_);
  makeRoomForOneMore(leftFolders_);
  // A signal that ends the run meanwhile removes it too, by its path (the
  // run never changes its working directory).
  const int ticket = files.removeLeftDirectoryOnSignal(platform::workingDirectory, path, folder);
  leftFolders_.push_back({std::move(path), folder, parent, ticket});
}

void RunRecord::removeLeftFolders(platform::FileSystem& files) {
  std::vector<LeftFolder> left;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    left.swap(leftFolders_);
  }
  // A folder's path is longer than its parent's: the deepest go first.
  std::stable_sort(left.begin(), left.end(), [](const LeftFolder& a, const LeftFolder& b) {
    return a.path.size() > b.path.size();
  });
  for (const LeftFolder& folder : left) {
    // In the folder it was made in, found again by its path and known by
    // its identity, whatever that path leads to now.
    const PathParts parts = splitPath(folder.path);
    const platform::OpenResult opened = files.openDirectory(parts.directory);
    if (opened.file == platform::noFile) continue;
    platform::FileIdentity parent;
    platform::FileIdentity named;
    if (files.identityAt(opened.file, ".", parent) && parent == folder.parent &&
        files.identityAt(opened.file, parts.name, named) && named == folder.folder)
      (void)files.removeDirectory(opened.file, parts.name);
    files.closeDirectory(opened.file);
  }
  for (const LeftFolder& folder : left) files.releaseOnSignal(folder.removalTicket);
}

void RunRecord::add(const platform::FileIdentity& file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(file);
  const std::size_t recent = files_.size() - sorted_;
  if (recent < 16 || recent * recent < files_.size()) return;
  const auto sortedEnd = files_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::sort(sortedEnd, files_.end(), identityBefore);
  std::inplace_merge(files_.begin(), sortedEnd, files_.end(), identityBefore);
  sorted_ = files_.size();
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

platform::DirectoryId Directories::madeIn(platform::DirectoryId parent, const std::string& name,
                                          const std::string& path, platform::OpenResult& result) {
  result = files_.openDirectoryIn(parent, name, path);
  if (result.file == platform::noFile) return platform::noDirectory;
  open_.emplace_back(path, result.file);
  return result.file;
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : files_(other.files_),
      id_(other.id_),
      directory_(other.directory_),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      file_(other.file_),
      named_(other.named_),
      atOpen_(other.atOpen_),
      removalTicket_(other.removalTicket_) {
  other.id_ = platform::noFile;
  other.removalTicket_ = -1;
}

OpenFile::~OpenFile() {
  keepOnSignal();
  if (id_ != platform::noFile) (void)files_->close(id_);
}

void OpenFile::removeOnSignal() {
  if (removalTicket_ < 0) removalTicket_ = files_->removeOnSignal(directory_, name_, named_);
}

void OpenFile::keepOnSignal() {
  if (removalTicket_ >= 0) files_->releaseOnSignal(removalTicket_);
  removalTicket_ = -1;
}

bool OpenFile::nameUnchanged() const {
  platform::FileIdentity named;
  return directory_ != platform::noDirectory && files_->identityAt(directory_, name_, named) &&
         named == named_;
}

int OpenFile::close() {
  if (id_ == platform::noFile) return 0;
  const int failure = files_->close(id_);
  id_ = platform::noFile;
  return failure;
}

bool OpenFile::place(Directories& directories, const std::string& path,
                     platform::OpenResult& opened) {
  const PathParts parts = splitPath(path);
  path_ = path;
  name_ = parts.name;
  directory_ = directories.of(parts.directory, opened);
  return directory_ != platform::noDirectory;
}

OpenFile openInput(platform::FileSystem& files, Directories& directories, const std::string& path,
                   const RunRecord& record, bool forWriting) {
  OpenFile input(files);
  platform::OpenResult opened;
  if (!input.place(directories, path, opened)) stopWithError(errorCodeOf(opened));
  opened = forWriting ? files.openExisting(input.directory_, input.name_)
                      : files.openForReading(input.directory_, input.name_);
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  input.id_ = opened.file;
  input.atOpen_ = opened.status;
  input.file_ = opened.status.identity;
  // What stands under the name (the file itself, or a symbolic link to it)
  // is what the renames check the name against later.
  if (!files.identityAt(input.directory_, input.name_, input.named_))
    stopWithError(ErrorCode::accessDenied);
  if (record.has(input.file_))
    stopWithError(
        ErrorCode::accessDenied,
        path + ": the same file as one this run already converted or wrote; left as it is");
  return input;
}

OpenFile createResult(platform::FileSystem& files, Directories& directories,
                      const std::string& path) {
  OpenFile result(files);
  platform::OpenResult opened;
  if (!result.place(directories, path, opened)) stopWithError(errorCodeOf(opened));
  // Made and entered in the table of what an interrupt removes in one
  // step: a signal that ends the run meanwhile waits, and then removes it.
  const platform::SignalHold hold;
  // A file that stands under the name, whatever it is, was not made by this
  // run: it is neither emptied nor reused.
  opened = files.createNew(result.directory_, result.name_);
  if (opened.file == platform::noFile && opened.systemNumber == EEXIST)
    stopWithError(ErrorCode::accessDenied,
                  path + ": already exists; left as it is (hum makes it new)");
  if (const ErrorCode code = errorCodeOf(opened); code != ErrorCode::none) stopWithError(code);
  result.id_ = opened.file;
  result.atOpen_ = opened.status;
  result.file_ = opened.status.identity;
  result.named_ = result.file_;
  result.removeOnSignal();
  return result;
}

FileFacts factsAtOpen(const OpenFile& file) {
  const platform::FileStatus& status = file.atOpen();
  return {status.bytes, status.timeKnown ? status.time : platform::FileTime{}};
}

FileFacts factsOf(const OpenFile& file) {
  platform::FileSystem& files = file.fileSystem();
  FileFacts facts;
  bool timeKnown = false;
  const platform::SizeResult size = files.sizeAndTime(file.id(), facts.time, timeKnown);
  if (size.failure != 0) failOn("measuring", file.path(), size.failure);
  facts.bytes = size.bytes;
  if (!timeKnown) facts.time = platform::FileTime{};
  return facts;
}

bool writtenSinceOpen(const OpenFile& file) {
  const FileFacts now = factsOf(file);
  const FileFacts atOpen = factsAtOpen(file);
  return now.bytes != atOpen.bytes || !sameTime(now.time, atOpen.time);
}

std::size_t FileSource::readBlock(std::uint8_t* data, std::size_t size) {
  const platform::IoResult got = file_.fileSystem().read(file_.id(), data, size);
  if (got.failure != 0) failOn("reading", file_.path(), got.failure);
  return got.count;
}

void FileSink::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (const int number = file_.fileSystem().writeAll(file_.id(), data, size); number != 0)
    failOn("writing", file_.path(), number);
  taken_ += size;
  if (writeBack_ && taken_ - onTheirWay_ >= writeBackStep) {
    file_.fileSystem().startWriteBack(file_.id(), onTheirWay_, taken_ - onTheirWay_);
    onTheirWay_ = taken_;
  }
}

void InPlaceTrackStore::startLongTrack(smf::OutputBuffer& result) {
  headerOffset_ = sink_.bytesTaken() + result.index;
  lengthBytes_ = 0;
  // The length is not known yet: it is written over this one at the end.
  // With the header in the file, the track's bytes go straight after it.
  smf::writeTrackHeader(result, 0);
  smf::flush(result);
}

void InPlaceTrackStore::keepBlock(smf::OutputBuffer& result, const std::uint8_t* data,
                                  std::size_t size) {
  // Nothing but the track is written while it lasts, and the result's
  // buffer went out with the header: the bytes need no copy.
  result.sink->writeBlock(data, size);
  lengthBytes_ += size;
}

void InPlaceTrackStore::endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail,
                                     std::size_t size) {
  smf::writeBytes(result, tail, size);
  lengthBytes_ += size;
  // A chunk length has 32 bits; a longer track cannot be written.
  if (lengthBytes_ > 0xFFFFFFFFu) failOn("writing", result_.path(), EFBIG);
  const auto length = static_cast<std::uint32_t>(lengthBytes_);
  const std::uint8_t lengthBytes[4] = {
      static_cast<std::uint8_t>(length >> 24u), static_cast<std::uint8_t>(length >> 16u),
      static_cast<std::uint8_t>(length >> 8u), static_cast<std::uint8_t>(length)};
  if (const int number = files_.writeAt(result_.id(), headerOffset_ + 4, lengthBytes, 4);
      number != 0)
    failOn("writing", result_.path(), number);
}

TempFileStore::~TempFileStore() {
  if (temp_.isOpen() && temp_.nameUnchanged()) (void)files_.remove(temp_.directory_, temp_.name_);
}

void TempFileStore::startLongTrack(smf::OutputBuffer&) {
  if (!temp_.isOpen()) {
    platform::OpenResult opened;
    if (!temp_.place(directories_, path_, opened)) stopWithError(ErrorCode::tempWrite);
    // Opened and entered in the table of what an interrupt removes in one
    // step, as the result is.
    const platform::SignalHold hold;
    opened = files_.openLocked(temp_.directory_, temp_.name_);
    if (opened.file == platform::noFile) stopWithError(ErrorCode::tempWrite);
    temp_.id_ = opened.file;
    // Nor may it be the input or the result under another name, or the
    // file behind standard input or output that stands for one of them
    // (hum --output=- - <HUM.TMP): emptying it would destroy them.
    const auto isFileOf = [this](const OpenFile& file, platform::FileId stream) {
      if (file.isOpen()) return temp_.file_ == file.file();
      platform::FileIdentity behind;
      return files_.identityOf(stream, behind) && temp_.file_ == behind;
    };
    if (!files_.identityOf(temp_.id_, temp_.file_) || isFileOf(input_, files_.standardInput()) ||
        isFileOf(result_, files_.standardOutput())) {
      (void)temp_.close();
      stopWithError(ErrorCode::tempWrite);
    }
    temp_.named_ = temp_.file_;
    temp_.removeOnSignal();
  }
  // Each track writes over the one before from the start, and endLongTrack
  // cuts the file at the track's last byte: emptying it here would make
  // the system free and allocate again every cached page.
  if (files_.rewind(temp_.id()) != 0) stopWithError(ErrorCode::tempWrite);
}

void TempFileStore::keepBlock(smf::OutputBuffer&, const std::uint8_t* data, std::size_t size) {
  if (const int number = files_.writeAll(temp_.id(), data, size); number != 0)
    failOn("writing", path_, number);
}

void TempFileStore::endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail,
                                 std::size_t size) {
  if (const int number = files_.cutAtPosition(temp_.id()); number != 0)
    failOn("writing", path_, number);
  const platform::SizeResult kept = files_.size(temp_.id());
  if (kept.failure != 0) failOn("measuring", path_, kept.failure);
  // A chunk length has 32 bits; a longer track cannot be written.
  if (kept.bytes + size > 0xFFFFFFFFu) failOn("measuring", path_, EFBIG);
  smf::writeTrackHeader(result, static_cast<std::uint32_t>(kept.bytes + size));
  smf::flush(result);
  if (files_.rewind(temp_.id()) != 0) stopWithError(ErrorCode::tempRead);
  std::uint64_t copied = 0;
  for (;;) {
    const platform::IoResult got = files_.read(temp_.id(), copyBuffer_.data(), copyBuffer_.size());
    if (got.failure != 0) failOn("reading", path_, got.failure);
    if (got.count == 0) break;
    result.sink->writeBlock(copyBuffer_.data(), got.count);
    copied += got.count;
  }
  // The track header already promised kept.bytes: a copy that ends short
  // would leave a damaged result.
  if (copied != kept.bytes) failOn("reading", path_, EIO);
  smf::writeBytes(result, tail, size);
}

void TempFileStore::remove() {
  if (!temp_.isOpen()) return;
  // Deleted while still locked, so no other run can be using the name, and
  // only while the name still leads to the file this run wrote.
  if (!temp_.nameUnchanged()) {
    (void)temp_.close();
    stopWithError(ErrorCode::accessDenied, path_ + ": changed during the run; left as it is");
  }
  if (const int number = files_.remove(temp_.directory_, temp_.name_); number != 0)
    failOn("deleting", path_, number);
  temp_.keepOnSignal();
  if (const int number = temp_.close(); number != 0) failOn("closing", path_, number);
}

namespace {

// The result written out before it may take its name: synced (unless sync
// is false) and closed, each checked, and the temporary file its tracks
// used deleted.
void putOnDisk(platform::FileSystem& files, OpenFile& work, ResultTrackStore& tracks, bool sync) {
  if (sync) {
    if (const int number = files.sync(work.id()); number != 0)
      failOn("syncing", work.path(), number);
  }
  if (const int number = work.close(); number != 0) failOn("closing", work.path(), number);
  tracks.remove();
}

// Removes a result the run made and did not deliver, while its name still
// leads to it.
void removeIfStillOurs(platform::FileSystem& files, const OpenFile& work) {
  if (work.nameUnchanged()) (void)files.remove(work.directory(), work.name());
}

}  // namespace

MadeResult::~MadeResult() {
  if (!kept_) removeIfStillOurs(work_.fileSystem(), work_);
}

std::unique_ptr<ResultTrackStore> makeTrackStore(bool resultRewritable, platform::FileSystem& files,
                                                 Directories& directories,
                                                 const std::string& tempPath, const OpenFile& input,
                                                 const OpenFile& result, const FileSink& sink) {
  if (resultRewritable) return std::make_unique<InPlaceTrackStore>(files, result, sink);
  return std::make_unique<TempFileStore>(files, directories, tempPath, input, result);
}

std::size_t StandardInputSource::readBlock(std::uint8_t* data, std::size_t size) {
  const platform::IoResult got = files_.read(files_.standardInput(), data, size);
  if (got.failure != 0) failOn("reading", "standard input", got.failure);
  bytes_ += got.count;
  return got.count;
}

void StandardOutputSink::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (const int number = files_.writeAll(files_.standardOutput(), data, size); number != 0)
    failOn("writing", "standard output", number);
  bytes_ += size;
}

void CountingTrackStore::startLongTrack(smf::OutputBuffer& result) {
  bytes_ = 0;
  smf::writeTrackHeader(result, 0);
}

void CountingTrackStore::keepBlock(smf::OutputBuffer& result, const std::uint8_t* data,
                                   std::size_t size) {
  bytes_ += size;
  smf::writeBytes(result, data, size);
}

void CountingTrackStore::endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail,
                                      std::size_t size) {
  // A chunk length has 32 bits; a longer track could not be written.
  if (bytes_ + size > 0xFFFFFFFFu) failOn("measuring", "a track", EFBIG);
  smf::writeBytes(result, tail, size);
}

// Standard input as an input: a file the console writes to would read
// back what the run writes (without end, for --output=-).
OpenFile standardInputFile(platform::FileSystem& files) {
  if (files.keepConsoleOutOfStandardInput())
    stopWithError(ErrorCode::accessDenied,
                  "standard input: the file the console writes to; left as it is");
  return OpenFile(files);
}

PlanInput::PlanInput(platform::FileSystem& files, Directories& directories, const FilePlan& plan,
                     const RunRecord& record)
    : file_(plan.fromStandardInput ? standardInputFile(files)
                                   : openInput(files, directories, plan.inputName, record,
                                               plan.kind == PlanKind::inPlace)),
      fileSource_(file_),
      streamSource_(files),
      stream_(plan.fromStandardInput) {}

smf::ByteSource& PlanInput::source() {
  if (stream_) return streamSource_;
  return fileSource_;
}

FileFacts PlanInput::facts() const {
  if (!stream_) return factsOf(file_);
  FileFacts facts;
  facts.bytes = streamSource_.bytes();
  platform::FileSystem& files = file_.fileSystem();
  if (!files.modificationTime(files.standardInput(), facts.time)) facts.time = platform::FileTime{};
  return facts;
}

namespace {

// The directory of path, made with every missing directory above it;
// each one made is noted in made.
platform::DirectoryId makeDirectories(platform::FileSystem& files, Directories& directories,
                                      const std::string& path, MadeDirectories& made) {
  platform::OpenResult opened;
  platform::DirectoryId directory = directories.of(path, opened);
  if (directory != platform::noDirectory || !opened.directoryMissing) return directory;
  const PathParts parts = splitPath(path);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") return directory;
  const platform::DirectoryId parent = makeDirectories(files, directories, parts.directory, made);
  if (parent == platform::noDirectory) return parent;
  {
    // Made and noted in one step, as a result file is; the note's room and
    // names are had first, so that memory that runs out leaves no folder
    // unnoted.
    made.makeRoom();
    std::string name = parts.name;
    std::string full = path;
    const platform::SignalHold hold;
    const int number = files.makeDirectory(parent, name);
    if (number != 0 && number != EEXIST) failOn("making", path, number);
    if (number == 0) {
      made.add(parent, name, std::move(full));
      // Opened in its parent: a link that took its name meanwhile (another
      // user can, in a folder of theirs below DIR) leads nowhere else.
      return directories.madeIn(parent, name, path, opened);
    }
  }
  return directories.of(path, opened);
}

}  // namespace

void MadeDirectories::add(platform::DirectoryId parent, std::string name, std::string path) {
  platform::FileIdentity identity;
  const bool known = files_.identityAt(parent, name, identity);
  const int ticket = known ? files_.removeDirectoryOnSignal(parent, name, identity) : -1;
  made_.push_back({parent, std::move(name), std::move(path),
                   known ? std::optional(identity) : std::nullopt, ticket});
}

void MadeDirectories::keep() {
  for (const Made& made : made_) files_.releaseOnSignal(made.removalTicket);
  made_.clear();
}

MadeDirectories::~MadeDirectories() {
  const bool leftToTheEnd = record_.foldersLeftToTheEnd();
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    // Where jobs run beside each other, another one may be about to write
    // in it: the run removes it at its end, as it does one that something
    // stands in now.
    bool stays = leftToTheEnd;
    if (!stays) {
      const int number = files_.removeDirectory(made->parent, made->name);
      stays = number == ENOTEMPTY || number == EEXIST;
    }
    // Known by its identity and its parent's, as it is removed in its
    // parent; one that cannot be known is left where it stands.
    if (platform::FileIdentity parent;
        stays && made->identity && files_.identityAt(made->parent, ".", parent)) {
      try {
        record_.leaveFolder(files_, made->path, *made->identity, parent);
      } catch (const std::bad_alloc&) {
        // Left where it stands, as it was before the record kept any.
      }
    }
    files_.releaseOnSignal(made->removalTicket);
  }
}

std::optional<platform::FileIdentity> checkNewFileTarget(platform::FileSystem& files,
                                                         Directories& directories,
                                                         const FilePlan& plan,
                                                         MadeDirectories* made) {
  const PathParts parts = splitPath(plan.resultName);
  platform::OpenResult opened;
  const platform::DirectoryId directory =
      made != nullptr ? makeDirectories(files, directories, parts.directory, *made)
                      : directories.of(parts.directory, opened);
  if (directory == platform::noDirectory) {
    if (made == nullptr) return std::nullopt;
    (void)directories.of(parts.directory, opened);
    // A folder made for the result whose name something else took at once.
    if (errorCodeOf(opened) == ErrorCode::none)
      stopWithError(ErrorCode::accessDenied,
                    parts.directory + ": changed during the run; left as it is, nothing written");
    stopWithError(errorCodeOf(opened));
  }
  platform::FileIdentity standing;
  if (!files.identityAt(directory, parts.name, standing)) return std::nullopt;
  files.keepConsoleOut(directory, parts.name);
  if (!plan.replaceExisting)
    stopWithError(ErrorCode::accessDenied,
                  plan.resultName + ": already exists; left as it is (--force replaces it)");
  // A device node is the system's, not a result to replace (/dev/null
  // named as the result, by root).
  if (files.isDeviceAt(directory, parts.name))
    stopWithError(ErrorCode::accessDenied,
                  plan.resultName + ": a device; left as it is, nothing written");
  // A directory cannot be replaced by a file: opening it as one says so.
  platform::OpenResult probe = files.openDirectory(plan.resultName);
  if (probe.file != platform::noFile) {
    files.closeDirectory(probe.file);
    platform::FileIdentity named;
    if (files.identityAt(directory, parts.name, named) && named == standing)
      stopWithError(ErrorCode::accessDenied,
                    plan.resultName + ": a directory; left as it is, nothing written");
  }
  return standing;
}

namespace {

// A new file's result replaces no input of the run: not the input itself
// under any of its names, nor the file standard input reads, nor another
// input named on the command line, converted before it or still to come;
// nor a result the run wrote, which a second path may lead to (a folder
// linked into another). Error 5 with a line naming it.
void refuseReplacingRunFiles(platform::FileSystem& files, const FilePlan& plan,
                             const PlanInput& input,
                             const std::optional<platform::FileIdentity>& replaced,
                             const RunRecord& record) {
  if (!replaced) return;
  platform::FileIdentity streamed;
  if ((input.file().isOpen() && *replaced == input.file().file()) ||
      (plan.fromStandardInput && files.identityOf(files.standardInput(), streamed) &&
       *replaced == streamed))
    stopWithError(ErrorCode::accessDenied,
                  plan.resultName + ": the input itself; left as it is, nothing written");
  if (record.isInput(*replaced))
    stopWithError(ErrorCode::accessDenied,
                  plan.resultName + ": an input of this run; left as it is, nothing written");
  if (record.has(*replaced))
    stopWithError(
        ErrorCode::accessDenied,
        plan.resultName + ": the result of an input before in this run; not written again");
}

}  // namespace

OpenFile NewFileOutput::createWork(platform::FileSystem& files, Directories& directories,
                                   const FilePlan& plan, const PlanInput& input,
                                   const std::optional<platform::FileIdentity>& replaced,
                                   const RunRecord& record) {
  refuseReplacingRunFiles(files, plan, input, replaced, record);
  return createResult(files, directories, plan.workName);
}

NewFileOutput::NewFileOutput(platform::FileSystem& files, const FilePlan& plan, RunRecord& record)
    : files_(files),
      plan_(plan),
      directories_(files),
      made_(files, record),
      replaced_(checkNewFileTarget(files, directories_, plan, &made_)),
      input_(files, directories_, plan, record),
      work_(createWork(files, directories_, plan, input_, replaced_, record)),
      madeResult_(work_),
      sink_(work_),
      tracks_(
          makeTrackStore(true, files, directories_, plan.tempName, input_.file(), work_, sink_)) {
  record.add(work_.file());
}

void NewFileOutput::finishResult(bool sync) {
  files_.copyMode(input_.file().isOpen() ? input_.file().id() : platform::noFile, work_.id());
  putOnDisk(files_, work_, *tracks_, sync);
}

void NewFileOutput::deliver() {
  const PathParts result = splitPath(plan_.resultName);
  platform::OpenResult opened;
  const platform::DirectoryId directory = directories_.of(result.directory, opened);
  if (directory == platform::noDirectory)
    failOn("renaming", plan_.workName, opened.systemNumber != 0 ? opened.systemNumber : ENOENT);
  if (!work_.nameUnchanged()) {
    madeResult_.keep();
    stopWithError(ErrorCode::accessDenied, plan_.workName +
                                               ": changed during the run; left as it is, " +
                                               plan_.resultName + " not written");
  }
  // An input written to while it was read gives a result of two contents.
  if (input_.file().isOpen() && writtenSinceOpen(input_.file()))
    stopWithError(ErrorCode::accessDenied, plan_.inputName +
                                               ": changed during the run; left as it is, " +
                                               plan_.resultName + " not written");
  platform::FileIdentity standing;
  const bool taken = files_.identityAt(directory, result.name, standing);
  if (taken && (!replaced_ || standing != *replaced_))
    stopWithError(ErrorCode::accessDenied, plan_.resultName +
                                               ": changed during the run; left as it is, the "
                                               "result removed");
  int number = 0;
  if (taken) {
    // The file the result replaces goes in the same step, so that an
    // interrupt never leaves it under the work file's name.
    const platform::SignalHold hold;
    number =
        files_.replaceExpected(work_.directory(), work_.name(), directory, result.name, standing);
  } else {
    number = files_.renameNoReplace(work_.directory(), work_.name(), directory, result.name);
  }
  if (number == EEXIST)
    stopWithError(ErrorCode::accessDenied, plan_.resultName +
                                               ": made during the run; left as it is, the "
                                               "result removed");
  if (number == platform::FileSystem::notTheFileExpected)
    stopWithError(ErrorCode::accessDenied, plan_.resultName +
                                               ": changed during the run; left as it is, the "
                                               "result removed");
  if (number != 0)
    stopWithRuntimeError(number, "renaming " + plan_.workName + " to " + plan_.resultName);
  madeResult_.keep();
  made_.keep();
}

StandardOutputResult::StandardOutputResult(platform::FileSystem& files, const FilePlan& plan,
                                           const RunRecord& record, platform::FileTime now)
    : directories_(files),
      input_(files, directories_, plan, record),
      sink_(files),
      noFile_(files),
      tracks_(files, directories_, plan.tempName, input_.file(), noFile_),
      now_(now) {}

void StandardOutputResult::finishResult(bool) {
  tracks_.remove();
}

bool DryRun::backupFolder(platform::FileSystem& files, Directories& directories,
                          const FilePlan& plan, platform::FileIdentity& folder) {
  platform::OpenResult opened;
  const platform::DirectoryId directory =
      directories.of(splitPath(plan.backupName).directory, opened);
  return directory != platform::noDirectory && files.identityAt(directory, ".", folder);
}

std::optional<platform::FileIdentity> DryRun::checkNames(platform::FileSystem& files,
                                                         Directories& directories,
                                                         const FilePlan& plan,
                                                         const RunRecord& record) {
  platform::OpenResult opened;
  if (plan.kind == PlanKind::inPlace) {
    // A backup name that an input before in this dry run would have taken.
    if (platform::FileIdentity folder;
        backupFolder(files, directories, plan, folder) &&
        record.backupNameTaken(folder, splitPath(plan.backupName).name))
      stopWithError(ErrorCode::oldFileExists);
    for (const std::string* name : {&plan.backupName, &plan.workName}) {
      const PathParts parts = splitPath(*name);
      const platform::DirectoryId directory = directories.of(parts.directory, opened);
      if (directory == platform::noDirectory || !files.exists(directory, parts.name)) continue;
      if (name == &plan.backupName) stopWithError(ErrorCode::oldFileExists);
      stopWithError(ErrorCode::accessDenied,
                    *name + ": already exists; left as it is (hum makes it new)");
    }
  } else if (plan.kind == PlanKind::newFile) {
    return checkNewFileTarget(files, directories, plan, nullptr);
  }
  return std::nullopt;
}

DryRun::DryRun(platform::FileSystem& files, const FilePlan& plan, RunRecord& record,
               platform::FileTime now)
    : files_(files),
      record_(record),
      directories_(files),
      replaced_(checkNames(files, directories_, plan, record)),
      plan_(plan),
      input_(files, directories_, plan, record),
      tracks_(),
      now_(now) {
  refuseReplacingRunFiles(files, plan_, input_, replaced_, record);
  // An input that is replaced is recorded as the real run records it.
  if (plan_.kind == PlanKind::inPlace) record.add(input_.file().file());
}

void DryRun::deliver() {
  if (platform::FileIdentity folder;
      plan_.kind == PlanKind::inPlace && backupFolder(files_, directories_, plan_, folder))
    record_.noteBackupName(folder, splitPath(plan_.backupName).name);
}

OpenFile Replacement::openPlannedInput(platform::FileSystem& files, Directories& directories,
                                       const FilePlan& plan, const RunRecord& record) {
  const PathParts backup = splitPath(plan.backupName);
  platform::OpenResult opened;
  const platform::DirectoryId directory = directories.of(backup.directory, opened);
  if (directory != platform::noDirectory && files.exists(directory, backup.name))
    stopWithError(ErrorCode::oldFileExists);
  return openInput(files, directories, plan.inputName, record);
}

Replacement::Replacement(platform::FileSystem& files, const FilePlan& plan, RunRecord& record)
    : files_(files),
      plan_(plan),
      directories_(files),
      input_(openPlannedInput(files, directories_, plan, record)),
      work_(createResult(files, directories_, plan.workName)),
      madeResult_(work_),
      source_(input_),
      sink_(work_),
      // The result is a regular file the run made: it can be rewritten.
      tracks_(makeTrackStore(true, files, directories_, plan.tempName, input_, work_, sink_)) {
  files.copyOwnerAndMode(input_.atOpen(), input_.id(), work_.id(), work_.atOpen());
  record.add(input_.file());
  record.add(work_.file());
}

void Replacement::finishResult(bool sync) {
  putOnDisk(files_, work_, *tracks_, sync);
}

void Replacement::replace() {
  const PathParts backup = splitPath(plan_.backupName);
  const PathParts result = splitPath(plan_.resultName);
  platform::OpenResult opened;
  const platform::DirectoryId backupDirectory = directories_.of(backup.directory, opened);
  const platform::DirectoryId resultDirectory = directories_.of(result.directory, opened);
  if (backupDirectory == platform::noDirectory || resultDirectory == platform::noDirectory)
    failOn("renaming", plan_.inputName, opened.systemNumber);
  if (!input_.nameUnchanged() || writtenSinceOpen(input_))
    stopWithError(ErrorCode::accessDenied, plan_.inputName +
                                               ": changed during the run; left as it is, the "
                                               "result removed");
  if (!work_.nameUnchanged()) {
    madeResult_.keep();
    stopWithError(ErrorCode::accessDenied, plan_.workName +
                                               ": changed during the run; left as it is, " +
                                               plan_.inputName + " not replaced");
  }
  // Both renames, or neither: a signal that arrives between them takes
  // effect after the second.
  const platform::SignalHold hold;
  if (const int number =
          files_.renameNoReplace(input_.directory(), input_.name(), backupDirectory, backup.name);
      number != 0)
    stopWithRuntimeError(number, "renaming " + plan_.inputName + " to " + plan_.backupName);
  // Each rename is looked at once made: a file that took the name just
  // before it (another program's) goes back under its name.
  if (platform::FileIdentity moved;
      !files_.identityAt(backupDirectory, backup.name, moved) || moved != input_.named()) {
    const bool back = files_.renameNoReplace(backupDirectory, backup.name, input_.directory(),
                                             input_.name()) == 0;
    stopWithError(ErrorCode::accessDenied,
                  plan_.inputName + ": changed during the run; left as it is" +
                      (back ? "" : " (now " + plan_.backupName + ")") + ", the result removed");
  }
  madeResult_.keep();
  // From here the result must stay, whatever ends the run: the original
  // is under its backup name.
  work_.keepOnSignal();
  if (!work_.nameUnchanged())
    stopWithError(ErrorCode::accessDenied, plan_.workName +
                                               ": changed during the run; left as it is, the "
                                               "original is now " +
                                               plan_.backupName);
  if (const int number =
          files_.renameNoReplace(work_.directory(), work_.name(), resultDirectory, result.name);
      number != 0)
    stopWithRuntimeError(number, "renaming " + plan_.workName + " to " + plan_.resultName +
                                     " (the original is now " + plan_.backupName + ", the result " +
                                     plan_.workName + ")");
  if (platform::FileIdentity placed;
      !files_.identityAt(resultDirectory, result.name, placed) || placed != work_.named()) {
    // Both go back: the file found under the work name, then the original.
    if (files_.renameNoReplace(resultDirectory, result.name, work_.directory(), work_.name()) ==
            0 &&
        files_.renameNoReplace(backupDirectory, backup.name, input_.directory(), input_.name()) ==
            0)
      stopWithError(ErrorCode::accessDenied, plan_.workName +
                                                 ": changed during the run; left as it is, " +
                                                 plan_.inputName + " not replaced");
    stopWithError(ErrorCode::accessDenied, plan_.workName +
                                               ": changed during the run; left as it is, the "
                                               "original is now " +
                                               plan_.backupName);
  }
}

}  // namespace hum::files
