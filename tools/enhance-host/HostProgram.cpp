/*
 * Turns parsed options into one of four subcommands and an exit code. Inspect and capture finish
 * on their own, while demo and process fill in a RunPlan, hand it to Service and end in a HostRun
 * against the loaded library. Options and root are checked first, then come the trace, the root's
 * contents and the device settings, and the library last, so that it starts on a prepared root.
 * The scene manifest links the subcommands: demo and capture write it, and process reads it back
 * to learn which scene the stored captures show.
 */
#include "tools/enhance-host/HostProgram.h"

#include <filesystem>

#include <chrono>

#include "tools/enhance-host/CaptureBatch.h"
#include "tools/enhance-host/ClientError.h"
#include "tools/enhance-host/DeviceSetup.h"
#include "tools/enhance-host/DirectoryMergedOutputs.h"
#include "tools/enhance-host/HostRun.h"
#include "tools/enhance-host/ICaptureStore.h"
#include "tools/enhance-host/LoadedService.h"
#include "tools/enhance-host/RequestIds.h"
#include "tools/enhance-host/SceneManifest.h"
#include "tools/enhance-host/StageListing.h"
#include "tools/enhance-host/SummaryReport.h"
#include "tools/enhance-host/TraceFile.h"

namespace enhancehost {

namespace {

// A path that exists but is no directory gives false, so a plain file is refused as a demo root.
// is_empty gives false on an error, so a directory that cannot be read counts as used.
bool IsEmptyOrMissing(const std::string &dir)
{
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        return true;
    }
    return std::filesystem::is_directory(dir, ec) && std::filesystem::is_empty(dir, ec);
}

// Whether a root an earlier run, a crash or the capture path left has
// stage directories; a directory without them is someone else's.
bool HasStageDirectories(const std::string &root)
{
    // An error reads as false, so a non-empty root whose stage directories cannot be looked up is
    // refused, not processed.
    std::error_code ec;
    return std::filesystem::is_directory(root + DeviceSetup::STAGE_DIR, ec);
}

// Whether a failed image is what the run's options asked for: a hot device
// fails images with HIGH_THERMAL, an interrupt aborts them.
bool AskedFor(const HostOptions &options, int32_t code)
{
    // A level below HOT_LEVEL does not excuse HIGH_THERMAL. The excuse holds for the whole run: an
    // ABORT that arrived before the interrupt was sent is excused too.
    return (code == ClientError::HIGH_THERMAL && options.thermalSet && options.thermalLevel >= DeviceSetup::HOT_LEVEL) ||
           (code == ClientError::ABORT && options.interruptSet);
}

// Shared by demo and capture, so that both record the same fields and Capture can compare them
// with an earlier manifest. The number of captures is left out, since later runs may add more to
// the same root.
SceneManifestData ManifestOf(const HostOptions &options)
{
    SceneManifestData data;
    data.scene.width = options.width;
    data.scene.height = options.height;
    data.scene.format = options.format;
    data.scene.noise = options.noise;
    data.scene.seed = options.seed;
    data.frames = options.frames;
    return data;
}

}  // namespace

// The store and both streams are borrowed and must outlive this object.
HostProgram::HostProgram(HostPaths paths, ICaptureStore *store, std::ostream &out, std::ostream &err, bool terminal)
    : m_paths(std::move(paths)), m_store(store), m_out(out), m_err(err), m_terminal(terminal)
{
}

// Returns the exit code, so that callers can report and leave in one statement.
int HostProgram::Fail(const std::string &message)
{
    m_err << "enhance-host: " << message << "\n";
    return 1;
}

