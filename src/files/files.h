// The files of a conversion: the input read, the result written and,
// where the result cannot be rewritten, the temporary file that holds its
// long tracks, each opened, checked and locked in its own way; where the
// tracks of a result wait until their length is known; and at the end the
// replacement of the input by the result.
// Every step works on the directories opened at the start and, before it
// renames or deletes a name, checks that the name still leads to the file
// the run opened. Every failure ends the run from here, with its numbered
// or run-time error; a conversion that does not get to its renames removes
// the result and the temporary file it made, so a failed run leaves
// nothing behind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
// one run under another of its names. The files converted at once by
// several jobs share one.
class RunRecord {
 public:
  bool has(const platform::FileIdentity& file) const;
  void add(const platform::FileIdentity& file);
  // The files the run's input names stand for and lead to, noted before the
  // first file is converted and not changed after (so read without the
  // lock): in a mode that leaves the inputs alone, no result replaces one.
  void noteInputs(std::vector<platform::FileIdentity> inputs);
  bool isInput(const platform::FileIdentity& file) const;
  // The backup names a dry run in place would have taken, by the identity
  // of their folder and the name in it: a later input of the same run that
  // meets one is refused as the real run, which made it, refuses it.
  void noteBackupName(const platform::FileIdentity& folder, const std::string& name);
  bool backupNameTaken(const platform::FileIdentity& folder, const std::string& name) const;
  // A folder the run made at path for a result that did not take its
  // name, which could not be removed then as something stood in it (with
  // --jobs, the result of another job, still under way): the run removes it
  // at its end, with removeLeftFolders, while it is that folder and empty.
  // parent is the identity of the folder it stands in: the removal works
  // in that folder only, so that a folder of the path that another user's
  // link stands for meanwhile leads it nowhere else.
  void leaveFolder(platform::FileSystem& files, std::string path,
                   const platform::FileIdentity& folder, const platform::FileIdentity& parent);
  void removeLeftFolders(platform::FileSystem& files);
  // From now on every folder made for a result that did not take its name
  // is left to removeLeftFolders, not removed as the result goes: for jobs
  // that run beside each other, where another one may be about to write in
  // it.
  void leaveFoldersToTheEnd() { foldersLeftToTheEnd_ = true; }
  bool foldersLeftToTheEnd() const { return foldersLeftToTheEnd_; }

 private:
  struct LeftFolder {
    std::string path;
    platform::FileIdentity folder;
    platform::FileIdentity parent;
    // Its entry in the table of what a signal removes, by its path.
    int removalTicket = -1;
  };
  std::vector<LeftFolder> leftFolders_;
  std::atomic<bool> foldersLeftToTheEnd_{false};
  mutable std::mutex mutex_;
  // 16 bytes a file: in the order of their identities up to sorted_, then
  // the ones added since, which are merged in once they are 16 or more and
  // reach the square root of the count. So a look takes a binary search
  // and a short scan: a run of 50,000 files spends milliseconds here, where
  // a search of the whole list for each file took over half a second.
  std::vector<platform::FileIdentity> files_;
  std::size_t sorted_ = 0;
  // In the order of their identities.
  std::vector<platform::FileIdentity> inputs_;
  // By folder and name, so a dry run of many files looks each up quickly.
  struct BackupName {
    platform::FileIdentity folder;
    std::string name;
    bool operator<(const BackupName& other) const;
  };
  std::set<BackupName> backupNames_;
};

// The size and modification time of an open file, for the report.
struct FileFacts {
  std::uint64_t bytes = 0;
  // 1980/00/00 00:00:00 when the platform cannot give it.
  platform::FileTime time;
};

// The directories a conversion works in, by path, each opened once.
class Directories {
 public:
  explicit Directories(platform::FileSystem& files) : files_(files) {}
  ~Directories();
  Directories(const Directories&) = delete;
  Directories& operator=(const Directories&) = delete;
  // The directory of path, opened at the first call; noDirectory, with
  // result saying why, when it cannot be opened.
  platform::DirectoryId of(const std::string& path, platform::OpenResult& result);
  // The directory at path that the run has just made as name in parent,
  // opened there (see platform::FileSystem::openDirectoryIn) and then
  // known by path.
  platform::DirectoryId madeIn(platform::DirectoryId parent, const std::string& name,
                               const std::string& path, platform::OpenResult& result);

