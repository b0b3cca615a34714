#pragma once

// The trace file of a run. The library writes its trace events as one JSON
// array that it closes only at a normal exit, which enhance-host never has
// once the library is loaded (its threads outlive main). So the library
// writes to a working file of our own, a new hidden file in the trace's
// directory whose name cannot clash with a user's, and Close writes the
// asked-for file from it: every whole event so far, the array closed.
// Neither ever replaces or removes a file that was there.

#include <cstdint>
#include <memory>
#include <string>

namespace enhancehost {

class TraceFile {
public:
    // Checks the path before any work starts and makes the working file:
    // null with error set when the path is taken (a file or a directory)
    // or its directory is missing or not writable.
    static std::unique_ptr<TraceFile> Create(const std::string &path, std::string &error);
    // Removes the working file; a run that never closed leaves nothing.
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    const std::string &Path() const { return m_path; }
    // Where the library writes its events.
    const std::string &WorkingPath() const { return m_working; }
    // Writes the closed array as the new file asked for (an error when the
    // name was taken meanwhile) and removes the working file; 0, or -1 with
    // error set.
    int32_t Close(std::string &error);
    // The closed array of the whole events of a trace that is still open.
    static std::string Closed(const std::string &events);

private:
    TraceFile(std::string path, std::string working);

    std::string m_path;
    std::string m_working;
};

}  // namespace enhancehost
