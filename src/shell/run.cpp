#include "shell/run.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "dequantizer/pass.h"
#include "dequantizer/random.h"
#include "files/files.h"
#include "files/plan.h"
#include "platform/console.h"
#include "report/report.h"
#include "shell/command_line.h"
#include "shell/job_queue.h"
#include "smf/conversion.h"
#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum {

namespace {

// The temporary file of every conversion in place, and of a result on
// standard output, in the current directory.
constexpr std::string_view tempFileName = "HUM.TMP";

// The input name as the name rule completes it (a name without an
// extension reads NAME.MID); false for a name the rule refuses.
bool completeInputName(std::string& name) {
  std::string unused;
  return deriveOutputName(name, unused);
}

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

// The directory of names looked at one after another, opened once while
// they share their folder, and closed with the look.
class FolderLook {
 public:
  explicit FolderLook(platform::FileSystem& files) : files_(files) {}
  ~FolderLook() { close(); }
  FolderLook(const FolderLook&) = delete;
  FolderLook& operator=(const FolderLook&) = delete;

  // The directory of folder, or noDirectory where it cannot be opened;
  // fresh tells whether it was opened for this name.
  platform::DirectoryId of(const std::string& folder, bool& fresh) {
    fresh = !looked_ || folder != folder_;
    if (fresh) {
      close();
      looked_ = true;
      folder_ = folder;
      directory_ = files_.openDirectory(folder_).file;
    }
    return directory_;
  }

  // Closes the directory open for the last name; the next name opens its
  // own.
  void close() {
    if (directory_ != platform::noDirectory) files_.closeDirectory(directory_);
    directory_ = platform::noDirectory;
    looked_ = false;
  }

 private:
  platform::FileSystem& files_;
  bool looked_ = false;
  std::string folder_;
  platform::DirectoryId directory_ = platform::noDirectory;
};

// For jobs in place, which jobs in front each one must wait for, so that
// jobs that would act on one file or one name take their turns as they do
// one at a time: a file named twice or under two names (a hard link, a
// link to it, another spelling of its folder), or two inputs whose results
// would take the same OLD (and HUM) name. A job whose input is a symbolic
// link waits for every job in front of it: what it leads to may be, or
// become, one of theirs. The names are looked at once, before any job
// starts, only to order the jobs: each job checks its files as it opens
// them. A name that cannot be looked at waits for nothing more; it fails as
// it would alone.
std::vector<JobWait> waitsInPlace(const std::vector<std::string>& names,
                                  platform::FileSystem& files) {
  std::vector<JobWait> waits(names.size());
  // Each job's keys, as (key, job): what its input leads to (slot 0), and
  // its folder and OLD name (slot 1). Equal keys are one file or one name;
  // two different ones that hash alike only make a job wait for nothing.
  struct Keyed {
    std::uint64_t key;
    std::uint32_t job;
  };
  std::vector<Keyed> keyed[2];
  const auto mix = [](std::uint64_t hash, std::uint64_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6u) + (hash >> 2u);
    return hash;
  };
  const auto textHash = [&](std::uint64_t hash, std::string_view text) {
    for (const char c : text) hash = mix(hash, static_cast<std::uint8_t>(c));
    return hash;
  };
  FolderLook look(files);
  std::uint64_t folderKey = 0;
  for (std::size_t job = 0; job < names.size(); ++job) {
    files::FilePlan plan;
    try {
      plan = planInPlace(names[job]);
    } catch (const Failure&) {
      continue;
    }
    const files::PathParts input = files::splitPath(plan.inputName);
    const files::PathParts backup = files::splitPath(plan.backupName);
    bool fresh = false;
    const platform::DirectoryId directory = look.of(input.directory, fresh);
    if (fresh) {
      platform::FileIdentity folder;
      folderKey = directory != platform::noDirectory && files.identityAt(directory, ".", folder)
                      ? mix(mix(1, folder.device), folder.inode)
                      : textHash(2, input.directory);
    }
    if (directory == platform::noDirectory) continue;
    const auto index = static_cast<std::uint32_t>(job);
    platform::FileIdentity standing;
    platform::FileIdentity led;
    const bool stands = files.identityAt(directory, input.name, standing);
    const bool leads = files.identityThrough(directory, input.name, led);
    if (stands && (!leads || led != standing)) waits[job].afterAll = true;
    if (leads) keyed[0].push_back({mix(mix(3, led.device), led.inode), index});
    if (backup.directory == input.directory)
      keyed[1].push_back({textHash(folderKey, backup.name), index});
  }
  for (std::size_t slot = 0; slot < 2; ++slot) {
    std::vector<Keyed>& list = keyed[slot];
    std::stable_sort(list.begin(), list.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i].key == list[i - 1].key) waits[list[i].job].after[slot] = list[i - 1].job + 1;
  }
  return waits;
}

