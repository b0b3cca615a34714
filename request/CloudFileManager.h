#pragma once

// The account of the cloud files: the information and data file that some
// finished requests leave for a later upload by another host component. It
// records each request's bytes when its files are announced, keeps the total
// under a size limit by deleting the lowest ids first, loads a request's two
// files into camera buffers, and deletes a request's files. A removal or an
// eviction is reported only once the files are gone. A process-wide
// singleton; the cloud handlers call it on their callers' threads, and host
// components call InitExistRequest, which is exported with GetInstance.
//
// Every operation holds m_mutex for its whole run, file reads, deletions and
// callback invocations included: a callback must not call back into the store.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/QIRMessage.h"
#include "image_enhance/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudFileList.h"

namespace YxCamera {
class ICameraBuffer;
}

// Never destroyed: the cloud handlers use them until the process ends.
inline const std::string &CLOUD_PATH = *new const std::string("/data/vendor/camera/ppdatas/cloud/");
inline const std::string &CLOUD_INFO_SUFFIX = *new const std::string(".info");
inline const std::string &CLOUD_DATA_SUFFIX = *new const std::string(".data");
constexpr const char *CLOUD_MAX_SIZE_KEY = "vendor.camera.debug.cloud.maxsize";
constexpr uint64_t CLOUD_DEFAULT_MAX_SIZE = 1073741824ULL;

class CloudFileManager {
public:
    // The limit is read from CLOUD_MAX_SIZE_KEY when the instance is built,
    // on first use, and stays for the life of the process.
    IPS_EXPORT static CloudFileManager &GetInstance();

    // 0 when the request is recorded; -1 when a file is missing or the two
    // are larger than the limit. Evicts the lowest ids while over the limit,
    // reporting each through the callback.
    int32_t AddRequest(uint64_t requestId, QIRMsgCallback callback) EXCLUDES(m_mutex);
    // Deletes the request's files, recorded or not, and drops it from the
    // account; reports it through the callback when one is given and neither
    // file is left.
    void RemoveRequest(uint64_t requestId, QIRMsgCallback callback) EXCLUDES(m_mutex);
    // Appends the information file and then the data file; `out` is left
    // alone on failure (-1). The request need not be recorded.
    int32_t GetRequest(uint64_t requestId, std::vector<CloudFileBuffer> &out) EXCLUDES(m_mutex);
    // Rebuilds the account from the files in the cloud directory. Does not evict.
    IPS_EXPORT void InitExistRequest() EXCLUDES(m_mutex);

    uint64_t GetMaxFileSize() const { return m_maxFileSize; }
    // The account as it stands: bytes per recorded id, and their total.
    std::map<uint64_t, uint64_t> GetRequestSizes() EXCLUDES(m_mutex);
    uint64_t GetTotalSize() EXCLUDES(m_mutex);

    // The parameter's text as the limit: mebibytes, an integer with the base
    // taken from its prefix; CLOUD_DEFAULT_MAX_SIZE when the text is empty,
    // does not start with a number, is not positive or the byte count would
    // not fit 63 bits.
    static uint64_t ParseMaxFileSize(const char *text);

    CloudFileManager(const CloudFileManager &) = delete;
    CloudFileManager &operator=(const CloudFileManager &) = delete;

private:
    CloudFileManager();

    int32_t AddRequestImpl(uint64_t requestId) REQUIRES(m_mutex);
    // True when neither of the request's files is left.
    bool RemoveRequestImpl(uint64_t requestId) REQUIRES(m_mutex);
    // Deletes one file of the request when it exists; true when it is gone.
    static bool RemoveCloudFile(uint64_t requestId, const std::string &path, uint64_t size, bool recorded,
                                const char *kind);
    void RemoveOverSizeRequest(const QIRMsgCallback &callback) REQUIRES(m_mutex);
    CloudFileList GetCloudFileList(uint64_t requestId) const;
    int32_t LoadFile(const std::string &path, uint64_t size, std::shared_ptr<YxCamera::ICameraBuffer> &out) const;

    platform::Mutex m_mutex;
    // Ascending ids are the eviction order.
    std::map<uint64_t, uint64_t> m_requestIds GUARDED_BY(m_mutex);
    uint64_t m_totalSize GUARDED_BY(m_mutex) = 0;
    const uint64_t m_maxFileSize;
};
