#pragma once

// enhance-host's subcommands on top of the pieces: prepares the device root,
// loads the library, runs the host and client, and prints the summary.

#include <memory>
#include <ostream>
#include <string>

#include "tools/enhance-host/HostOptions.h"

namespace enhancehost {

class ICaptureStore;
class TraceFile;
struct RunPlan;
struct RunSummary;

struct HostPaths {
    std::string library;      // libimage_enhance.so when --library is not given
    std::string defaultRoot;  // the demo's fresh root when --root is not given; empty: none
};

class HostProgram {
public:
    // store may be null (a test's program that stores nothing); the
    // subcommands that need one then say so.
    HostProgram(HostPaths paths, ICaptureStore *store, std::ostream &out, std::ostream &err, bool terminal);

    // Exit code of a run whose images failed or were dropped beyond what
    // its options asked for (a hot device's HIGH_THERMAL, an interrupt's
    // ABORT).
    static constexpr int EXIT_IMAGES_FAILED = 3;
    // Where a run notes each image whose final callback arrived, so that a
    // run after a kill does not process it again.
    static constexpr const char *FINISHED_JOURNAL = "/enhance-host/finished";

    // The process's exit code: 0 done, 1 failed (the reason is on err),
    // EXIT_IMAGES_FAILED.
    int Run(const HostOptions &options);
    // True once the library was loaded: its threads then run until the
    // process ends, and the process must not run the library's static
    // destructors under them.
    bool ServiceLoaded() const { return m_serviceLoaded; }

private:
    int Inspect(const HostOptions &options);
    int Capture(const HostOptions &options);
    int Service(const HostOptions &options, RunPlan &plan, TraceFile *trace);
    int Fail(const std::string &message);
    // True (and says so on err) when images failed or were dropped beyond
    // what the options asked for.
    bool Unexpected(const HostOptions &options, const RunSummary &summary) const;
    void Print(const HostOptions &options, const RunSummary &summary);

    HostPaths m_paths;
    ICaptureStore *m_store;
    std::ostream &m_out;
    std::ostream &m_err;
    bool m_terminal;
    bool m_serviceLoaded = false;
};

}  // namespace enhancehost