// Standard output or error may write to a file that a later name of the
// command line leads to (hum a.mid b.mid >>b.mid), or a later result name
// of the run (hum --output-dir=d a.mid b.mid >>d/b.mid): before any file's
// text goes out, the console is put away from each such file, as for the
// one file of a run, so that no text of the files in front of it reaches
// it either. Where neither stream writes to a regular file, as most often,
// it looks at nothing.
class ConsoleKeeper {
 public:
  explicit ConsoleKeeper(platform::FileSystem& files) : files_(files), look_(files) {}

  // Whether a stream of the console writes to a regular file still, so
  // that a name may lead to it.
  bool watching() {
    if (!console_) console_ = files_.consoleFiles();
    return !console_->empty();
  }
  // Puts the console away from the file at path, where it writes to it.
  void look(const std::string& path) {
    if (!watching()) return;
    const files::PathParts parts = files::splitPath(path);
    bool fresh = false;
    const platform::DirectoryId directory = look_.of(parts.directory, fresh);
    platform::FileIdentity led;
    if (directory != platform::noDirectory && files_.identityThrough(directory, parts.name, led) &&
        std::find(console_->begin(), console_->end(), led) != console_->end()) {
      files_.keepConsoleOut(directory, parts.name);
      console_ = files_.consoleFiles();
    }
  }
  // Done with the names for now: no folder stays open for them.
  void pause() { look_.close(); }

 private:
  platform::FileSystem& files_;
  // The files the console writes to, looked at with the first name.
  std::optional<std::vector<platform::FileIdentity>> console_;
  FolderLook look_;
};

// The console put away from the input names of a run of several files, as
// the name rule completes them (ConsoleKeeper).
void keepConsoleOutOfNames(const std::vector<std::string>& names, ConsoleKeeper& keeper) {
  if (names.size() < 2) return;
  for (const std::string& given : names) {
    std::string name = given;
    if (completeInputName(name)) keeper.look(name);
  }
}

// What the input names of the command line stand for and lead to (a
// symbolic link, and the file behind it), which no result of a run that
// leaves its inputs alone may replace, whichever input's result it is.
// Input names are taken as the name rule completes them (a name without an
// extension reads NAME.MID); one it refuses is passed over, as the run
// stops at it in its turn.
std::vector<platform::FileIdentity> inputsNamed(const std::vector<std::string>& names,
                                                platform::FileSystem& files) {
  std::vector<platform::FileIdentity> inputs;
  FolderLook look(files);
  for (const std::string& given : names) {
    std::string name = given;
    if (!completeInputName(name)) continue;
    const files::PathParts parts = files::splitPath(name);
    bool fresh = false;
    const platform::DirectoryId directory = look.of(parts.directory, fresh);
    if (directory == platform::noDirectory) continue;
    platform::FileIdentity identity;
    if (files.identityAt(directory, parts.name, identity)) inputs.push_back(identity);
    if (files.identityThrough(directory, parts.name, identity)) inputs.push_back(identity);
  }
  return inputs;
}

// The parts of a path between its "/"s, its "." parts gone and each ".."
// taking the part in front of it away; a ".." with none in front of it is
// kept where keepLeadingParents, else dropped.
std::vector<std::string_view> pathParts(std::string_view path, bool keepLeadingParents) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (!keepLeadingParents) continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// FNV-1a of a text: 64 bits that differ for any two names of a run but by
// a rare chance.
std::uint64_t nameHash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// A key of a path as written: "out/./a.mid", "out/../out/a.mid" and
// "out//a.mid" are one. Two paths that hash alike only make a job wait.
std::uint64_t pathKey(const std::string& path) {
  std::string joined = path.starts_with('/') ? "/" : "";
  for (const std::string_view part : pathParts(path, true)) {
    joined += part;
    joined += '/';
  }
  return std::hash<std::string>{}(joined);
}

// One input of the command line: a file name, or standard input.
struct InputName {
  std::string name;
  bool standardInput = false;
};

// What the modes that leave the input alone share across a run: the seed
// the results start from, and the result names taken so far, so that two
// inputs never write one result.
struct OutputRun {
  std::uint64_t runSeed = 0;
  // -S counts in 32 bits, so variant seeds wrap there.
  bool seedTyped = false;
  std::uint32_t processId = 0;
  std::set<std::string> results;
};

// The most bytes a name in a folder may take.
constexpr std::size_t longestName = 255;

