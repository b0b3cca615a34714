#include "tools/capture-writer/StoredRequestWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/DeviceRoot.h"
#include "platform/FdCloser.h"
#include "stage/StoredFileWriter.h"

namespace capturewriter {
namespace {

bool WriteAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the file system has no unnamed files: the file is written under a
// temporary name in its directory and linked in under its own name, which,
// unlike a rename, never replaces a file that is there.
bool WriteByLink(const std::filesystem::path &path, const std::string &content, int &linkError)
{
    static std::atomic<uint64_t> counter{0};
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                              std::to_string(counter.fetch_add(1)) + ".tmp");
    bool ok = false;
    {
        platform::FdCloser fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ok = fd.Get() >= 0 && WriteAll(fd.Get(), content);
    }
    if (ok) {
        ok = link(temp.c_str(), path.c_str()) == 0;
        linkError = ok ? 0 : errno;
    }
    (void)unlink(temp.c_str());
    return ok;
}

}  // namespace

StoredRequestWriter::~StoredRequestWriter()
{
    if (m_keep) {
        return;
    }
    // Only the files written are on the list: a name that was taken belongs
    // to someone else.
    for (const std::string &file : m_files) {
        std::error_code ec;
        std::filesystem::remove(platform::DeviceRoot::Resolve(file), ec);
    }
}

bool StoredRequestWriter::WriteFile(const std::string &devicePath, const std::string &content)
{
    const std::filesystem::path path(platform::DeviceRoot::Resolve(devicePath));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    bool linked = false;
    bool tried = false;
    int linkError = 0;
    {
        // Written unnamed in its directory and linked in at the end, so that
        // a writer killed midway leaves no stray temporary file either.
        platform::FdCloser fd(open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (fd.Get() >= 0) {
            tried = true;
            if (WriteAll(fd.Get(), content)) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
                linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
                linkError = linked ? 0 : errno;
            }
        }
    }
    if (!tried) {
        linked = WriteByLink(path, content, linkError);
    }
    if (!linked) {
        m_error = linkError == EEXIST ? path.string() + " exists already; the writer never replaces a stage file"
                                      : "cannot write " + path.string();
        return false;
    }
    m_files.push_back(devicePath);
    m_bytes += content.size();
    return true;
}

bool StoredRequestWriter::WriteStored(const std::string &devicePath, const std::string &payload)
{
    return WriteFile(devicePath, yx::StoredFileWriter::Encode(payload));
}

}  // namespace capturewriter
