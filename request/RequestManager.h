#pragma once

// The request store of one request type: one RequestData per stored
// request, found again on disk at start-up, created when the capture side
// reports a new request, removed by the remove handlers. One instance per
// type, registered in yx::Type2InstMap<QIRReqType, RequestManager>.
//
// Lock order: m_mutex before a RequestData's m_mutex; the start-up scan
// and the removals take the file manager's and the frame registry's locks
// while holding both.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/QIRDefines.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/RequestData.h"
#include "stage/StagePaths.h"

class RequestManager {
public:
    // The name of the thread that measures the extra directory during a scan,
    // as the thread seam sees it.
    static constexpr const char *EXTRA_MEASURE_THREAD = "qir extra stat";

    explicit RequestManager(QIRReqType reqType);
    RequestManager(const RequestManager &) = delete;
    RequestManager &operator=(const RequestManager &) = delete;

    // Rebuilds the store and the file manager's byte count from the stage
    // directories, holding the store's lock throughout, so a removal waits
    // for the scan. Names that are not decimal request ids are skipped (but
    // their bytes counted: the count is what the directories hold).
    void InitRequestManager() EXCLUDES(m_mutex);
    // Empty when the id is already stored.
    std::shared_ptr<RequestData> CreateRequestData(uint64_t requestId) EXCLUDES(m_mutex);
    std::shared_ptr<RequestData> GetRequestData(uint64_t requestId) EXCLUDES(m_mutex);
    // 0 when the request's files are gone; -1 when it is not stored or a
    // file could not be removed. The entry is erased either way.
    int32_t RemoveRequest(uint64_t requestId) EXCLUDES(m_mutex);
    void RemoveAllRequest() EXCLUDES(m_mutex);
    // Ascending ids.
    std::vector<uint64_t> GetPendingRequests() EXCLUDES(m_mutex);
    // Every stored entry in ascending id order, taken in one pass under the
    // lock, with the removal count at that moment: the expiry pass visits the
    // entries without a lookup per id while no removal came in between.
    struct Entries {
        std::vector<std::pair<uint64_t, std::shared_ptr<RequestData>>> entries;
        uint64_t removals = 0;
    };
    Entries GetRequestEntries() EXCLUDES(m_mutex);
    // How many entries were erased so far; it only grows.
    uint64_t GetRemovalCount() const { return m_removals.load(std::memory_order_acquire); }
    void RemoveOutputVidFile();
    void DumpEvent() EXCLUDES(m_mutex);

    // A stored file name as a request id: decimal digits only, no leading
    // zero, within 64 bits. False for anything else.
    static bool ParseRequestId(const std::string &name, uint64_t &requestId);

private:
    // What decoding the stored records found.
    struct ScannedRecords;

    // The scan's work; the bytes of the type's stage directories.
    uint64_t ScanLocked(const QirPaths &paths, bool &loadedAny) REQUIRES(m_mutex);
    // The scan's steps: list the stored requests, decode their records,
    // then register the extra buffers that the decoded records name.
    std::vector<std::string> ListStoredRequests(const QirPaths &paths);
    void DecodeRecordsLocked(const QirPaths &paths, const std::vector<std::string> &names, ScannedRecords &scanned)
        REQUIRES(m_mutex);
    static void RegisterExtras(ScannedRecords &scanned, const std::vector<FileOperate::FileStat> &stats);
    std::shared_ptr<RequestData> CreateRequestDataLocked(uint64_t requestId) REQUIRES(m_mutex);

    platform::Mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<RequestData>> m_requestDataMap GUARDED_BY(m_mutex);
    // Raised under m_mutex with every erase; read without it.
    std::atomic<uint64_t> m_removals{0};
    const QIRReqType m_reqType;
};