// The name a result named name is written under next to it:
// ".NAME.hum-PID", where that and the name of its tracks, 7 bytes longer,
// stay within longestName; else NAME's first bytes, "~" and sixteen
// hexadecimal digits made from the whole of it, so that two long names of
// one folder keep names of their own.
std::string workNameOf(const std::string& name, std::uint32_t processId) {
  constexpr std::size_t longestWork = longestName - 7;
  const std::string tail = ".hum-" + std::to_string(processId);
  if (1 + name.size() + tail.size() <= longestWork) return "." + name + tail;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(nameHash(name)));
  return "." + name.substr(0, longestWork - 1 - 17 - tail.size()) + "~" + digits + tail;
}

// The plan of one result of an input in a mode that leaves it alone:
// variant is 0 for the one result without --variants.
// With claim false the result name is not taken again: the plan of an
// input planned before, made anew, as a worker of --jobs makes it.
files::FilePlan planResult(const InputName& input, std::uint32_t variant,
                           const OutputSettings& output, OutputRun& run, bool claim = true) {
  files::FilePlan plan;
  plan.dryRun = output.dryRun;
  plan.replaceExisting = output.force;
  plan.fromStandardInput = input.standardInput;
  plan.inputName = input.name;
  if (!input.standardInput) {
    // The name rule holds for every input: hum reads MIDI files.
    if (!completeInputName(plan.inputName)) stopWithError(ErrorCode::extensionNotMid);
  }
  std::uint64_t seed = run.runSeed + (variant > 0 ? variant - 1u : 0u);
  if (run.seedTyped) seed &= 0xFFFFFFFFu;
  plan.seed = resultSeed(seed, input.name);
  if (output.file && *output.file == standardStreamName) {
    plan.kind = files::PlanKind::standardOutput;
    plan.resultName = std::string(standardStreamName);
    plan.tempName = std::string(tempFileName);
    return plan;
  }
  plan.kind = files::PlanKind::newFile;
  plan.resultName = output.file ? *output.file : pathBelow(*output.directory, plan.inputName);
  if (variant > 0) plan.resultName = variantName(plan.resultName, variant);
  if (claim && !run.results.insert(plan.resultName).second)
    stopWithError(
        ErrorCode::accessDenied,
        plan.resultName + ": the result of an input before in this run; not written again");
  // The result is written under a name of this run's own next to it, and
  // its tracks wait in another.
  const std::size_t slash = plan.resultName.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : plan.resultName.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? plan.resultName : plan.resultName.substr(slash + 1);
  // No folder takes a longer name: the result cannot be made.
  if (name.size() > longestName)
    stopWithError(ErrorCode::fileNotCreated,
                  plan.resultName + ": a name of more than 255 bytes; not written");
  plan.workName = folder + workNameOf(name, run.processId);
  plan.tempName = plan.workName + ".tracks";
  return plan;
}

// The class that carries out a plan of its kind, chosen once per file;
// told when its result will be synced at the end.
std::unique_ptr<files::PlanRun> startPlan(const files::FilePlan& plan, const RunServices& services,
                                          files::RunRecord& record, bool synced) {
  std::unique_ptr<files::PlanRun> run;
  if (plan.dryRun) {
    run = std::make_unique<files::DryRun>(services.files, plan, record, services.clock.localTime());
  } else {
    switch (plan.kind) {
      case files::PlanKind::newFile:
        run = std::make_unique<files::NewFileOutput>(services.files, plan, record);
        break;
      case files::PlanKind::standardOutput:
        run = std::make_unique<files::StandardOutputResult>(services.files, plan, record,
                                                            services.clock.localTime());
        break;
      case files::PlanKind::inPlace:
        run = std::make_unique<files::Replacement>(services.files, plan, record);
        break;
    }
  }
  if (synced) run->syncComing();
  return run;
}

// Carries out one file's plan up to the result's name: steps 7 to 13 of a
// conversion, the result on the disk and its text reported. Returns the
// run, for the result to take its name.
std::unique_ptr<files::PlanRun> convertPlan(const files::FilePlan& plan,
                                            const RunServices& services, files::RunRecord& record,
                                            smf::ConversionState& state,
                                            dequantizer::SoundingNotes& sounding,
                                            report::ConsoleReport& report,
                                            const DequantizeSettings& settings,
                                            dequantizer::RandomSource& random) {
  std::unique_ptr<files::PlanRun> run = startPlan(plan, services, record, settings.syncResult);
  if (plan.seed) random.reseed(*plan.seed);
  smf::resetConversion(state, run->source(), run->tracks(), run->result());
  dequantizer::ConversionResult conversion;
  dequantizer::runConversionPass(state, report.conversionEvents(), settings, random, conversion,
                                 sounding);
  smf::flush(state.result);

  const files::FileFacts inputFacts = run->inputFacts();
  const files::FileFacts resultFacts = run->resultFacts();
  run->finishResult(settings.syncResult);
  report.fileDone(plan, inputFacts, resultFacts, settings, conversion);
  return run;
}

