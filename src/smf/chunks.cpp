#include "smf/chunks.h"

#include <cerrno>

#include "smf/codec.h"
#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum::smf {

SmfHeader readHeaderChunk(FileAccess& access) {
  SmfHeader header;
  const std::string start = readText(access, 4);
  if (start != "MThd") {
    const std::string block = readText(access, 128);
    if (text::rightText(block, 4) != "MThd")
      stopWithError(access.console, ErrorCode::notStandardMidi);
    header.leadingBlock = start + block.substr(0, 124);
  }
  const std::uint32_t length = readBe32(access);
  setChunkRemaining(access, static_cast<std::int32_t>(length));
  if (length >= 0x80000000u) stopWithError(access.console, ErrorCode::headerTooLong);
  if (length != 6) access.console.line("#Warning:Illegal MThd block length.");
  header.format = readBe16(access);
  header.trackCount = readBe16(access);
  header.division = readBe16(access);
  while (chunkRemaining(access) > 0) (void)readByte(access);
  return header;
}

void writeHeaderChunk(FileAccess& access, const SmfHeader& header) {
  writeOutputText(access, header.leadingBlock);
  writeOutputText(access, "MThd");
  writeBe32(access, 6);
  writeBe16(access, header.format);
  writeBe16(access, header.trackCount);
  writeBe16(access, header.division);
  flushOutput(access);
}

std::int32_t readTrackHeader(FileAccess& access) {
  if (readText(access, 4) != "MTrk") stopWithError(access.console, ErrorCode::trackTypeMissing);
  const auto length = static_cast<std::int32_t>(readBe32(access));
  setChunkRemaining(access, length);
  return length;
}

void writeTrackHeader(FileAccess& access, std::uint32_t length) {
  writeOutputText(access, "MTrk");
  writeBe32(access, length);
}

void assembleTrack(FileAccess& access, const std::string& tempName) {
  FileChannel& temp = access.temp;
  flushTemp(access);
  if (const int number = access.files.cutAtPosition(temp.file); number != 0)
    failFileOperation(access, number, "writing", temp);
  const platform::SizeResult size = access.files.size(temp.file);
  if (size.failure != 0) failFileOperation(access, size.failure, "measuring", temp);
  // A chunk length has 32 bits; a longer track cannot be written.
  if (size.bytes > 0xFFFFFFFFu) failFileOperation(access, EFBIG, "measuring", temp);
  writeTrackHeader(access, static_cast<std::uint32_t>(size.bytes));
  flushOutput(access);
  closeChannel(access, 'T');
  if (openChannel(access, tempName, 'U') != ErrorCode::none)
    stopWithError(access.console, ErrorCode::tempRead);
  std::uint64_t copied = 0;
  for (;;) {
    const platform::IoResult got =
        access.files.read(temp.file, temp.buffer.data(), temp.buffer.size());
    if (got.failure != 0) failFileOperation(access, got.failure, "reading", temp);
    if (got.count == 0) break;
    if (const int number = access.files.writeAll(access.output.file, temp.buffer.data(), got.count);
        number != 0)
      failFileOperation(access, number, "writing", access.output);
    copied += got.count;
  }
  // The track header already promised size.bytes: a copy that ends short
  // would leave a damaged result.
  if (copied != size.bytes) failFileOperation(access, EIO, "reading", temp);
  temp.index = 0;
}

}  // namespace hum::smf
