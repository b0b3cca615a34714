#include "tools/enhance-host/TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/FdCloser.h"

namespace enhancehost {

namespace {

// A new file beside `path`, named after it with a unique ending; empty with
// error set when none can be made there.
std::string NewFileBeside(const std::filesystem::path &path, const std::string &purpose, std::string &error)
{
    std::string name = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    platform::FdCloser fd(mkstemp(name.data()));
    if (fd.Get() < 0) {
        error = "cannot make the " + purpose + " in " + path.parent_path().string() + ": " + std::strerror(errno);
        return "";
    }
    // mkstemp makes the file private; a trace is for anyone to read.
    (void)fchmod(fd.Get(), 0644);
    return name;
}

}  // namespace

TraceFile::TraceFile(std::string path, std::string working) : m_path(std::move(path)), m_working(std::move(working))
{
}

TraceFile::~TraceFile()
{
    if (!m_working.empty()) {
        (void)unlink(m_working.c_str());
    }
}

std::unique_ptr<TraceFile> TraceFile::Create(const std::string &path, std::string &error)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || path.empty() || absolute.filename().empty()) {
        error = "--trace '" + path + "': expected the name of a new file";
        return nullptr;
    }
    if (std::filesystem::symlink_status(absolute, ec).type() != std::filesystem::file_type::not_found) {
        error = "--trace " + absolute.string() + " exists already; give the name of a new file";
        return nullptr;
    }
    std::string why;
    std::string working = NewFileBeside(absolute, "trace's working file", why);
    if (working.empty()) {
        error = "--trace " + absolute.string() + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<TraceFile>(new TraceFile(absolute.string(), std::move(working)));
}

std::string TraceFile::Closed(const std::string &events)
{
    // The library writes each event as one line: a line that is not a whole
    // object is an event still being written.
    std::string closed = "[";
    std::istringstream lines(events);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            line.erase(0, 1);
        }
        if (!line.empty() && line.back() == ',') {
            line.pop_back();
        }
        if (line.empty() || line.front() != '{' || !nlohmann::json::accept(line)) {
            continue;
        }
        closed += closed.size() == 1 ? "" : ",\n";
        closed += line;
    }
    return closed + "\n]\n";
}

int32_t TraceFile::Close(std::string &error)
{
    std::ifstream in(m_working, std::ios::binary);
    std::ostringstream events;
    events << in.rdbuf();
    const std::string closed = NewFileBeside(m_path, "trace", error);
    if (closed.empty()) {
        return -1;
    }
    {
        std::ofstream out(closed, std::ios::binary | std::ios::trunc);
        out << Closed(events.str());
        out.flush();
        if (!out) {
            error = "cannot write the trace " + m_path;
            (void)unlink(closed.c_str());
            return -1;
        }
    }
    // A link, unlike a rename, never replaces a file that appeared meanwhile.
    const bool linked = link(closed.c_str(), m_path.c_str()) == 0;
    const int linkError = errno;
    (void)unlink(closed.c_str());
    if (!linked) {
        error = "cannot write the trace " + m_path + ": " + std::strerror(linkError);
        return -1;
    }
    // Late events of the library's threads go to the removed file.
    (void)unlink(m_working.c_str());
    m_working.clear();
    return 0;
}

}  // namespace enhancehost