// Carries out one file's plan: steps 7 to 15 of a conversion.
void convertFile(const files::FilePlan& plan, const RunServices& services, files::RunRecord& record,
                 smf::ConversionState& state, dequantizer::SoundingNotes& sounding,
                 report::ConsoleReport& report, const DequantizeSettings& settings,
                 dequantizer::RandomSource& random) {
  // The result is on the disk, and the whole console text of the file has
  // gone out, before the result takes its name: a run that ends with
  // status 0 has converted, and one that does not has left the input
  // where it was (or says where both files are).
  const std::unique_ptr<files::PlanRun> run =
      convertPlan(plan, services, record, state, sounding, report, settings, random);
  report.flush();
  run->deliver();
}

// How a run of several files goes on past its errors (--keep-going).
struct Tally {
  std::uint32_t converted = 0;
  std::vector<report::FailedFile> failed;
  // The exit status of the first failure; 0 while none failed.
  int firstStatus = 0;
};

// Converts a file's results in turn; with keepGoing a failure is printed
// and counted, and the file's further results are not tried.
template <typename Convert>
void convertCounted(const std::string& shownName, std::uint32_t results, bool keepGoing,
                    report::ConsoleReport& report, Tally& tally, Convert convert) {
  for (std::uint32_t variant = results > 0 ? 1 : 0; variant <= results; ++variant) {
    try {
      convert(variant);
      ++tally.converted;
    } catch (const Failure& failure) {
      if (!keepGoing) throw;
      report.failure(failure);
      tally.failed.push_back({shownName, report::failureLine(failure)});
      if (tally.firstStatus == 0) tally.firstStatus = failure.exitStatus();
      return;
    }
  }
}

// One input of a run that converts several files at once: the plans of
// its results, count of them, each made by plan (0 to count - 1) as its
// turn comes, so that an input of thousands of variants holds one plan at
// a time; then the failure that making a further one met, if any.
struct JobPlans {
  std::uint32_t count = 0;
  std::function<files::FilePlan(std::uint32_t)> plan;
  std::optional<Failure> failure;
};

// The jobs of a run that converts several files at once, one a folder
// number. What the run keeps of a job not under way is that number and,
// for a result elsewhere, where its planning stopped: the worker that
// takes a job plans it (make, safe on any thread), so a run of any length
// holds a few bytes a job beside the jobs under way.
struct JobList {
  std::vector<std::uint32_t> folders;
  // Empty, or what each job waits for (see waitsInPlace).
  std::vector<JobWait> waits;
  std::function<const std::string&(std::size_t)> name;
  std::function<JobPlans(std::size_t)> make;
  // The most files a job holds open at once: the folder of its input, the
  // input, one more while the input is looked at before it is opened, the
  // result and the folders of the result's name down from the first one
  // that is there (each one it makes stays open until the result has its
  // name), at most one a "/" in the longest result name.
  std::size_t filesOpen = 5;
};

// Where the planning of a job stopped: after made plans, with failure.
struct PlanningStop {
  std::uint32_t made = 0;
  Failure failure;
};

// What a job leaves for the run to finish in order: the rest of its
// console text, the count of results that took their names, and the
// failure that stopped it; and, while it runs, a part of its text handed
// to the first thread to write out.
struct JobOutcome {
  bool done = false;
  std::string text;
  std::uint32_t delivered = 0;
  std::optional<Failure> failure;
  std::string part;
};

// The console text of a job as it is made. Once it reaches partBytes it is
// handed over, as a part, to be written out (handOver waits until the job
// is the first one whose text is not out yet), so a job holds at most two
// parts of its text, however many lines its files give.
class JobTextSink final : public platform::ConsoleSink {
 public:
  static constexpr std::size_t partBytes = 32 * 1024;
  using HandOver = std::function<void(std::string&)>;
  explicit JobTextSink(const HandOver& handOver) : handOver_(handOver) {}
  int write(const char* data, std::size_t size) override {
    text.append(data, size);
    if (text.size() >= partBytes) handOver_(text);
    return 0;
  }
  bool interactive() override { return false; }
  bool localeIsUtf8() override { return false; }
  std::string text;

 private:
  const HandOver& handOver_;
};

