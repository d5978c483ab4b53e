#include "shell/run.h"

#include <cerrno>
#include <memory>
#include <new>

#include "dequantizer/pass.h"
#include "dequantizer/random.h"
#include "files/files.h"
#include "files/plan.h"
#include "platform/console.h"
#include "report/report.h"
#include "shell/command_line.h"
#include "smf/conversion.h"
#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum {

namespace {

// The temporary file of every conversion in place, in the current
// directory.
constexpr std::string_view tempFileName = "HUM.TMP";

// The plan of an input named on the command line, converted in place: the
// result is written under the extension HUM and takes the input's name,
// the input moves to the extension OLD. Error 17 for a name the name rule
// refuses.
files::FilePlan planInPlace(std::string inputName) {
  files::FilePlan plan;
  if (!deriveOutputName(inputName, plan.workName)) stopWithError(ErrorCode::extensionNotMid);
  plan.backupName = text::changeExtension(inputName, "OLD");
  plan.resultName = inputName;
  plan.inputName = std::move(inputName);
  plan.tempName = tempFileName;
  return plan;
}

// Carries out one file's plan: steps 7 to 15 of a conversion.
void convertFile(const files::FilePlan& plan, platform::FileSystem& fileSystem,
                 files::RunRecord& record, smf::ConversionState& state,
                 report::ConsoleReport& report, const DequantizeSettings& settings,
                 dequantizer::RandomSource& random) {
  files::Replacement replacement(fileSystem, plan, record);
  smf::resetConversion(state, replacement.source(), replacement.tracks(), replacement.result());
  dequantizer::ConversionResult conversion;
  dequantizer::runConversionPass(state, report, settings, random, conversion);
  smf::flush(state.result);

  const files::FileFacts inputFacts = replacement.inputFacts();
  const files::FileFacts resultFacts = replacement.resultFacts();
  // The result is on the disk, and the whole console text of the file has
  // gone out, before the result takes the input's place: a run that ends
  // with status 0 has converted, and one that does not has left the input
  // where it was (or says where both files are).
  replacement.finishResult(settings.syncResult);
  report.fileDone(plan, inputFacts, resultFacts, settings, conversion);
  report.flush();
  replacement.replace();
}

int runSequence(const std::vector<std::string>& arguments, const RunServices& services,
                const DequantizeSettings& startingSettings, platform::Console& console,
                report::ConsoleReport& report) {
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
  // The buffers of a conversion: one allocation for the whole run.
  auto state = std::make_unique<smf::ConversionState>();
  report.banner();

  DequantizeSettings settings = startingSettings;
  const std::vector<std::string> fileNames = parseCommandLine(arguments, settings);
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
  files::RunRecord record;
  for (const std::string& name : fileNames)
    convertFile(planInPlace(name), services.files, record, *state, report, settings, random);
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
  report::ConsoleReport report(console);
  try {
    try {
      const int status = runSequence(arguments, services, startingSettings, console, report);
      console.flush();
      return status;
    } catch (const std::bad_alloc&) {
      stopWithRuntimeError(ENOMEM, "allocating memory");
    }
  } catch (const Failure& failure) {
    try {
      report.failure(failure);
    } catch (const platform::ConsoleFailed& failed) {
      if (!failure.isRuntimeError()) return failed.number != 0 ? failed.number : EIO;
    }
    return failure.exitStatus();
  } catch (const platform::ConsoleFailed& failed) {
    return failed.number != 0 ? failed.number : EIO;
  }
}

}  // namespace hum
