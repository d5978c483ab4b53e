#include "shell/run.h"

#include <cerrno>
#include <memory>
#include <new>

#include "dequantizer/pass.h"
#include "dequantizer/random.h"
#include "platform/console.h"
#include "report/report.h"
#include "shell/command_line.h"
#include "smf/channels.h"
#include "smf/events.h"
#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum {

namespace {

// Steps 7 to 15 for one file.
void convertFile(std::string inputName, smf::FileAccess& access, smf::ReaderState& reader,
                 const DequantizeSettings& settings, dequantizer::RandomSource& random) {
  platform::Console& console = access.console;
  std::string outputName;
  if (!deriveOutputName(inputName, outputName)) stopWithError(console, ErrorCode::extensionNotMid);
  if (access.files.exists(text::changeExtension(inputName, "OLD")))
    stopWithError(console, ErrorCode::oldFileExists);

  smf::initFileAccess(access);
  smf::resetReader(reader);
  smf::WriterState writer;
  if (const ErrorCode opened = smf::openChannel(access, inputName, 'R'); opened != ErrorCode::none)
    stopWithError(console, opened);
  if (const ErrorCode opened = smf::openChannel(access, outputName, 'W'); opened != ErrorCode::none)
    stopWithError(console, opened);
  access.files.copyOwnerAndMode(access.input.file, access.output.file);

  dequantizer::ConversionResult result;
  dequantizer::runConversionPass(access, reader, writer, settings, random, result);
  if (smf::takePendingFailure(access) != 0) stopWithError(console, ErrorCode::fileNotCreated);

  report::replaceAndReport(access, inputName, settings, result);
  smf::closeChannel(access, 'R');
  smf::closeChannel(access, 'W');
  if (const int waiting = smf::takePendingFailure(access); waiting != 0)
    stopWithRuntimeError(console, waiting, "closing " + inputName);
  // Each file's conversion ends without its temporary file, so that a stop
  // at a later file's name leaves none behind.
  smf::deleteTempFile(access);
}

int runSequence(const std::vector<std::string>& arguments, const RunServices& services,
                const DequantizeSettings& startingSettings, platform::Console& console) {
  switch (findLongOption(arguments)) {
    case LongOption::help:
      printHelp(console, DequantizeSettings{});
      return 0;
    case LongOption::version:
      printVersion(console);
      return 0;
    case LongOption::none:
      break;
  }
  // The channels hold three 16 KiB buffers and the reader 8 KiB: one
  // allocation for the whole run.
  auto access = std::make_unique<smf::FileAccess>(services.files, console);
  auto reader = std::make_unique<smf::ReaderState>();
  smf::initFileAccess(*access);
  smf::resetReader(*reader);
  printBanner(console);

  DequantizeSettings settings = startingSettings;
  const std::vector<std::string> fileNames = parseCommandLine(arguments, settings, console);
  if (settings.showDefaults) {
    printDefaultValues(console, DequantizeSettings{});
    return 0;
  }
  if (fileNames.empty()) {
    // A terminal that shows UTF-8 would show the Shift-JIS bytes as garbage;
    // a pipe or a file gets the bytes it always got.
    const bool utf8 = services.console.interactive() && services.console.localeIsUtf8();
    printUsage(console, utf8 ? Charset::utf8 : Charset::shiftJis);
    return 0;
  }
  dequantizer::RandomSource random(
      settings.seed ? *settings.seed
                    : dequantizer::seedFromClock(services.clock.microsecondsSinceEpoch(),
                                                 services.clock.processId()));
  for (const std::string& name : fileNames) convertFile(name, *access, *reader, settings, random);
  return 0;
}

}  // namespace

bool deriveOutputName(std::string& inputName, std::string& outputName) {
  if (text::extensionDot(inputName) == std::string::npos) {
    inputName = text::addExtension(inputName, "MID");
  } else if (text::upperCaseText(text::rightText(inputName, 3)) != "MID") {
    return false;
  }
  outputName = text::changeExtension(inputName, "HUM");
  return true;
}

int runHum(const std::vector<std::string>& arguments, const RunServices& services,
           const DequantizeSettings& startingSettings) {
  platform::Console console(services.console);
  try {
    const int status = runSequence(arguments, services, startingSettings, console);
    console.flush();
    return status;
  } catch (const RunStopped& stopped) {
    return stopped.exitStatus;
  } catch (const platform::ConsoleFailed& failed) {
    return failed.number != 0 ? failed.number : EIO;
  } catch (const std::bad_alloc&) {
    try {
      stopWithRuntimeError(console, ENOMEM, "allocating memory");
    } catch (const RunStopped& stopped) {
      return stopped.exitStatus;
    }
  }
  return EIO;
}

}  // namespace hum