 private:
  platform::FileSystem& files_;
  std::vector<std::pair<std::string, platform::DirectoryId>> open_;
};

// A file of the run, open until it is closed or this goes, with what was
// known of it when it was opened.
class OpenFile {
 public:
  // No file: what stands in for one that is not open.
  explicit OpenFile(platform::FileSystem& files) : files_(&files) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  // A file still open is closed, and a failure of that close is ignored:
  // only a run that is already ending leaves one open.
  ~OpenFile();

  bool isOpen() const { return id_ != platform::noFile; }
  platform::FileId id() const { return id_; }
  // The path as given, for messages.
  const std::string& path() const { return path_; }
  platform::DirectoryId directory() const { return directory_; }
  const std::string& name() const { return name_; }
  // The open file, and what stood under its name (a symbolic link itself).
  const platform::FileIdentity& file() const { return file_; }
  const platform::FileIdentity& named() const { return named_; }
  // What the file was when it was opened.
  const platform::FileStatus& atOpen() const { return atOpen_; }
  platform::FileSystem& fileSystem() const { return *files_; }
  // Whether the name still leads to what it led to when the file was
  // opened.
  bool nameUnchanged() const;
  // Closes the file; returns 0 or the failure number.
  int close();
  // From now on a signal that ends the process removes the file while its
  // name still leads to it; keepOnSignal ends that, and so does this
  // object's end.
  void removeOnSignal();
  void keepOnSignal();

 private:
  // Takes path as the file's, in the directory of it that directories
  // opens; false, with opened saying why, where that directory cannot be
  // opened.
  bool place(Directories& directories, const std::string& path, platform::OpenResult& opened);

  friend OpenFile openInput(platform::FileSystem&, Directories&, const std::string&,
                            const RunRecord&, bool);
  friend OpenFile createResult(platform::FileSystem&, Directories&, const std::string&);
  friend class TempFileStore;
  platform::FileSystem* files_;
  platform::FileId id_ = platform::noFile;
  platform::DirectoryId directory_ = platform::noDirectory;
  std::string path_;
  std::string name_;
  platform::FileIdentity file_;
  platform::FileIdentity named_;
  platform::FileStatus atOpen_;
  int removalTicket_ = -1;
};

// A result the run made, removed when this goes, while its name still
// leads to it, unless it was kept. Declared right behind the result, so
// that a failure in what is made after it (memory that runs out) removes
// it as well as a failure later on does.
class MadeResult {
 public:
  explicit MadeResult(const OpenFile& work) : work_(work) {}
  ~MadeResult();
  MadeResult(const MadeResult&) = delete;
  MadeResult& operator=(const MadeResult&) = delete;
  // Past its renames, or no longer the run's to remove.
  void keep() { kept_ = true; }

 private:
  const OpenFile& work_;
  bool kept_ = false;
};

// The input: an existing regular file, opened for reading and writing and
// locked. An open that fails stops with its numbered error (3 for a
// directory of the path that is missing, 5 for a file the platform
// refuses, and for a file this run already read or wrote under any name).
// With forWriting false it is opened for reading alone, under a lock that
// other readers share.
OpenFile openInput(platform::FileSystem& files, Directories& directories, const std::string& path,
                   const RunRecord& record, bool forWriting = true);
// The result while it is written, made new, readable and writable by its
// owner alone: error 5 with a line naming it when anything stands under
// the name, which is left as it was.
OpenFile createResult(platform::FileSystem& files, Directories& directories,
                      const std::string& path);
// A failed size query ends the run.
FileFacts factsOf(const OpenFile& file);
// The size and time the file had when it was opened.
FileFacts factsAtOpen(const OpenFile& file);
// Whether another program wrote to the file since it was opened: its size
// or its time (to the nanosecond, where kept) is not as it was then.
bool writtenSinceOpen(const OpenFile& file);