// Converts the results of one input, with a console of its own, each
// taking its name once it is converted, as a run of one input does; every
// plan of a job has a seed of its own.
void convertJob(const JobList& jobs, std::size_t index, JobOutcome& outcome,
                const JobTextSink::HandOver& handOver, const RunServices& services,
                files::RunRecord& record, smf::ConversionState& state,
                dequantizer::SoundingNotes& sounding, const report::ReportStyle& style,
                const DequantizeSettings& settings) {
  JobTextSink sink(handOver);
  platform::Console console(sink);
  report::ConsoleReport report(console, style);
  dequantizer::RandomSource random(0);
  JobPlans job;
  try {
    try {
      job = jobs.make(index);
      // Each result takes its name before the next is begun, as one at a
      // time: a run holds its input and folders open until it goes, so an
      // input of many variants holds no more files open than one of one.
      for (std::uint32_t k = 0; k < job.count; ++k) {
        // The plan outlives the run made of it, which holds it to the end.
        const files::FilePlan plan = job.plan(k);
        const std::unique_ptr<files::PlanRun> run =
            convertPlan(plan, services, record, state, sounding, report, settings, random);
        run->deliver();
        ++outcome.delivered;
      }
      if (job.failure) throw *job.failure;
    } catch (const std::bad_alloc&) {
      stopWithRuntimeError(ENOMEM, "allocating memory");
    }
  } catch (const Failure& failure) {
    report.failure(failure);
    outcome.failure = failure;
  }
  console.flush();
  outcome.text = std::move(sink.text);
}

