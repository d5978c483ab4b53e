// The thin layer between hum and the operating system. Everything above it
// speaks in file ids and failure numbers, so tests can put a fake disk,
// console or clock in place of the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hum::platform {

// A file opened through a FileSystem; -1 is no file.
using FileId = int;
inline constexpr FileId noFile = -1;

// count: bytes moved; failure: 0 or the operating system's error number.
struct IoResult {
  std::size_t count = 0;
  int failure = 0;
};

struct SizeResult {
  std::uint64_t bytes = 0;
  int failure = 0;
};

// A local modification time, broken down.
struct FileTime {
  int year = 1980;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Within the second, where the file system keeps it: not shown, but a
  // file rewritten within the second it was last written is told apart.
  int nanosecond = 0;
};

// Which file a name or an open file leads to: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a file was when it was opened: its identity, size and local
// modification time (timeKnown false where the system cannot give it),
// owner, group and permission bits. An open takes it with the look it
// makes anyway, so the layers above need not ask again.
struct FileStatus {
  FileIdentity identity;
  std::uint64_t bytes = 0;
  FileTime time;
  bool timeKnown = false;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};

// What an open gave: the file, or what stopped it. The platform speaks in
// the system's own numbers; what they mean to hum is for the layers above.
struct OpenResult {
  FileId file = noFile;
  // 0, or the operating system's error number of the failure.
  int systemNumber = 0;
  // With ENOENT: a directory of the path is missing too, not just the file.
  bool directoryMissing = false;
  // The platform itself turned the file down (not a regular file, in use
  // by another process, a link, another user's file, the console's file);
  // systemNumber says what it found.
  bool refused = false;
  // Of the file opened.
  FileStatus status{};
};

// A directory opened for the names in it; -1 is none.
using DirectoryId = int;
inline constexpr DirectoryId noDirectory = -1;
// The process's working directory, for a name that is a path from it.
inline constexpr DirectoryId workingDirectory = -100;