// The input as the file format reads it.
class FileSource final : public smf::ByteSource {
 public:
  explicit FileSource(const OpenFile& file) : file_(file) {}
  std::size_t readBlock(std::uint8_t* data, std::size_t size) override;

 private:
  const OpenFile& file_;
};

// A file the file format writes, from its start.
class FileSink final : public smf::ByteSink {
 public:
  explicit FileSink(const OpenFile& file) : file_(file) {}
  void writeBlock(const std::uint8_t* data, std::size_t size) override;
  // The bytes taken so far: the offset in the file of the next one.
  std::uint64_t bytesTaken() const { return taken_; }
  // From now on, each further writeBackStep bytes taken are set on their
  // way to the disk while the rest is converted, for a result that is
  // synced at its end. A result smaller than that is left to the sync.
  void writeBackAsTaken() { writeBack_ = true; }
  static constexpr std::uint64_t writeBackStep = 1u << 20u;

 private:
  const OpenFile& file_;
  std::uint64_t taken_ = 0;
  bool writeBack_ = false;
  // The bytes in front of this offset are on their way already.
  std::uint64_t onTheirWay_ = 0;
};

// The store of a result's output tracks as the files layer makes it; it
// may hold a file of its own until the result is finished.
class ResultTrackStore : public smf::TrackStore {
 public:
  // Deletes the file the store made, if any (see TempFileStore::remove).
  virtual void remove() = 0;
};

// The store of the tracks of a result that can be rewritten (a regular
// file the run made): a long track's header goes to the file with a length
// of 0, the track's bytes straight behind it as they come, and at its end
// its length over the 0 with one positioned write.
class InPlaceTrackStore final : public ResultTrackStore {
 public:
  InPlaceTrackStore(platform::FileSystem& files, const OpenFile& result, const FileSink& sink)
      : files_(files), result_(result), sink_(sink) {}
  void remove() override {}

 protected:
  void startLongTrack(smf::OutputBuffer& result) override;
  void keepBlock(smf::OutputBuffer& result, const std::uint8_t* data, std::size_t size) override;
  void endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail, std::size_t size) override;

 private:
  platform::FileSystem& files_;
  const OpenFile& result_;
  const FileSink& sink_;
  // Where the track's header stands in the result, and the bytes behind it.
  std::uint64_t headerOffset_ = 0;
  std::uint64_t lengthBytes_ = 0;
};

// The store of the tracks of a result that cannot be rewritten (a pipe):
// a long track waits in the temporary file until its length is known. The
// file is opened at the first long track, created if missing (readable and
// writable by its owner alone), checked once and held open and locked for
// every later track of the file, so no second run can take it in between;
// each long track writes over the one before from its start and is cut at
// its end. A run whose tracks are all held in memory whole never opens it.
// A temporary file that cannot be opened or rewound, or that is the input
// or the result under another name, stops with error 14; one that cannot
// be read back, with error 13.
class TempFileStore final : public ResultTrackStore {
 public:
  TempFileStore(platform::FileSystem& files, Directories& directories, std::string path,
                const OpenFile& input, const OpenFile& result)
      : files_(files),
        directories_(directories),
        path_(std::move(path)),
        input_(input),
        result_(result),
        temp_(files) {}
  // A temporary file that was not deleted is deleted now, while its name
  // still leads to it.
  ~TempFileStore() override;
  TempFileStore(const TempFileStore&) = delete;
  TempFileStore& operator=(const TempFileStore&) = delete;

  // Deletes the temporary file, if one was made, while it is still locked
  // and only while its name still leads to it (error 5 with a line naming
  // it otherwise), and closes it.
  void remove() override;

 protected:
  void startLongTrack(smf::OutputBuffer& result) override;
  void keepBlock(smf::OutputBuffer& result, const std::uint8_t* data, std::size_t size) override;
  void endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail, std::size_t size) override;

 private:
  platform::FileSystem& files_;
  Directories& directories_;
  std::string path_;
  const OpenFile& input_;
  const OpenFile& result_;
  OpenFile temp_;
  std::array<std::uint8_t, smf::blockSize> copyBuffer_;
};