int HostProgram::Run(const HostOptions &options)
{
    if (options.command == HostCommand::INSPECT) {
        return Inspect(options);
    }
    if (options.command == HostCommand::CAPTURE) {
        return Capture(options);
    }
    // Every check that can refuse the run comes before it touches a root.
    RunPlan plan;
    // From here on the command is demo or process. They differ mainly in plan.store: a demo fills
    // it with new ids, while process leaves it empty, which tells Service and HostRun that the
    // captures are in the root already.
    plan.command = options.command == HostCommand::DEMO ? "demo" : "process";
    plan.root = options.root;
    std::string error;
    // Only the value is checked here; Service applies it once the root is there.
    if (options.storageLimitSet && DeviceSetup::CheckStorageLimit(options.storageLimit, error) != 0) {
        return Fail(error);
    }
    std::error_code ec;
    if (options.command == HostCommand::DEMO) {
        if (m_store == nullptr) {
            return Fail("this build has no capture writer to store the demo's captures with");
        }
        if (plan.root.empty() && m_paths.defaultRoot.empty()) {
            return Fail("demo needs --root DIR (a missing or empty directory): this program has no default root");
        }
        // A root named by the user is not wiped as the default one is, so it must be fresh
        // already.
        if (!plan.root.empty() && !IsEmptyOrMissing(plan.root)) {
            return Fail("--root " + plan.root +
                        ": a demo needs a fresh root (missing or empty); use process on a "
                        "used one");
        }
    } else if (!std::filesystem::is_directory(plan.root, ec)) {
        return Fail("--root " + plan.root + " is not a directory");
    } else if (!IsEmptyOrMissing(plan.root) && !HasStageDirectories(plan.root)) {
        // An empty directory does not get here, as it holds nothing of anyone's. The run writes a
        // thermal node and other files below the root, which must not end up in an unrelated
        // directory.
        return Fail("--root " + plan.root + " holds no stage directories (" + DeviceSetup::STAGE_DIR +
                    "): not a device root; give an empty directory or one a run, the capture path or "
                    "stage-write left");
    }
    // Opened before the default root is wiped, so that an unusable trace path costs no earlier
    // results. Run owns the trace and lends it to Service; null means no trace.
    std::unique_ptr<TraceFile> trace;
    if (!options.trace.empty()) {
        trace = TraceFile::Create(options.trace, error);
        if (trace == nullptr) {
            return Fail(error);
        }
    }
    if (options.command == HostCommand::DEMO) {
        if (plan.root.empty()) {
            // The default root is ours: each demo starts it afresh.
            plan.root = m_paths.defaultRoot;
            std::filesystem::remove_all(plan.root, ec);
        }
        // A directory that is there already is no error, which covers an empty --root.
        std::filesystem::create_directories(plan.root, ec);
        if (ec) {
            return Fail("cannot create " + plan.root + ": " + ec.message());
        }
        plan.store = RequestIds::Next(plan.root, options.count, std::chrono::system_clock::now(), error);
        // An empty list is the sign of failure. Passing it on would make the demo look like a
        // restart with nothing to store.
        if (plan.store.empty()) {
            return Fail("--root " + plan.root + ": " + error);
        }
        SceneManifestData data = ManifestOf(options);
        if (SceneManifest::Write(plan.root, data, error) != 0) {
            return Fail(error);
        }
        plan.scene = data.scene;
        plan.frames = data.frames;
    } else {
        SceneManifestData data;
        // After a failed read the plan keeps its default scene; Service sets up pictures only for
        // a scene width other than 0.
        if (SceneManifest::Read(plan.root, data, error) == 0) {
            plan.scene = data.scene;
            plan.frames = data.frames;
        } else {
            // Captures stored by someone else: processed all the same, without pictures.
            m_err << "enhance-host: " << error << "; no pictures for this root\n";
        }
    }
    // Kept under the root, so that a later process run on that root finds it and a wiped default
    // root loses it along with its images.
    plan.finishedJournal = plan.root + FINISHED_JOURNAL;
    return Service(options, plan, trace.get());
}

// Needs neither the library nor a scene manifest, so it also works on a root whose captures came
// from elsewhere.
int HostProgram::Inspect(const HostOptions &options)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec)) {
        return Fail("--root " + options.root + " is not a directory");
    }
    StageContents contents = StageListing::List(options.root);
    if (options.json) {
        m_out << StageListing::Json(options.root, contents).dump(2) << "\n";
    } else {
        m_out << StageListing::Table(options.root, contents);
    }
    return 0;
}

// Adds captures to an existing root and leaves their processing to a later run. The library is not
// loaded.
int HostProgram::Capture(const HostOptions &options)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec)) {
        return Fail("--root " + options.root + " is not a directory");
    }
    if (m_store == nullptr) {
        return Fail("this build has no capture writer to store captures with");
    }
    SceneManifestData data = ManifestOf(options);
    SceneManifestData previous;
    std::string error;
    // One manifest describes all captures of a root, and process draws and measures them against
    // its scene. A root filled with seed 1 therefore refuses seed 2, whose manifest would
    // misdescribe the captures already there. A root without a readable manifest passes and gets
    // one below.
    if (SceneManifest::Read(options.root, previous, error) == 0 &&
        (previous.scene.width != data.scene.width || previous.scene.height != data.scene.height ||
         previous.scene.format != data.scene.format || previous.scene.seed != data.scene.seed ||
         previous.scene.noise != data.scene.noise || previous.frames != data.frames)) {
        return Fail("--root " + options.root +
                    " holds captures of another scene; use the same --size, --format, "
                    "--frames, --noise and --seed");
    }
    // Written before the first capture, so that a run killed while storing leaves captures whose
    // scene is known.
    if (SceneManifest::Write(options.root, data, error) != 0) {
        return Fail(error);
    }
    const std::vector<uint64_t> ids =
        RequestIds::Next(options.root, options.count, std::chrono::system_clock::now(), error);
    if (ids.empty()) {
        return Fail("--root " + options.root + ": " + error);
    }
    SyntheticScene scene(data.scene);
    uint32_t stored = 0;
    // Progress goes to m_err, so that m_out holds nothing but the result and --json output stays
    // parseable.
    if (CaptureBatch::Store(*m_store, options.root, ids, scene, options.frames, m_err, m_terminal, stored, error) !=
        0) {
        return Fail(error);
    }
    if (options.json) {
        m_out << nlohmann::json({{"command", "capture"}, {"root", options.root}, {"stored", stored}}).dump(2) << "\n";
    } else {
        m_out << "stored " << stored << " captures in " << options.root << "\n";
    }
    return 0;
}

