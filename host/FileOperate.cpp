#include "host/FileOperate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/DeviceRoot.h"

FileOperate &FileOperate::GetInstance() {
    static FileOperate *instance = new FileOperate();  // never destroyed: used by threads that outlive main
    return *instance;
}

bool FileOperate::FileExists(const std::string &path) {
    struct stat st {};
    return stat(platform::DeviceRoot::Resolve(path).c_str(), &st) == 0;
}

uint64_t FileOperate::GetFileSize(const std::string &path) {
    struct stat st {};
    if (stat(platform::DeviceRoot::Resolve(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

int32_t FileOperate::RemoveFile(const std::string &path) {
    // Claim one injected failure, if any are left, without going below 0.
    uint32_t left = m_failRemovals.load();
    while (left > 0) {
        if (m_failRemovals.compare_exchange_weak(left, left - 1)) {
            return -1;
        }
    }
    return unlink(platform::DeviceRoot::Resolve(path).c_str()) == 0 ? 0 : -1;
}

void FileOperate::FailNextRemovals(uint32_t count) {
    m_failRemovals.store(count);
}
