#include "tools/enhance-host/TraceFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace enhancehost {

TraceFile::TraceFile(std::string path) : m_path(std::move(path)) {}

std::string TraceFile::Closed(const std::string &events)
{
    // Each event is one object and holds no braces of its own: whatever
    // follows the last closing brace is an event still being written.
    const size_t start = events.find('[');
    const size_t last = events.rfind('}');
    if (start == std::string::npos || last == std::string::npos || last < start) {
        return "[]\n";
    }
    return events.substr(start, last + 1 - start) + "\n]\n";
}

int32_t TraceFile::Close(std::string &error) const
{
    std::ifstream in(WorkingPath(), std::ios::binary);
    std::ostringstream events;
    events << in.rdbuf();
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << Closed(events.str());
    out.flush();
    if (!out) {
        error = "cannot write the trace " + m_path;
        return -1;
    }
    // Late events of the library's threads go to the removed file.
    std::remove(WorkingPath().c_str());
    return 0;
}

}  // namespace enhancehost