// The store of the output tracks of result, which sink writes: in place
// where the result can be rewritten, through the temporary file at
// tempPath where it cannot. Either way a track held in memory whole (up to
// smf::heldTrackBytes) goes straight to the result behind its header.
std::unique_ptr<ResultTrackStore> makeTrackStore(bool resultRewritable, platform::FileSystem& files,
                                                 Directories& directories,
                                                 const std::string& tempPath, const OpenFile& input,
                                                 const OpenFile& result, const FileSink& sink);
// One plan carried out: where its conversion reads, where it writes its
// tracks and its result, and what becomes of the result at the end. There
// is one class for each kind of plan; the shell picks it once per file.
class PlanRun {
 public:
  virtual ~PlanRun() = default;
  virtual smf::ByteSource& source() = 0;
  virtual smf::ByteSink& result() = 0;
  virtual smf::TrackStore& tracks() = 0;
  virtual FileFacts inputFacts() const = 0;
  virtual FileFacts resultFacts() const = 0;
  // The result will be synced when it is finished: what is written of it
  // may go to the disk meanwhile. Called before the conversion.
  virtual void syncComing() {}
  // Puts the whole result where it goes, each step checked, before it
  // takes its name; sync false leaves the sync to the disk out.
  virtual void finishResult(bool sync) = 0;
  // Gives the result its name.
  virtual void deliver() = 0;
};

// Standard input as the file format reads it, once from front to back.
class StandardInputSource final : public smf::ByteSource {
 public:
  explicit StandardInputSource(platform::FileSystem& files) : files_(files) {}
  std::size_t readBlock(std::uint8_t* data, std::size_t size) override;
  std::uint64_t bytes() const { return bytes_; }

 private:
  platform::FileSystem& files_;
  std::uint64_t bytes_ = 0;
};

// Standard output as the sink of a result.
class StandardOutputSink final : public smf::ByteSink {
 public:
  explicit StandardOutputSink(platform::FileSystem& files) : files_(files) {}
  void writeBlock(const std::uint8_t* data, std::size_t size) override;
  bool showsBytesAsTaken() const override { return true; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  platform::FileSystem& files_;
  std::uint64_t bytes_ = 0;
};

// A sink that only counts what it is given: the result of a dry run.
class DiscardSink final : public smf::ByteSink {
 public:
  void writeBlock(const std::uint8_t*, std::size_t size) override { bytes += size; }
  std::uint64_t bytes = 0;
};

// The tracks of a dry run: counted, never kept; each track's header goes
// to the result as it would, and its length is added to what the result
// counts.
class CountingTrackStore final : public smf::TrackStore {
 protected:
  void startLongTrack(smf::OutputBuffer& result) override;
  void keepBlock(smf::OutputBuffer& result, const std::uint8_t* data, std::size_t size) override;
  void endLongTrack(smf::OutputBuffer& result, const std::uint8_t* tail, std::size_t size) override;

 private:
  std::uint64_t bytes_ = 0;
};

// The input of a plan: the file it names, opened with openInput (for
// reading alone unless it is replaced), or standard input.
class PlanInput {
 public:
  PlanInput(platform::FileSystem& files, Directories& directories, const FilePlan& plan,
            const RunRecord& record);
  PlanInput(const PlanInput&) = delete;
  PlanInput& operator=(const PlanInput&) = delete;

  smf::ByteSource& source();
  // Not open for standard input.
  const OpenFile& file() const { return file_; }
  // For standard input the bytes read so far.
  FileFacts facts() const;

 private:
  OpenFile file_;
  FileSource fileSource_;
  StandardInputSource streamSource_;
  bool stream_;
};

// Room for one more entry at the end of list, had before the entry is
// made so that memory that runs out then leaves nothing unnoted; the room
// grows by doubling, so a long list is not moved at every entry.
template <class T>
void makeRoomForOneMore(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.size() < 8 ? 8 : 2 * list.size());
}

