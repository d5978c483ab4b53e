#include "smf/channels.h"

#include <cstring>

#include "vocabulary/stop.h"

namespace hum::smf {

namespace {

char upperRole(char role) {
  return role >= 'a' && role <= 'z' ? static_cast<char>(role - 32) : role;
}

void closeQuietlyIntoPending(FileAccess& access, FileChannel& channel) {
  if (channel.file == platform::noFile) return;
  const int failure = access.files.close(channel.file);
  channel.file = platform::noFile;
  if (failure != 0 && access.pendingFailure == 0) access.pendingFailure = failure;
}

bool isOpenFile(FileAccess& access, const std::string& name, const FileChannel& channel) {
  return channel.file != platform::noFile && access.files.isOpenFile(name, channel.file);
}

}  // namespace

void initFileAccess(FileAccess& access) {
  access.input.index = 0;
  access.input.filled = 0;
  access.input.blockStart = 0;
  access.output.index = 0;
  access.temp.index = 0;
  access.chunkEnd = 0;
}

ErrorCode openChannel(FileAccess& access, const std::string& name, char role) {
  ErrorCode failure = ErrorCode::none;
  switch (upperRole(role)) {
    case 'R': {
      const platform::OpenResult opened = access.files.openExisting(name);
      failure = errorCodeOf(opened);
      access.input.file = opened.file;
      access.input.name = name;
      break;
    }
    case 'W': {
      // The result is opened as carefully as the temporary file, and only
      // emptied once it is known to be a file of this run alone: not a
      // link, not a file of other names, not in use by another run.
      access.output.name = name;
      const platform::OpenResult opened = access.files.openLocked(name);
      failure = errorCodeOf(opened);
      if (failure != ErrorCode::none) break;
      // Nor may the name lead to the input: emptying it would destroy the
      // input before a byte of it is read.
      if (isOpenFile(access, name, access.input)) {
        failure = ErrorCode::accessDenied;
      } else if (const int number = access.files.cutAtPosition(opened.file); number != 0) {
        failure = errorCodeOf(number);
      }
      if (failure != ErrorCode::none) {
        (void)access.files.close(opened.file);
        break;
      }
      access.output.file = opened.file;
      break;
    }
    case 'T': {
      // One descriptor serves every track of the run: closing it between
      // tracks would give up the lock that keeps a second run in this
      // directory away from the file. Each track empties it instead.
      FileChannel& temp = access.temp;
      if (temp.file == platform::noFile) {
        const platform::OpenResult opened = access.files.openLocked(name);
        failure = errorCodeOf(opened);
        temp.file = opened.file;
        temp.name = name;
      }
      // Nor may it be the input or the result under another name: emptying
      // it would destroy them.
      if (failure == ErrorCode::none &&
          (isOpenFile(access, name, access.input) || isOpenFile(access, name, access.output))) {
        failure = ErrorCode::accessDenied;
        (void)access.files.close(temp.file);
        temp.file = platform::noFile;
      }
      // Each track writes over the one before from the start, and track
      // assembly cuts the file at the track's last byte: emptying it here
      // would make the system free and allocate again every cached page.
      if (failure == ErrorCode::none && temp.file != platform::noFile) {
        if (const int number = access.files.rewind(temp.file); number != 0)
          failure = errorCodeOf(number);
      }
      break;
    }
    case 'U': {
      FileChannel& temp = access.temp;
      if (temp.file == platform::noFile || temp.name != name) {
        failure = ErrorCode::fileNotFound;
      } else if (const int number = access.files.rewind(temp.file); number != 0) {
        failure = errorCodeOf(number);
      }
      break;
    }
    default:
      break;
  }
  if (access.pendingFailure != 0) {
    const ErrorCode waiting = errorCodeOf(takePendingFailure(access));
    return waiting != ErrorCode::none ? waiting : ErrorCode::unexpected;
  }
  return failure;
}

void closeChannel(FileAccess& access, char role) {
  switch (upperRole(role)) {
    case 'R':
      closeQuietlyIntoPending(access, access.input);
      break;
    case 'W':
      closeQuietlyIntoPending(access, access.output);
      break;
    default:
      break;
  }
}

void deleteTempFile(FileAccess& access) {
  FileChannel& temp = access.temp;
  if (temp.file == platform::noFile) return;
  // Deleted while still locked, so no other run can be using the name.
  if (const int number = access.files.remove(temp.name); number != 0)
    failFileOperation(access, number, "deleting", temp);
  const int number = access.files.close(temp.file);
  temp.file = platform::noFile;
  if (number != 0) failFileOperation(access, number, "closing", temp);
}

int takePendingFailure(FileAccess& access) {
  const int waiting = access.pendingFailure;
  access.pendingFailure = 0;
  return waiting;
}

void refillInput(FileAccess& access) {
  FileChannel& in = access.input;
  const platform::IoResult got = access.files.read(in.file, in.buffer.data(), in.buffer.size());
  if (got.failure != 0) failFileOperation(access, got.failure, "reading", in);
  in.blockStart += in.filled;
  in.index = 0;
  in.filled = got.count;
  if (got.count == 0) stopWithError(access.console, ErrorCode::unexpectedEnd);
}

void writeOutBuffer(FileAccess& access, FileChannel& channel) {
  const std::size_t waiting = channel.index;
  channel.index = 0;
  if (waiting == 0) return;
  if (const int number = access.files.writeAll(channel.file, channel.buffer.data(), waiting);
      number != 0)
    failFileOperation(access, number, "writing", channel);
}

void readBytes(FileAccess& access, std::uint8_t* data, std::size_t count) {
  FileChannel& in = access.input;
  while (count > 0) {
    if (in.index == in.filled) refillInput(access);
    std::size_t take = in.filled - in.index;
    if (take > count) take = count;
    std::memcpy(data, in.buffer.data() + in.index, take);
    in.index += take;
    data += take;
    count -= take;
  }
}

namespace {

// Moves the input on by count bytes, a block at a time, handing each piece
// to the temporary channel when copy is set.
void passInput(FileAccess& access, std::uint64_t count, bool copy) {
  FileChannel& in = access.input;
  while (count > 0) {
    if (in.index == in.filled) refillInput(access);
    std::size_t take = in.filled - in.index;
    if (take > count) take = static_cast<std::size_t>(count);
    if (copy) writeChannelBytes(access, access.temp, in.buffer.data() + in.index, take);
    in.index += take;
    count -= take;
  }
}

}  // namespace

void copyInputToTemp(FileAccess& access, std::uint64_t count) {
  passInput(access, count, true);
}

void skipInput(FileAccess& access, std::uint64_t count) {
  passInput(access, count, false);
}

std::string readText(FileAccess& access, std::size_t count) {
  std::string result(count, '\0');
  readBytes(access, reinterpret_cast<std::uint8_t*>(result.data()), count);
  return result;
}

void writeChannelBytes(FileAccess& access, FileChannel& channel, const std::uint8_t* data,
                       std::size_t count) {
  while (count > 0) {
    if (channel.index == channelBlockSize) writeOutBuffer(access, channel);
    std::size_t take = channelBlockSize - channel.index;
    if (take > count) take = count;
    std::memcpy(channel.buffer.data() + channel.index, data, take);
    channel.index += take;
    data += take;
    count -= take;
  }
}

void flushOutput(FileAccess& access) {
  writeOutBuffer(access, access.output);
}
void flushTemp(FileAccess& access) {
  writeOutBuffer(access, access.temp);
}

void failFileOperation(FileAccess& access, int number, std::string_view what,
                       const FileChannel& channel) {
  std::string location(what);
  location += ' ';
  location += channel.name;
  stopWithRuntimeError(access.console, number, location);
}

}  // namespace hum::smf
