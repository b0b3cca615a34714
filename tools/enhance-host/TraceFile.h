#pragma once

// The trace file of a run. The library writes its trace events as one JSON
// array that it closes only at a normal exit, which enhance-host never has
// once the library is loaded (its threads outlive main). So the library
// writes to a working file beside the one asked for, and Close writes the
// asked-for file from it: every whole event so far, the array closed.

#include <cstdint>
#include <string>

namespace enhancehost {

class TraceFile {
public:
    explicit TraceFile(std::string path);

    // Where the library writes its events.
    std::string WorkingPath() const { return m_path + ".events"; }
    // Writes the closed array to the file asked for and removes the working
    // file; 0, or -1 with error set.
    int32_t Close(std::string &error) const;
    // The closed array of the whole events of a trace that is still open.
    static std::string Closed(const std::string &events);

private:
    std::string m_path;
};

}  // namespace enhancehost