// Names below are names within a directory opened with openDirectory:
// a run works on the directories it opened at its start, so a directory of
// the path that is renamed or replaced while it runs cannot make it act on
// files it never saw.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a directory (through symbolic links) for the names in it; its
  // entries are neither read nor changed by this. "." is the current one.
  // The result's file is the DirectoryId.
  virtual OpenResult openDirectory(const std::string& path) = 0;
  // The directory name in parent, itself and not where a symbolic link
  // under that name leads, for one the run has just made there (path is
  // where it stands): a link put under its name meanwhile is refused.
  // Where the system cannot say, as openDirectory(path).
  virtual OpenResult openDirectoryIn(DirectoryId /*parent*/, const std::string& /*name*/,
                                     const std::string& path) {
    return openDirectory(path);
  }
  virtual void closeDirectory(DirectoryId directory) = 0;

  // Opens an existing regular file (through symbolic links) for reading
  // and writing, and takes an exclusive lock on it that lasts until the
  // file is closed. What the name leads to is looked at without opening it
  // for use, so a FIFO, device, socket or directory is refused without
  // ever being opened, and so is a file that another process holds locked
  // or that standard output or error writes to; such a stream is put on
  // /dev/null as the file is refused, so that not even the line that
  // reports the refusal reaches the file. A file that may not be written,
  // or that another program holds a lease on, fails with the system's
  // number.
  virtual OpenResult openExisting(DirectoryId directory, const std::string& name) = 0;
  // The same for reading only, with a lock that other readers share: a
  // file another process holds the exclusive lock of (a conversion in
  // place) is refused, and while it is open no conversion in place can
  // take it.
  virtual OpenResult openForReading(DirectoryId directory, const std::string& name) = 0;
  // When standard output or error writes to the regular file under name
  // (through links), that stream is put on /dev/null, so that no line of
  // the run reaches a file it leaves as it was or replaces.
  virtual void keepConsoleOut(DirectoryId directory, const std::string& name) = 0;
  // The regular files standard output and error write to, which a name of
  // the run may lead to: none, one or two.
  virtual std::vector<FileIdentity> consoleFiles() = 0;
  // Creates name as a new regular file, readable and writable by its owner
  // alone whatever the umask, locked; fails with EEXIST when anything at
  // all stands under the name, which is then left as it was.
  virtual OpenResult createNew(DirectoryId directory, const std::string& name) = 0;
  // Opens name for reading and writing, creating it (readable and writable
  // by its owner alone whatever the umask) when missing, never through a
  // symbolic link, and takes an exclusive lock that lasts until the file is
  // closed. Refused, and left as it was, when another process holds the
  // lock, and for anything but a regular file of the effective user with
  // no other name (hard link) that standard output or error does not write
  // to (that stream is put on /dev/null, as with openExisting). The file
  // keeps its bytes: the caller cuts it.
  virtual OpenResult openLocked(DirectoryId directory, const std::string& name) = 0;

  // Reads up to size bytes; a count of 0 with no failure is the end of file.
  virtual IoResult read(FileId file, std::uint8_t* data, std::size_t size) = 0;
  // Writes all size bytes, continuing short writes; returns 0 or the number
  // of the failure that stopped it.
  virtual int writeAll(FileId file, const std::uint8_t* data, std::size_t size) = 0;
  // Writes all size bytes at offset, over what stands there, continuing
  // short writes; the file's position does not move. Returns 0 or the
  // number of the failure that stopped it.
  virtual int writeAt(FileId file, std::uint64_t offset, const std::uint8_t* data,
                      std::size_t size) = 0;
  // Ends the file at its current position: whatever lies beyond is dropped.
  virtual int cutAtPosition(FileId file) = 0;
  // Moves the file's position to the start.
  virtual int rewind(FileId file) = 0;
  virtual SizeResult size(FileId file) = 0;
  // Returns false when the time cannot be had.
  virtual bool modificationTime(FileId file, FileTime& time) = 0;
  // size and modificationTime at once (timeKnown false where the time
  // cannot be had), with one look at the file where the system allows.
  virtual SizeResult sizeAndTime(FileId file, FileTime& time, bool& timeKnown) {
    const SizeResult size = this->size(file);
    timeKnown = size.failure == 0 && modificationTime(file, time);
    return size;
  }
  // Gives the file to, which was made as made says, the owner, group and
  // permission bits of the open file fromFile, which was as from says, and
  // then its extended attributes (an access control list among them, which
  // the permission bits alone would widen or narrow), where the process
  // may; set-user-ID, set-group-ID and sticky bits are not given. Best
  // effort.
  virtual void copyOwnerAndMode(const FileStatus& from, FileId fromFile, FileId to,
                                const FileStatus& made) = 0;
  // Gives the file the permission bits of another open file, without the
  // set-user-ID, set-group-ID and sticky bits, or, with from noFile, those
  // the umask leaves of 0666; the owner stays. Best effort.
  virtual void copyMode(FileId from, FileId to) = 0;
  // Waits until the file's bytes are on the storage device; 0 or the
  // failure number (a write-back that failed shows here).
  virtual int sync(FileId file) = 0;
  // Sets the file's bytes from offset on, length of them, on their way to
  // the storage device without waiting for them, so that a later sync has
  // less left to wait for. A hint: what fails shows at the sync.
  virtual void startWriteBack(FileId /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
  }
  virtual int close(FileId file) = 0;
  // False when the system cannot say.
  virtual bool identityOf(FileId file, FileIdentity& identity) = 0;
  // What stands under the name itself (a symbolic link is not followed);
  // false when nothing does.
  virtual bool identityAt(DirectoryId directory, const std::string& name,
                          FileIdentity& identity) = 0;
  // What the name leads to, a symbolic link followed; false when nothing
  // does.
  virtual bool identityThrough(DirectoryId directory, const std::string& name,
                               FileIdentity& identity) = 0;
  // Whether what stands under the name itself is a device (a character or
  // block special file); false when nothing does.
  virtual bool isDeviceAt(DirectoryId directory, const std::string& name) = 0;

  // Renames from to to; fails with EEXIST when to exists. Never replaces.
  virtual int renameNoReplace(DirectoryId fromDirectory, const std::string& from,
                              DirectoryId toDirectory, const std::string& to) = 0;
  // Renames from to to, replacing what stands under to (never a
  // directory).
  virtual int renameReplacing(DirectoryId fromDirectory, const std::string& from,
                              DirectoryId toDirectory, const std::string& to) = 0;
  // Renames from to to, replacing what stands under to only while that is
  // still expected: where the file system can exchange two names, in one
  // step with the look (the names are exchanged, what came to from is
  // looked at, then removed, or the names are exchanged back), so that
  // another program that puts a file there at the same moment never loses
  // it; elsewhere a look, then the rename. notTheFileExpected, with both
  // names as they were, where to is something else or nothing.
  virtual int replaceExpected(DirectoryId fromDirectory, const std::string& from,
                              DirectoryId toDirectory, const std::string& to,
                              const FileIdentity& expected) {
    FileIdentity standing;
    if (!identityAt(toDirectory, to, standing) || standing != expected) return notTheFileExpected;
    return renameReplacing(fromDirectory, from, toDirectory, to);
  }
  static constexpr int notTheFileExpected = -1;
  // Makes the directory name, with the permission bits the umask leaves of
  // 0777; 0 or the failure number (EEXIST when anything stands there).
  virtual int makeDirectory(DirectoryId directory, const std::string& name) = 0;
  // Removes the directory name while it is empty; 0 or the failure number
  // (ENOTEMPTY when anything stands in it, which is then left as it was).
  virtual int removeDirectory(DirectoryId directory, const std::string& name) = 0;
  virtual int remove(DirectoryId directory, const std::string& name) = 0;
  // True when anything at all stands under the name: a file, a directory,
  // or a symbolic link, dangling or not.
  virtual bool exists(DirectoryId directory, const std::string& name) = 0;
  // How many files the process may have open at once; 0 where the system
  // sets no limit.
  virtual std::uint64_t openFileLimit() { return 0; }

  // From now until released, a signal that ends the process (INT, TERM,
  // HUP, QUIT) first removes name from directory, while the name still
  // leads to identity, so that an interrupted run leaves behind nothing
  // it made. Returns a ticket for releaseOnSignal, or -1 when none is left
  // (the file then stays after such a signal, as it would anyway).
  virtual int removeOnSignal(DirectoryId directory, const std::string& name,
                             const FileIdentity& identity) = 0;
  // As removeOnSignal, for a directory the run made: it is removed after
  // the files, and only while it is empty.
  virtual int removeDirectoryOnSignal(DirectoryId /*directory*/, const std::string& /*name*/,
                                      const FileIdentity& /*identity*/) {
    return -1;
  }
  // As removeDirectoryOnSignal, for a directory left to the end of the run
  // (RunRecord::leaveFolder): such directories take places of their own,
  // so that however many a run leaves, every file it makes later is still
  // noted.
  virtual int removeLeftDirectoryOnSignal(DirectoryId directory, const std::string& name,
                                          const FileIdentity& identity) {
    return removeDirectoryOnSignal(directory, name, identity);
  }
  virtual void releaseOnSignal(int ticket) = 0;

  // Standard input and output as files of the run, for a result or an
  // input that is a stream: read, writeAll and identityOf work on them,
  // nothing else is asked of them, and they are never closed.
  virtual FileId standardInput() = 0;
  // Whether standard input reads a regular file that standard output or
  // error writes to (hum --output=- - <a.mid >>a.mid); that stream is then
  // put on /dev/null, as by keepConsoleOut.
  virtual bool keepConsoleOutOfStandardInput() = 0;
  virtual FileId standardOutput() = 0;
};

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Writes all bytes; returns 0 or the failure number.
  virtual int write(const char* data, std::size_t size) = 0;
  // True when a person is watching (a terminal), so lines go out at once.
  virtual bool interactive() = 0;
  // True when the locale's character set (from LC_ALL, LC_CTYPE or LANG) is
  // UTF-8, the encoding a terminal of that locale shows.
  virtual bool localeIsUtf8() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t microsecondsSinceEpoch() = 0;
  virtual std::uint32_t processId() = 0;
  // The local time now, for a result that has no file of its own to
  // show the time of; 1980/00/00 00:00:00 where it cannot be had.
  virtual FileTime localTime() { return FileTime{}; }
};

