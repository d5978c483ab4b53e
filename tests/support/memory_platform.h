// An in-memory platform for tests and the fuzzer: files are byte vectors in
// a map, the console is a string, the clock is fixed. Failures can be
// injected per operation so that tests see what a full disk, a refused
// rename or an unreadable file does to a run.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace hum::testing {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  struct File {
    std::vector<std::uint8_t> bytes;
    bool writable = true;
    bool locked = false;
    platform::FileTime time{1998, 3, 8, 9, 5, 0, 0};
    // 0: not given yet; a file gets its number the first time it is asked.
    std::uint64_t inode = 0;
  };

  // Files by name. A name may be removed or renamed while a handle is open:
  // the handle keeps its file, as on POSIX.
  std::map<std::string, std::shared_ptr<File>> files;
  std::set<std::string> directories;

  // Injected failures: the platform number an operation fails with.
  int failOpenExisting = 0;
  // A locked open that would create the file.
  int failCreate = 0;
  int failOpenLocked = 0;
  // Only the locked open of this name fails (with failOpenLocked).
  std::string failOpenLockedOf;
  int failRead = 0;
  // Reads fail once this many bytes have been read (from any file).
  std::uint64_t failReadAfterBytes = UINT64_MAX;
  int failWrite = 0;
  // Writes fail once this many bytes have been written in all.
  std::uint64_t writeCapacity = UINT64_MAX;
  // Positioned writes only.
  int failWriteAt = 0;
  int failRename = 0;
  // Only the rename whose target is this name fails (with failRename).
  std::string failRenameTo;
  int failClose = 0;
  int failSync = 0;
  // Rewinds that succeed before every later one fails with EIO; -1: all.
  int rewindsLeft = -1;
  int failOpenDirectory = 0;
  int failRemove = 0;
  int failSize = 0;
  bool failTime = false;
  // Thrown when the result takes the input's owner and mode, as memory
  // that runs out there would be.
  bool outOfMemoryAtOwner = false;

  std::uint64_t syncs = 0;
  // The byte ranges set on their way to the disk, as offset and length.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writeBacks;
  std::uint64_t positionedWrites = 0;
  // The writes at the files' positions (writeAll), each however long.
  std::uint64_t writes = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
  std::vector<std::string> renames;

  void put(const std::string& name, std::vector<std::uint8_t> bytes, bool writable = true) {
    auto file = std::make_shared<File>();
    file->bytes = std::move(bytes);
    file->writable = writable;
    files[name] = file;
  }
  bool has(const std::string& name) const {
    return files.count(name) != 0 || directories.count(name) != 0;
  }
  const std::vector<std::uint8_t>& bytes(const std::string& name) const {
    return files.at(name)->bytes;
  }

  // Directories are path prefixes: "." is the top, any other path one of
  // the directories put there (or any path at all while none was).
  platform::OpenResult openDirectory(const std::string& path) override {
    if (failOpenDirectory != 0) return failed(failOpenDirectory);
    if (files.count(path) != 0) return {platform::noFile, ENOENT, true, false};
    const platform::DirectoryId id = static_cast<platform::DirectoryId>(directoryPaths_.size());
    directoryPaths_.push_back(path == "." ? "" : path + "/");
    return {id, 0, false, false};
  }
  void closeDirectory(platform::DirectoryId) override {}
  // The full name of name within directory.
  std::string pathOf(platform::DirectoryId directory, const std::string& name) const {
    if (directory == platform::workingDirectory) return name;
    return directoryPaths_.at(static_cast<std::size_t>(directory)) + name;
  }

  platform::OpenResult openExisting(platform::DirectoryId directory,
                                    const std::string& name) override {
    if (failOpenExisting != 0) return failed(failOpenExisting);
    const std::string path = pathOf(directory, name);
    auto found = files.find(path);
    if (found == files.end()) return failed(directories.count(path) ? EISDIR : ENOENT);
    if (!found->second->writable) return failed(EACCES);
    return openAndLock(found->second);
  }
  platform::OpenResult openForReading(platform::DirectoryId directory,
                                      const std::string& name) override {
    if (failOpenExisting != 0) return failed(failOpenExisting);
    const std::string path = pathOf(directory, name);
    auto found = files.find(path);
    if (found == files.end()) return failed(directories.count(path) ? EISDIR : ENOENT);
    return openAndLock(found->second);
  }
  void keepConsoleOut(platform::DirectoryId, const std::string&) override {}
  platform::OpenResult createNew(platform::DirectoryId directory,
                                 const std::string& name) override {
    const std::string path = pathOf(directory, name);
    if (failOpenLocked != 0 && (failOpenLockedOf.empty() || failOpenLockedOf == path))
      return failed(failOpenLocked);
    if (has(path)) return failed(EEXIST);
    if (failCreate != 0) return failed(failCreate);
    auto& file = files[path];
    file = std::make_shared<File>();
    file->inode = nextInode_++;
    return openAndLock(file);
  }
  platform::OpenResult openLocked(platform::DirectoryId directory,
                                  const std::string& name) override {
    const std::string path = pathOf(directory, name);
    if (failOpenLocked != 0 && (failOpenLockedOf.empty() || failOpenLockedOf == path))
      return failed(failOpenLocked);
    if (directories.count(path)) return failed(EISDIR);
    if (failCreate != 0 && files.count(path) == 0) return failed(failCreate);
    auto& file = files[path];
    if (!file) {
      file = std::make_shared<File>();
      file->inode = nextInode_++;
    }
    if (!file->writable) return failed(EACCES);
    return openAndLock(file);
  }
  platform::IoResult read(platform::FileId id, std::uint8_t* data, std::size_t size) override {
    if (failRead != 0) return {0, failRead};
    Handle& handle = handles_.at(id);
    if (bytesRead >= failReadAfterBytes) return {0, EIO};
    const auto& bytes = handle.file->bytes;
    std::size_t count = handle.position < bytes.size() ? bytes.size() - handle.position : 0;
    if (count > size) count = size;
    if (bytesRead + count > failReadAfterBytes)
      count = static_cast<std::size_t>(failReadAfterBytes - bytesRead);
    if (count > 0) std::memcpy(data, bytes.data() + handle.position, count);
    handle.position += count;
    bytesRead += count;
    return {count, 0};
  }
  int writeAll(platform::FileId id, const std::uint8_t* data, std::size_t size) override {
    if (failWrite != 0) return failWrite;
    ++writes;
    Handle& handle = handles_.at(id);
    std::size_t count = size;
    bool full = false;
    if (bytesWritten + count > writeCapacity) {
      count = static_cast<std::size_t>(writeCapacity - bytesWritten);
      full = true;
    }
    auto& bytes = handle.file->bytes;
    if (bytes.size() < handle.position + count) bytes.resize(handle.position + count);
    if (count > 0) std::memcpy(bytes.data() + handle.position, data, count);
    handle.position += count;
    bytesWritten += count;
    return full ? ENOSPC : 0;
  }
  // Bytes written again over bytes already there take no new room, so a
  // positioned write is not held to writeCapacity.
  int writeAt(platform::FileId id, std::uint64_t offset, const std::uint8_t* data,
              std::size_t size) override {
    if (failWriteAt != 0) return failWriteAt;
    auto& bytes = handles_.at(id).file->bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + size) bytes.resize(at + size);
    if (size > 0) std::memcpy(bytes.data() + at, data, size);
    ++positionedWrites;
    return 0;
  }
  int cutAtPosition(platform::FileId id) override {
    Handle& handle = handles_.at(id);
    if (handle.file->bytes.size() > handle.position) handle.file->bytes.resize(handle.position);
    return 0;
  }
  int rewind(platform::FileId id) override {
    if (rewindsLeft == 0) return EIO;
    if (rewindsLeft > 0) --rewindsLeft;
    handles_.at(id).position = 0;
    return 0;
  }
  platform::SizeResult size(platform::FileId id) override {
    if (failSize != 0) return {0, failSize};
    return {handles_.at(id).file->bytes.size(), 0};
  }
  bool modificationTime(platform::FileId id, platform::FileTime& time) override {
    if (failTime) return false;
    time = handles_.at(id).file->time;
    return true;
  }
  void copyOwnerAndMode(const platform::FileStatus&, platform::FileId, platform::FileId,
                        const platform::FileStatus&) override {
    if (outOfMemoryAtOwner) throw std::bad_alloc();
  }
  void copyMode(platform::FileId, platform::FileId) override {}
  void startWriteBack(platform::FileId, std::uint64_t offset, std::uint64_t length) override {
    writeBacks.emplace_back(offset, length);
  }
  int sync(platform::FileId id) override {
    if (handles_.count(id) == 0) return EBADF;
    ++syncs;
    return failSync;
  }
  bool identityOf(platform::FileId id, platform::FileIdentity& identity) override {
    const auto handle = handles_.find(id);
    if (handle == handles_.end()) return false;
    identity = {1, inodeOf(*handle->second.file)};
    return true;
  }
  bool identityAt(platform::DirectoryId directory, const std::string& name,
                  platform::FileIdentity& identity) override {
    const std::string path = pathOf(directory, name);
    const auto found = files.find(path);
    if (found != files.end()) {
      identity = {1, inodeOf(*found->second)};
      return true;
    }
    if (directories.count(path) == 0) return false;
    identity = {2, std::hash<std::string>{}(path)};
    return true;
  }
  // The console of a test is never one of its files.
  std::vector<platform::FileIdentity> consoleFiles() override { return {}; }
  // The memory holds files and folders only: no link to follow, no device.
  bool identityThrough(platform::DirectoryId directory, const std::string& name,
                       platform::FileIdentity& identity) override {
    return identityAt(directory, name, identity);
  }
  bool isDeviceAt(platform::DirectoryId, const std::string&) override { return false; }
  int close(platform::FileId id) override {
    auto found = handles_.find(id);
    if (found == handles_.end()) return EBADF;
    if (found->second.holdsLock) found->second.file->locked = false;
    handles_.erase(found);
    return failClose;
  }
  int renameNoReplace(platform::DirectoryId fromDirectory, const std::string& fromName,
                      platform::DirectoryId toDirectory, const std::string& toName) override {
    const std::string from = pathOf(fromDirectory, fromName);
    const std::string to = pathOf(toDirectory, toName);
    if (failRename != 0 && (failRenameTo.empty() || failRenameTo == to)) return failRename;
    if (has(to)) return EEXIST;
    auto found = files.find(from);
    if (found == files.end()) return ENOENT;
    files[to] = found->second;
    files.erase(found);
    renames.push_back(from + " -> " + to);
    return 0;
  }
  int renameReplacing(platform::DirectoryId fromDirectory, const std::string& fromName,
                      platform::DirectoryId toDirectory, const std::string& toName) override {
    const std::string from = pathOf(fromDirectory, fromName);
    const std::string to = pathOf(toDirectory, toName);
    if (failRename != 0 && (failRenameTo.empty() || failRenameTo == to)) return failRename;
    if (directories.count(to) != 0) return EISDIR;
    auto found = files.find(from);
    if (found == files.end()) return ENOENT;
    auto file = found->second;
    files.erase(found);
    files[to] = file;
    renames.push_back(from + " => " + to);
    return 0;
  }
  int makeDirectory(platform::DirectoryId directory, const std::string& name) override {
    const std::string path = pathOf(directory, name);
    if (has(path)) return EEXIST;
    directories.insert(path);
    return 0;
  }
  int removeDirectory(platform::DirectoryId directory, const std::string& name) override {
    const std::string path = pathOf(directory, name);
    if (directories.count(path) == 0) return ENOENT;
    for (const auto& [file, bytes] : files)
      if (file.starts_with(path + "/")) return ENOTEMPTY;
    for (const std::string& inner : directories)
      if (inner.starts_with(path + "/")) return ENOTEMPTY;
    directories.erase(path);
    return 0;
  }
  // Standard input holds what a test puts there; standard output collects
  // what a run writes to it.
  platform::FileId standardInput() override { return standardId(0, standardIn); }
  bool keepConsoleOutOfStandardInput() override { return false; }
  platform::FileId standardOutput() override { return standardId(1, standardOut); }
  std::shared_ptr<File> standardIn = std::make_shared<File>();
  std::shared_ptr<File> standardOut = std::make_shared<File>();

  int remove(platform::DirectoryId directory, const std::string& name) override {
    if (failRemove != 0) return failRemove;
    return files.erase(pathOf(directory, name)) != 0 ? 0 : ENOENT;
  }
  bool exists(platform::DirectoryId directory, const std::string& name) override {
    return has(pathOf(directory, name));
  }
  // No signal reaches a disk in memory.
  int removeOnSignal(platform::DirectoryId, const std::string&,
                     const platform::FileIdentity&) override {
    return -1;
  }
  void releaseOnSignal(int) override {}

  // Standard input and output are not counted: they are never closed.
  std::size_t openHandles() const {
    return handles_.size() - handles_.count(0) - handles_.count(1);
  }

 private:
  struct Handle {
    std::shared_ptr<File> file;
    std::size_t position = 0;
    bool holdsLock = false;
  };
  platform::OpenResult failed(int number) { return {platform::noFile, number, false, false}; }
  platform::FileId standardId(platform::FileId id, const std::shared_ptr<File>& file) {
    if (handles_.count(id) == 0) handles_[id] = Handle{file, 0, false};
    return id;
  }
  // A file in use by another handle is refused, as on the real disk.
  platform::OpenResult openAndLock(const std::shared_ptr<File>& file) {
    if (file->locked) return {platform::noFile, EWOULDBLOCK, false, true};
    file->locked = true;
    platform::OpenResult result = opened(file);
    handles_[result.file].holdsLock = true;
    return result;
  }
  platform::OpenResult opened(const std::shared_ptr<File>& file) {
    const platform::FileId id = nextId_++;
    handles_[id] = Handle{file, 0, false};
    platform::FileStatus status;
    status.identity = {1, inodeOf(*file)};
    status.bytes = file->bytes.size();
    status.time = file->time;
    status.timeKnown = !failTime;
    return {id, 0, false, false, status};
  }
  std::uint64_t inodeOf(File& file) {
    if (file.inode == 0) file.inode = nextInode_++;
    return file.inode;
  }
  std::map<platform::FileId, Handle> handles_;
  std::vector<std::string> directoryPaths_;
  std::uint64_t nextInode_ = 1;
  platform::FileId nextId_ = 3;
};

class StringConsole final : public platform::ConsoleSink {
 public:
  std::string text;
  int failure = 0;
  bool terminal = false;
  bool utf8Locale = false;
  int write(const char* data, std::size_t size) override {
    if (failure != 0) return failure;
    text.append(data, size);
    return 0;
  }
  bool interactive() override { return terminal; }
  bool localeIsUtf8() override { return utf8Locale; }
};

class FixedClock final : public platform::Clock {
 public:
  std::uint64_t microseconds = 1'000'000;
  std::uint32_t pid = 42;
  std::uint64_t microsecondsSinceEpoch() override { return microseconds; }
  std::uint32_t processId() override { return pid; }
};

class FixedEnvironment final : public platform::Environment {
 public:
  std::map<std::string, std::string> variables;
  bool has(const std::string& name) override { return variables.count(name) != 0; }
  std::string value(const std::string& name) override {
    const auto found = variables.find(name);
    return found != variables.end() ? found->second : "";
  }
};

}  // namespace hum::testing