// Sets up the device, runs the plan and reports, for demo and process alike. Settings are written
// before the library is opened, so that they are in place when its code first runs. trace may be
// null.
int HostProgram::Service(const HostOptions &options, RunPlan &plan, TraceFile *trace)
{
    std::string error;
    // A device always has the node; without --thermal (or until
    // --thermal-after) it reads normal.
    const bool hotFromStart = options.thermalSet && !options.thermalAfterSet;
    // Written on each run, so that a hot level left by an earlier one is reset. Level 5 alone is
    // written here at once; with a thermalAfter of 3 the node starts at 0 and HostRun writes 5
    // after three results.
    if (DeviceSetup::WriteThermal(plan.root, hotFromStart ? options.thermalLevel : 0, error) != 0) {
        return Fail(error);
    }
    if (options.storageLimitSet && DeviceSetup::SetStorageLimit(plan.root, options.storageLimit, error) != 0) {
        return Fail(error);
    }
    // The library writes to the working path, and the plan gets the same one for the timeline. The
    // final path enters the summary only after Close succeeded.
    DeviceSetup::ExportEnvironment(plan.root, trace == nullptr ? "" : trace->WorkingPath());
    plan.trace = trace == nullptr ? "" : trace->WorkingPath();

    plan.thermalAfterSet = options.thermalAfterSet;
    plan.thermalAfter = options.thermalAfter;
    plan.thermalLevel = options.thermalLevel;
    plan.interruptSet = options.interruptSet;
    plan.interruptAfter = options.interruptAfter;
    plan.remove = options.remove;
    // On a restart the number of pending images is unknown until the service is up, so 64 is
    // assumed.
    uint32_t images = plan.store.empty() ? 64 : static_cast<uint32_t>(plan.store.size());
    // Every image may take the service's whole command time-out and a
    // thermal re-check; a hang still ends.
    plan.deadline = std::chrono::seconds(options.deadlineSeconds != 0 ? options.deadlineSeconds : 30 + 12 * images);
    // Width 0 means that no scene is known. picturesDir then stays empty, which makes HostRun skip
    // the pictures.
    if (plan.scene.width != 0) {
        plan.picturesDir = plan.root + "/enhance-host/pictures";
        if (DeviceSetup::SetParameter(plan.root, DeviceSetup::OUTPUT_DIR_KEY, DeviceSetup::OUTPUT_DIR, error) != 0) {
            return Fail(error);
        }
        // The server hands its outputs only to a directory that is there.
        // Its output ids start at 1 in each process: an earlier run's files
        // go first, so that none passes for an output of this run.
        std::error_code ec;
        std::filesystem::remove_all(plan.root + DeviceSetup::OUTPUT_DIR, ec);
        std::filesystem::create_directories(plan.root + DeviceSetup::OUTPUT_DIR, ec);
        if (ec) {
            return Fail("cannot create " + plan.root + DeviceSetup::OUTPUT_DIR + ": " + ec.message());
        }
    }
    DirectoryMergedOutputs outputs(plan.root + DeviceSetup::OUTPUT_DIR);

    const std::string library = options.library.empty() ? m_paths.library : options.library;
    std::unique_ptr<LoadedService> service = LoadedService::Open(library, error);
    if (service == nullptr) {
        return Fail(error);
    }
    // Set before the run, so that the caller learns of the library's threads even when the run
    // fails.
    m_serviceLoaded = true;
    HostRun run(*service, m_store, &outputs, m_err, m_terminal);
    RunSummary summary;
    if (run.Run(plan, summary, error) != 0) {
        return Fail(error);
    }
    // HostRun reads the working file for its timeline, so the trace is closed only after the run.
    if (trace != nullptr) {
        if (trace->Close(error) != 0) {
            return Fail(error);
        }
        summary.traceFile = trace->Path();
    }
    // Printed before the verdict, so that the summary is out even when the exit code is
    // EXIT_IMAGES_FAILED.
    Print(options, summary);
    return Unexpected(options, summary) ? EXIT_IMAGES_FAILED : 0;
}

// With a hot level set and no interrupt, five HIGH_THERMAL and two ABORT failures give unasked =
// 2. Dropped images count whatever the options were, since an aborted image still owes its final
// callback.
bool HostProgram::Unexpected(const HostOptions &options, const RunSummary &summary) const
{
    uint32_t unasked = 0;
    for (const auto &failed : summary.failedByCode) {
        unasked += AskedFor(options, failed.first) ? 0 : failed.second;
    }
    if (unasked == 0 && summary.dropped == 0) {
        return false;
    }
    m_err << "enhance-host: " << unasked << " images failed with an error the options did not ask for, "
          << summary.dropped << " had no final callback\n";
    return true;
}

void HostProgram::Print(const HostOptions &options, const RunSummary &summary)
{
    if (options.json) {
        m_out << SummaryReport::Json(summary).dump(2) << "\n";
    } else {
        m_out << SummaryReport::Table(summary);
    }
}

}  // namespace enhancehost