// The directories a run made for a result, removed again (while empty)
// when it goes, unless the result got its name; one that is not empty then
// is left to the run's record, which tries again at the run's end.
class MadeDirectories {
 public:
  MadeDirectories(platform::FileSystem& files, RunRecord& record)
      : files_(files), record_(record) {}
  ~MadeDirectories();
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;

  // Notes a directory just made at path, name in parent, to be removed
  // again, and removed by a signal that ends the run meanwhile.
  // Without allocating, once makeRoom has made room for one more.
  void add(platform::DirectoryId parent, std::string name, std::string path);
  void makeRoom() { makeRoomForOneMore(made_); }
  void keep();

 private:
  struct Made {
    platform::DirectoryId parent;
    std::string name;
    std::string path;
    std::optional<platform::FileIdentity> identity;
    int removalTicket;
  };
  platform::FileSystem& files_;
  RunRecord& record_;
  std::vector<Made> made_;
};

// What stands under the result name of a new file when the run starts.
// Missing directories of the name are made and noted in made (with made
// null, for a dry run, none is). Anything there is error 5 with a line
// naming it, unless the plan may replace it; a directory there always is.
// Returns what stands there, to be checked again before it is replaced.
std::optional<platform::FileIdentity> checkNewFileTarget(platform::FileSystem& files,
                                                         Directories& directories,
                                                         const FilePlan& plan,
                                                         MadeDirectories* made);

// One input converted to a new file: the input is not touched. The result
// is written under the plan's work name, a name of the run's own next to
// the result's, made new (readable and writable by its owner alone), and
// renamed to the result name at the end, replacing nothing unless the
// plan says so. Folders of the result name that are missing are made, and
// removed again when the result does not get its name. At the end it takes the input's permission
// bits (without the set-ID and sticky bits), or those the umask leaves of 0666 for a result of
// standard input; its owner is the run's user.
class NewFileOutput final : public PlanRun {
 public:
  // Error 5 with a line naming it when the result name is taken and may
  // not be replaced, or when what it names is the input itself, another
  // input of the run or a result the run wrote (under another path); then
  // the input, then the work file.
  NewFileOutput(platform::FileSystem& files, const FilePlan& plan, RunRecord& record);
  // A result that did not get its name is removed, while its name still
  // leads to it; the temporary file goes with its store.
  NewFileOutput(const NewFileOutput&) = delete;
  NewFileOutput& operator=(const NewFileOutput&) = delete;

  smf::ByteSource& source() override { return input_.source(); }
  smf::ByteSink& result() override { return sink_; }
  smf::TrackStore& tracks() override { return *tracks_; }
  FileFacts inputFacts() const override { return input_.facts(); }
  FileFacts resultFacts() const override { return factsOf(work_); }
  void syncComing() override { sink_.writeBackAsTaken(); }
  void finishResult(bool sync) override;
  // Checks that the work name still leads to the result and the result
  // name to what stood there at the start, then renames; a name that
  // changed stops the run with error 5 and a line naming it.
  void deliver() override;

 private:
  static OpenFile createWork(platform::FileSystem& files, Directories& directories,
                             const FilePlan& plan, const PlanInput& input,
                             const std::optional<platform::FileIdentity>& replaced,
                             const RunRecord& record);

  platform::FileSystem& files_;
  const FilePlan& plan_;
  Directories directories_;
  MadeDirectories made_;
  std::optional<platform::FileIdentity> replaced_;
  PlanInput input_;
  OpenFile work_;
  MadeResult madeResult_;
  FileSink sink_;
  std::unique_ptr<ResultTrackStore> tracks_;
};

// One input converted to standard output, as it is written: a run that
// fails on the way has written part of a result there, and says so by its
// exit status. The tracks go through the plan's temporary file.
class StandardOutputResult final : public PlanRun {
 public:
  // now: the time the report shows for the result.
  StandardOutputResult(platform::FileSystem& files, const FilePlan& plan, const RunRecord& record,
                       platform::FileTime now);

  smf::ByteSource& source() override { return input_.source(); }
  smf::ByteSink& result() override { return sink_; }
  smf::TrackStore& tracks() override { return tracks_; }
  FileFacts inputFacts() const override { return input_.facts(); }
  FileFacts resultFacts() const override { return {sink_.bytes(), now_}; }
  // The temporary file is deleted; a stream is not synced.
  void finishResult(bool sync) override;
  void deliver() override {}