// Converts the jobs with up to jobCount of them at once, each in a thread
// with buffers of its own that also gives its results their names (the
// signals that end a process wait for each rename pair under way; only
// this thread takes them), and writes out each job's console text whole
// on this thread, in the order of the command line; a long text goes out
// in parts while its job runs, once the texts in front of it are out. A
// worker prefers a job in a folder no other job works in (see JobQueue):
// up to 128 times jobCount jobs (4,096 at most) past the first one not yet
// written out, else the next job in order up to eight times jobCount
// ahead; while the
// texts held take 128 KiB a worker or more, only the job whose text goes
// out next may start. After a failure without keepGoing, the jobs already
// started are finished, those in front of it still start (as they would one
// at a time) and none behind it does. Jobs that would act on one file or
// one name take their turns (see waitsInPlace). The queue takes the jobs'
// folders; each worker makes the plans of the job it takes.
void runJobs(JobList& jobs, std::uint32_t jobCount, const RunServices& services,
             files::RunRecord& record, platform::Console& console, report::ConsoleReport& report,
             const DequantizeSettings& settings, bool keepGoing, Tally& tally) {
  const std::size_t total = jobs.folders.size();
  // No more jobs run at once than the open-file limit (ulimit -n) leaves
  // room for, with a few files for the run itself (the standard streams,
  // the system's look-ups), and at least one.
  std::size_t workers = std::min<std::size_t>(jobCount, total);
  if (const std::uint64_t limit = services.files.openFileLimit(); limit > 0)
    workers = std::min<std::size_t>(
        workers, std::max<std::uint64_t>(1, limit > 8 ? (limit - 8) / jobs.filesOpen : 1));
  // The spread looks at 4,096 jobs at most: each start looks at them all
  // while every folder in reach is busy.
  JobQueue queue(std::move(jobs.folders),
                 {.inOrderAhead = 8 * workers,
                  .spreadAhead = std::min<std::size_t>(128 * workers, 4096),
                  .heldLimit = 128 * 1024 * workers},
                 std::move(jobs.waits));
  // The outcomes of the jobs under way or waiting to be written out, each
  // dropped once its text is out.
  std::unordered_map<std::size_t, JobOutcome> outcomes;
  std::mutex mutex;
  // Workers wait for room ahead of the first unfinished job, and a job
  // with a part of its text to hand over for its turn; this thread waits
  // for the job it finishes next. Each wakes only those it concerns.
  std::condition_variable roomAhead;
  std::condition_variable textRoom;
  std::condition_variable jobDone;
  std::size_t finished = 0;
  bool noMore = false;
  // The run is ending without writing out more: parts are dropped.
  bool abandoned = false;
  // Each worker's buffers, made here, so that memory that runs out for
  // them ends the run before any file is touched. They are left as they
  // come: a page is touched once used.
  struct Buffers {
    std::unique_ptr<smf::ConversionState> state;
    std::unique_ptr<dequantizer::SoundingNotes> sounding;
  };
  std::vector<Buffers> buffers(workers);
  for (Buffers& made : buffers) {
    made.state = std::make_unique_for_overwrite<smf::ConversionState>();
    made.sounding = std::make_unique<dequantizer::SoundingNotes>();
  }
  const auto work = [&](Buffers& own) {
    const platform::SignalBlock block;
    smf::ConversionState* const state = own.state.get();
    dequantizer::SoundingNotes* const sounding = own.sounding.get();
    for (;;) {
      std::optional<std::size_t> taken;
      {
        std::unique_lock<std::mutex> lock(mutex);
        roomAhead.wait(lock, [&] {
          if (noMore || queue.allStarted()) return true;
          taken = queue.take();
          return taken.has_value();
        });
        if (!taken) return;
      }
      const std::size_t index = *taken;
      const JobTextSink::HandOver handOver = [&, index](std::string& part) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          textRoom.wait(lock, [&] {
            return abandoned || (index == finished && outcomes[index].part.empty());
          });
          if (!abandoned) outcomes[index].part = std::move(part);
        }
        part.clear();
        jobDone.notify_one();
      };
      JobOutcome outcome;
      try {
        convertJob(jobs, index, outcome, handOver, services, record, *state, *sounding,
                   report.style(), settings);
      } catch (const std::bad_alloc&) {
        // Memory ran out where the job could not report it itself: the
        // job fails all the same, its files removed, with its error line.
        const Failure failure{ErrorCode::none, ENOMEM, "allocating memory", {}};
        JobTextSink sink(handOver);
        platform::Console lines(sink);
        report::ConsoleReport(lines, report.style()).failure(failure);
        outcome.text += sink.text;
        outcome.failure = failure;
      }
      bool awaited = false;
      bool stopped = false;
      bool unblocks = false;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        JobOutcome& shared = outcomes[index];
        shared.text = std::move(outcome.text);
        shared.delivered = outcome.delivered;
        shared.failure = std::move(outcome.failure);
        shared.done = true;
        unblocks = queue.end(index, shared.text.size());
        // No job behind a failure starts from now on; those in front of
        // it still do, as they would one at a time.
        stopped = shared.failure && !keepGoing;
        if (stopped) queue.startNoneFrom(index + 1);
        // This thread waits for no other job than the one after those it
        // has written out, or for one that will now never start.
        awaited = index == finished || stopped;
      }
      if (awaited) jobDone.notify_one();
      // A job that waited for this one may start; a worker with nothing
      // left to start ends.
      if (unblocks || stopped) roomAhead.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // However the run ends here, no job starts after it, and every thread
  // is waited for before the outcomes (and the files they hold) go.
  // A job waiting to hand over a part of its text drops it and goes on.
  struct Joined {
    std::vector<std::thread>& threads;
    std::mutex& mutex;
    std::condition_variable& roomAhead;
    std::condition_variable& textRoom;
    bool& noMore;
    bool& abandoned;
    ~Joined() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        noMore = true;
        abandoned = true;
      }
      roomAhead.notify_all();
      textRoom.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } joined{threads, mutex, roomAhead, textRoom, noMore, abandoned};
  // A thread the system cannot give (a limit on processes, no memory for
  // its stack) leaves the jobs to those it gave; with none, nothing is
  // converted.
  for (Buffers& own : buffers) {
    try {
      threads.emplace_back(work, std::ref(own));
    } catch (const std::system_error& failure) {
      if (threads.empty())
        stopWithRuntimeError(failure.code().value() != 0 ? failure.code().value() : EAGAIN,
                             "starting a job");
      break;
    }
  }

  bool ended = false;
  for (std::size_t index = 0; index < total; ++index) {
    JobOutcome outcome;
    {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        // Once the run has ended, a job not started never starts.
        jobDone.wait(lock, [&] {
          const JobOutcome& shared = outcomes[index];
          return shared.done || !shared.part.empty() ||
                 (!queue.started(index) && (ended || !queue.mayStart(index)));
        });
        if (outcomes[index].part.empty()) break;
        // A part of the text of the job under way: out at once, while the
        // job makes the next one.
        const std::string part = std::move(outcomes[index].part);
        outcomes[index].part.clear();
        lock.unlock();
        textRoom.notify_all();
        console.write(part);
        console.flush();
        lock.lock();
      }
      if (!outcomes[index].done) {
        outcomes.erase(index);
        queue.written();
        finished = index + 1;
        textRoom.notify_all();
        continue;
      }
      outcome = std::move(outcomes[index]);
      outcomes.erase(index);
    }
    console.write(outcome.text);
    console.flush();
    tally.converted += outcome.delivered;
    if (outcome.failure) {
      tally.failed.push_back({jobs.name(index), report::failureLine(*outcome.failure)});
      if (tally.firstStatus == 0) tally.firstStatus = outcome.failure->exitStatus();
      if (!keepGoing && !ended) {
        ended = true;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          noMore = true;
        }
        roomAhead.notify_all();
      }
    }
    bool spreadsAgain = false;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      spreadsAgain = queue.written();
      finished = index + 1;
    }
    // The next job's text may go out in parts now. One more job may start;
    // every waiting worker may, once the texts held no longer keep the
    // jobs in order.
    textRoom.notify_all();
    if (spreadsAgain) {
      roomAhead.notify_all();
    } else {
      roomAhead.notify_one();
    }
  }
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
  // The buffers of a conversion and the notes it follows: one allocation
  // each for the whole run. The buffers are not cleared first (nothing is
  // read from them that was not put there, as they hold the last file's
  // bytes in a run of several), so a small file touches few of their pages.
  auto state = std::make_unique_for_overwrite<smf::ConversionState>();
  auto sounding = std::make_unique<dequantizer::SoundingNotes>();
  report.banner();

  DequantizeSettings settings = startingSettings;
  const std::vector<std::string> fileNames = parseCommandLine(arguments, settings);
  if (settings.showDefaults) {
    printDefaultValues(console, DequantizeSettings{});
    return 0;
  }
  const OutputSettings& output = settings.output;
  if (fileNames.empty() && output.standardInputs == 0) {
    // A terminal that shows UTF-8 would show the Shift-JIS bytes as garbage;
    // a pipe or a file gets the bytes it always got.
    const bool utf8 = services.console.interactive() && services.console.localeIsUtf8();
    printUsage(console, utf8 ? Charset::utf8 : Charset::shiftJis);
    return 0;
  }
  const std::uint64_t runSeed =
      settings.seed ? *settings.seed
                    : dequantizer::seedFromClock(services.clock.microsecondsSinceEpoch(),
                                                 services.clock.processId());
  dequantizer::RandomSource random(runSeed);
  ConsoleKeeper consoleKeeper(services.files);
  keepConsoleOutOfNames(fileNames, consoleKeeper);
  consoleKeeper.pause();
  files::RunRecord record;
  // Only --force lets a result replace a file, so only then can it be an
  // input of the run, converted before it or still to come.
  if (output.leavesInputAlone() && output.force)
    record.noteInputs(inputsNamed(fileNames, services.files));
  Tally tally;
  OutputRun run;
  run.runSeed = runSeed;
  run.seedTyped = settings.seed.has_value();
  run.processId = services.clock.processId();
  // The inputs of a mode that leaves them alone, standard input first.
  std::vector<InputName> inputs;
  if (output.leavesInputAlone()) {
    if (output.standardInputs > 0) inputs.push_back({std::string(standardStreamName), true});
    for (const std::string& name : fileNames) inputs.push_back({name, false});
  }
  // The result names of a run of several results: with --jobs they are
  // looked at as the jobs are planned, below.
  const bool resultsLooked =
      output.leavesInputAlone() && !(output.file && *output.file == standardStreamName) &&
      (inputs.size() > 1 || output.variants.value_or(1) > 1) && consoleKeeper.watching();
  if (resultsLooked && !output.jobs) {
    const std::uint32_t variants = output.variants.value_or(0);
    for (const InputName& input : inputs) {
      try {
        for (std::uint32_t variant = variants > 0 ? 1 : 0; variant <= variants; ++variant)
          consoleKeeper.look(planResult(input, variant, output, run, false).resultName);
      } catch (const Failure&) {
        // The run stops at it in its turn.
      }
    }
    consoleKeeper.pause();
  }
  if (output.jobs) {
    // Every file has a random sequence of its own, from the seed and its
    // name, so that a result does not depend on which job converts it or
    // when: any number of jobs gives the same results.
    JobList jobs;
    FolderNumbers folders;
    if (!output.leavesInputAlone()) {
      // Planned in the job alone: a plan in place depends on its name only,
      // and a name the rule refuses fails there as it would here. The
      // result is written next to the input.
      for (const std::string& name : fileNames) jobs.folders.push_back(folders.of(name));
      jobs.waits = waitsInPlace(fileNames, services.files);
      const std::uint64_t seedBase = run.seedTyped ? runSeed & 0xFFFFFFFFu : runSeed;
      jobs.name = [&fileNames](std::size_t job) -> const std::string& { return fileNames[job]; };
      jobs.make = [&fileNames, &output, seedBase](std::size_t job) {
        files::FilePlan plan = planInPlace(fileNames[job]);
        plan.dryRun = output.dryRun;
        plan.seed = resultSeed(seedBase, fileNames[job]);
        JobPlans made;
        made.count = 1;
        made.plan = [plan = std::move(plan)](std::uint32_t) { return plan; };
        return made;
      };
    } else {
      // Each input is planned up front, in the order of the command line,
      // so that of two inputs that would write one result the first keeps
      // it; the job plans it again without taking the names. Read by every
      // worker once the jobs are planned, never changed then:
      std::unordered_map<std::size_t, PlanningStop> stops;
      const std::uint32_t results = output.variants.value_or(0);
      const std::uint32_t firstVariant = results > 0 ? 1 : 0;
      // An input named as the result of an input in front of it waits for
      // every job in front of it, so that it is read once that result is
      // written, as one job at a time reads it (and refuses it).
      std::unordered_set<std::uint64_t> resultKeys;
      std::vector<JobWait> waits(inputs.size());
      for (std::size_t job = 0; job < inputs.size(); ++job) {
        std::uint32_t made = 0;
        std::string_view place = inputs[job].name;
        std::string firstWork;
        if (!inputs[job].standardInput) {
          std::string name = inputs[job].name;
          (void)completeInputName(name);
          if (resultKeys.contains(pathKey(name))) waits[job].afterAll = true;
        }
        try {
          for (std::uint32_t variant = firstVariant; variant <= results; ++variant) {
            files::FilePlan planned = planResult(inputs[job], variant, output, run);
            if (resultsLooked) consoleKeeper.look(planned.resultName);
            if (output.directory) resultKeys.insert(pathKey(planned.resultName));
            jobs.filesOpen = std::max<std::size_t>(
                jobs.filesOpen,
                5 + static_cast<std::size_t>(
                        std::count(planned.resultName.begin(), planned.resultName.end(), '/')));
            if (made++ == 0) firstWork = std::move(planned.workName);
          }
        } catch (const Failure& failure) {
          stops.emplace(job, PlanningStop{made, failure});
        }
        if (made > 0) place = firstWork;
        jobs.folders.push_back(folders.of(place));
      }
      consoleKeeper.pause();
      jobs.waits = std::move(waits);
      jobs.name = [&inputs](std::size_t job) -> const std::string& { return inputs[job].name; };
      jobs.make = [&inputs, &output, &run, stops = std::move(stops), firstVariant,
                   results](std::size_t job) {
        JobPlans made;
        const auto stop = stops.find(job);
        const bool stopped = stop != stops.end();
        made.count = stopped ? stop->second.made : results - firstVariant + 1;
        made.plan = [&inputs, &output, &run, job, firstVariant](std::uint32_t k) {
          return planResult(inputs[job], firstVariant + k, output, run, false);
        };
        if (stopped) made.failure = stop->second.failure;
        return made;
      };
    }
    // A folder made for a result that failed goes once every job is done,
    // where no result took its name in it, however the jobs end.
    record.leaveFoldersToTheEnd();
    struct LeftFoldersGo {
      files::RunRecord& record;
      platform::FileSystem& files;
      ~LeftFoldersGo() {
        try {
          record.removeLeftFolders(files);
        } catch (const std::bad_alloc&) {
          // They stay where they are.
        }
      }
    } leftFoldersGo{record, services.files};
    runJobs(jobs, *output.jobs, services, record, console, report, settings, output.keepGoing,
            tally);
    if (output.keepGoing) report.summary(tally.converted, tally.failed);
    return tally.firstStatus;
  }
  if (!output.leavesInputAlone()) {
    for (const std::string& name : fileNames)
      convertCounted(name, 0, output.keepGoing, report, tally, [&](std::uint32_t) {
        files::FilePlan plan = planInPlace(name);
        plan.dryRun = output.dryRun;
        convertFile(plan, services, record, *state, *sounding, report, settings, random);
      });
  } else {
    for (const InputName& input : inputs)
      convertCounted(input.name, output.variants.value_or(0), output.keepGoing, report, tally,
                     [&](std::uint32_t variant) {
                       const files::FilePlan plan = planResult(input, variant, output, run);
                       convertFile(plan, services, record, *state, *sounding, report, settings,
                                   random);
                     });
  }
  if (!output.keepGoing) return 0;
  report.summary(tally.converted, tally.failed);
  return tally.firstStatus;
}

}  // namespace