// The variables of the process's environment that hum reads.
class Environment {
 public:
  virtual ~Environment() = default;
  // Whether the variable is set, to any value (an empty one too).
  virtual bool has(const std::string& name) = 0;
  // The variable's value; empty when it is not set.
  virtual std::string value(const std::string& name) = 0;
};

// Keeps the signals that end a process (INT, TERM, HUP, QUIT, PIPE) from
// the calling thread while it lives: a thread that must never take them
// (a worker of the run) holds one for its whole life. Blocks nest; only
// the outermost one on a thread changes its mask.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  // The signal mask in force before, as the system keeps it.
  alignas(8) unsigned char saved_[128];
  bool held_ = false;
};

// Holds the signals that end a process while it lives, on whichever thread
// it is made: one that arrives meanwhile takes effect when it goes, and
// one that arrived before it is made lets it wait until the process ends.
// For steps that must happen together or not at all. Nothing it holds may
// wait for another thread.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  SignalBlock block_;
};

// A reader of standard output that has gone away (a pipe into head) makes
// a write fail with EPIPE, and a write past the file size limit (ulimit -f)
// with EFBIG, which the run reports, removing what it made, instead of the
// process ending on the spot.
void ignoreWriteSignals();

// From now on a run that ends without unwinding (std::terminate: memory
// that ran out where no error could be reported, in a job's thread or in
// the handling of another failure) first removes what a signal would
// remove, waiting for the rename pairs under way; memory that ran out
// then ends it with "Runtime error 012 at allocating memory." on standard
// error and exit status 12, anything else as std::terminate would.
void removeMadeFilesOnTerminate();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file a run opens can take the number of standard input, output
// or error. Returns 0, or the failure number when one cannot be opened.
int openClosedStandardDescriptors();

// The real platform.
FileSystem& posixFileSystem();
ConsoleSink& standardOutput();
// Standard error as a console, for a run whose result goes to standard
// output.
ConsoleSink& standardError();
Clock& systemClock();
Environment& processEnvironment();

}  // namespace hum::platform