 private:
  Directories directories_;
  PlanInput input_;
  StandardOutputSink sink_;
  OpenFile noFile_;
  TempFileStore tracks_;
  platform::FileTime now_;
};

// A plan of any kind carried out to nowhere: the checks its kind makes
// before it writes (error 21 for a backup name taken, error 5 for a result
// name taken), the input opened as it would be, the whole conversion, and
// nothing written, made or renamed.
class DryRun final : public PlanRun {
 public:
  DryRun(platform::FileSystem& files, const FilePlan& plan, RunRecord& record,
         platform::FileTime now);

  smf::ByteSource& source() override { return input_.source(); }
  smf::ByteSink& result() override { return sink_; }
  smf::TrackStore& tracks() override { return tracks_; }
  FileFacts inputFacts() const override { return input_.facts(); }
  FileFacts resultFacts() const override { return {sink_.bytes, now_}; }
  void finishResult(bool) override {}
  // Where the real run would rename the input, its backup name is noted as
  // taken for the rest of the run.
  void deliver() override;

 private:
  // What stands under the result name of a new file, which the plan may
  // replace.
  static std::optional<platform::FileIdentity> checkNames(platform::FileSystem& files,
                                                          Directories& directories,
                                                          const FilePlan& plan,
                                                          const RunRecord& record);
  // The identity of the folder of the plan's backup name; false where it
  // cannot be known.
  static bool backupFolder(platform::FileSystem& files, Directories& directories,
                           const FilePlan& plan, platform::FileIdentity& folder);

  platform::FileSystem& files_;
  RunRecord& record_;
  Directories directories_;
  std::optional<platform::FileIdentity> replaced_;
  const FilePlan& plan_;
  PlanInput input_;
  DiscardSink sink_;
  CountingTrackStore tracks_;
  platform::FileTime now_;
};

// One file converted in place, carried out step by step from its plan.
class Replacement final : public PlanRun {
 public:
  // Opens what the plan needs, in this order: error 21 when anything
  // stands under the backup name; the input; the result, made new.
  Replacement(platform::FileSystem& files, const FilePlan& plan, RunRecord& record);
  // A conversion that did not get to its renames removes the result it
  // made, while its name still leads to it; the temporary file goes with
  // its store.
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  smf::ByteSource& source() override { return source_; }
  smf::ByteSink& result() override { return sink_; }
  smf::TrackStore& tracks() override { return *tracks_; }
  // As it was read: replace() stops the run where it changed since.
  FileFacts inputFacts() const override { return factsAtOpen(input_); }
  FileFacts resultFacts() const override { return factsOf(work_); }
  void syncComing() override { sink_.writeBackAsTaken(); }

  // Puts the whole result on the disk before it may take the input's
  // place: synced (unless sync is false) and closed, each checked; the
  // temporary file is deleted. A failure ends the run with the input still
  // under its own name.
  void finishResult(bool sync) override;
  void deliver() override { replace(); }
  // Moves the input to the plan's backup name, then gives the result the
  // plan's result name, with the signals that end a process held between
  // them, so both happen or neither. Each name is first checked to lead to
  // the file this run opened or made, and the input to have kept its size
  // and time; a name or input that changed stops the run with error 5 and
  // a line naming it, and nothing more is renamed.
  // Neither rename replaces a file; a failed rename ends the run through
  // the run-time error report, which names where the files are.
  void replace();

 private:
  // Error 21 before anything is opened, then the input.
  static OpenFile openPlannedInput(platform::FileSystem& files, Directories& directories,
                                   const FilePlan& plan, const RunRecord& record);

  platform::FileSystem& files_;
  const FilePlan& plan_;
  Directories directories_;
  OpenFile input_;
  OpenFile work_;
  MadeResult madeResult_;
  FileSource source_;
  FileSink sink_;
  std::unique_ptr<ResultTrackStore> tracks_;
};

}  // namespace hum::files
