#include "host/FileOperate.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/DeviceRoot.h"
#include "platform/Env.h"
#include "platform/FdCloser.h"

namespace {

// Below this many names a batch is measured on the calling thread: starting
// a thread costs more than a few hundred lookups.
constexpr size_t NAMES_PER_THREAD = 512;
constexpr size_t MAX_STAT_THREADS = 4;
// A whole directory is measured while its caller goes on with other work,
// so it may take a few more threads than a batch the caller waits for.
constexpr size_t MAX_DIRECTORY_STAT_THREADS = 8;

// Every lookup is of the directory entry itself (lstat): a symbolic link is
// never followed, so it counts the bytes of its own entry (as `ls -l` shows
// them), not those of a file somewhere else, and the byte count keeps
// equalling what the stage directories hold.
FileOperate::FileStat ToFileStat(int rc, const struct stat &st)
{
    FileOperate::FileStat result;
    result.exists = rc == 0;
    result.size =
        (rc == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ? static_cast<uint64_t>(st.st_size) : 0;
    return result;
}

// One share of a batch: names [begin, end) looked up relative to dirFd.
struct StatShare {
    int dirFd = -1;
    const std::vector<std::string> *names = nullptr;
    std::vector<FileOperate::FileStat> *stats = nullptr;
    size_t begin = 0;
    size_t end = 0;
};

void MeasureShare(const StatShare &share)
{
    for (size_t i = share.begin; i < share.end; ++i) {
        struct stat st {};
        const int rc = fstatat(share.dirFd, (*share.names)[i].c_str(), &st, AT_SYMLINK_NOFOLLOW);
        (*share.stats)[i] = ToFileStat(rc, st);
    }
}

void *MeasureShareEntry(void *arg)
{
    StatShare share = *static_cast<const StatShare *>(arg);
    // A descriptor of its own: threads looking up through one shared
    // descriptor contend on its reference count in every call.
    platform::FdCloser ownFd(openat(share.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (ownFd.Get() >= 0) {
        share.dirFd = ownFd.Get();
    }
    MeasureShare(share);
    return nullptr;
}

// Joins the helper threads that were started, on every path out.
class ShareThreads {
public:
    ShareThreads() : m_env(platform::Env::Default()) {}
    ~ShareThreads()
    {
        for (size_t i = 0; i < m_count; ++i) {
            (void)pthread_join(m_threads[i], nullptr);
        }
    }
    ShareThreads(const ShareThreads &) = delete;
    ShareThreads &operator=(const ShareThreads &) = delete;

    // False when no thread could be started; the caller then measures the
    // share itself.
    bool Start(StatShare *share)
    {
        if (m_count == MAX_DIRECTORY_STAT_THREADS ||
            m_env->StartThread(FileOperate::MEASURE_THREAD, m_threads[m_count], MeasureShareEntry, share) != 0) {
            return false;
        }
        ++m_count;
        return true;
    }

private:
    const std::shared_ptr<platform::Env> m_env;
    pthread_t m_threads[MAX_DIRECTORY_STAT_THREADS]{};
    size_t m_count = 0;
};

// Shares a batch of names of the directory open at dirFd out over a few
// threads, since each lookup is a system call of its own.
void MeasureBatch(int dirFd, const std::vector<std::string> &names, std::vector<FileOperate::FileStat> &stats,
                  size_t maxThreads)
{
    const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t shareCount = std::max<size_t>(1, std::min({maxThreads, hardware, names.size() / NAMES_PER_THREAD}));
    const size_t perShare = (names.size() + shareCount - 1) / shareCount;
    StatShare shares[MAX_DIRECTORY_STAT_THREADS];
    for (size_t i = 0; i < shareCount; ++i) {
        shares[i] = StatShare{dirFd, &names, &stats, std::min(names.size(), i * perShare),
                              std::min(names.size(), (i + 1) * perShare)};
    }
    // Declared after the shares: joined before they go.
    ShareThreads threads;
    for (size_t i = 1; i < shareCount; ++i) {
        if (!threads.Start(&shares[i])) {
            MeasureShare(shares[i]);
        }
    }
    MeasureShare(shares[0]);
}

}  // namespace

FileOperate &FileOperate::GetInstance()
{
    static FileOperate *instance = new FileOperate();  // never destroyed: used by threads that outlive main
    return *instance;
}

bool FileOperate::FileExists(const std::string &path)
{
    return platform::Env::Default()->StatEntry(platform::DeviceRoot::Resolve(path)).exists;
}

uint64_t FileOperate::GetFileSize(const std::string &path)
{
    return platform::Env::Default()->StatEntry(platform::DeviceRoot::Resolve(path)).size;
}

uint64_t FileOperate::GetStreamSize(FILE *fp)
{
    if (fp == nullptr) {
        return 0;
    }
    struct stat st {};
    return ToFileStat(fstat(fileno(fp), &st), st).size;
}

void FileOperate::GetFileStats(const std::string &dir, const std::vector<std::string> &names,
                               std::vector<FileStat> &stats)
{
    stats.assign(names.size(), FileStat());
    if (names.empty()) {
        return;
    }
    platform::FdCloser dirFd(open(platform::DeviceRoot::Resolve(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) {
        // A directory that cannot be opened may still let its files be
        // looked up by path; give the answer a single lookup would.
        const std::shared_ptr<platform::Env> env = platform::Env::Default();
        for (size_t i = 0; i < names.size(); ++i) {
            stats[i] = env->StatEntry(platform::DeviceRoot::Resolve(dir + names[i]));
        }
        return;
    }
    MeasureBatch(dirFd.Get(), names, stats, MAX_STAT_THREADS);
}

int32_t FileOperate::GetDirectoryStats(const std::string &dir, std::vector<std::string> &names,
                                       std::vector<FileStat> &stats)
{
    stats.clear();
    const std::string resolved = platform::DeviceRoot::Resolve(dir);
    if (platform::Env::Default()->ListDirectory(resolved, names) != 0) {
        return -1;
    }
    stats.assign(names.size(), FileStat());
    if (names.empty()) {
        return 0;
    }
    platform::FdCloser dirFd(open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (dirFd.Get() < 0) {
        // Gone since it was listed: its files are gone with it.
        return 0;
    }
    MeasureBatch(dirFd.Get(), names, stats, MAX_DIRECTORY_STAT_THREADS);
    return 0;
}

int32_t FileOperate::RemoveFile(const std::string &path)
{
    return platform::Env::Default()->RemoveFile(platform::DeviceRoot::Resolve(path));
}