std::uint64_t resultSeed(std::uint64_t runSeed, std::string_view inputName) {
  std::uint64_t z = (runSeed ^ nameHash(inputName)) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30u)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27u)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31u);
}

std::string variantName(const std::string& path, std::uint32_t variant) {
  const std::string number = std::to_string(variant);
  const std::size_t dot = text::extensionDot(path);
  if (dot == std::string::npos) return path + "." + number;
  return path.substr(0, dot) + "." + number + path.substr(dot);
}

std::string pathBelow(const std::string& directory, const std::string& inputName) {
  std::string below = directory;
  while (below.size() > 1 && below.back() == '/') below.pop_back();
  for (const std::string_view part : pathParts(inputName, false)) {
    if (below.back() != '/') below += '/';
    below += part;
  }
  return below;
}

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
  const ConsoleChoice choice = consoleChoiceOf(arguments);
  platform::Console console(
      choice.toStandardError && services.errors != nullptr ? *services.errors : services.console);
  report::ReportStyle style;
  style.quiet = choice.quiet;
  // Any value of NO_COLOR, even an empty one, and a terminal that says it
  // is dumb take the colour out of the banner.
  platform::Environment* environment = services.environment;
  style.colour = environment == nullptr ||
                 (!environment->has("NO_COLOR") && environment->value("TERM") != "dumb");
  report::ConsoleReport report(console, style);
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
