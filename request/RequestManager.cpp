#include "request/RequestManager.h"

#include <pthread.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/DecimalNumber.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "host/FileOperate.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "serialize/QireCaptureRequest.h"
#include "stage/StagePaths.h"

namespace {
constexpr const char *TRACE_TAG = "qireRequestManager";
constexpr const char *BORDER = "+--------------------------------------------------------------------------+";

// Measures a type's extra directory on a thread of its own while the
// records are decoded: both wait on system calls and neither needs the other.
class ExtraDirMeasure {
public:
    explicit ExtraDirMeasure(const std::string &dir) : m_dir(dir) {}
    ~ExtraDirMeasure() { (void)Join(); }
    ExtraDirMeasure(const ExtraDirMeasure &) = delete;
    ExtraDirMeasure &operator=(const ExtraDirMeasure &) = delete;

    void Start()
    {
        m_started = platform::Env::Default()->StartThread(RequestManager::EXTRA_MEASURE_THREAD, m_thread,
                                                          &ExtraDirMeasure::Run, this) == 0;
    }
    // False when the thread did not start or could not list the directory;
    // the caller then measures the files it needs by name.
    bool Join()
    {
        if (m_started) {
            (void)pthread_join(m_thread, nullptr);
            m_started = false;
            m_joined = true;
        }
        return m_joined && m_listed;
    }
    // The measured files by buffer id; valid after Join returned true.
    const std::unordered_map<uint64_t, FileOperate::FileStat> &Stats() const { return m_stats; }
    // Bytes of every file in the directory, named by an id or not.
    uint64_t TotalBytes() const { return m_totalBytes; }

private:
    static void *Run(void *arg)
    {
        auto *self = static_cast<ExtraDirMeasure *>(arg);
        std::vector<std::string> names;
        std::vector<FileOperate::FileStat> stats;
        self->m_listed = FileOperate::GetInstance().GetDirectoryStats(self->m_dir, names, stats) == 0;
        self->m_stats.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            self->m_totalBytes += stats[i].size;
            uint64_t bufferId = 0;
            // A buffer's file is named by its id in decimal; any other name
            // is never asked about.
            if (RequestManager::ParseRequestId(names[i], bufferId)) {
                self->m_stats.emplace(bufferId, stats[i]);
            }
        }
        return nullptr;
    }

    const std::string m_dir;
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
    // Written by the thread only, read after the join.
    bool m_listed = false;
    std::unordered_map<uint64_t, FileOperate::FileStat> m_stats;
    uint64_t m_totalBytes = 0;
};

// Removes the extra buffers that no stored request names and returns their
// bytes. A removal cut short after the record went, or a capture stored only
// in part, leaves them; nothing else would ever remove them.
uint64_t RemoveOrphanedExtras(const std::string &dir,
                              const std::unordered_map<uint64_t, FileOperate::FileStat> &measured,
                              const std::vector<uint64_t> &named)
{
    const std::unordered_set<uint64_t> owned(named.begin(), named.end());
    uint64_t removed = 0;
    for (const auto &entry : measured) {
        if (owned.count(entry.first) != 0) {
            continue;
        }
        IPS_LOGI("remove orphaned extra buffer %{public}lu", entry.first);
        if (FileOperate::GetInstance().RemoveFile(dir + std::to_string(entry.first)) == 0) {
            removed += entry.second.size;
        }
    }
    return removed;
}

void WarnVersionChange(RequestData &requestData, const std::string &currentVersion)
{
    const std::string recorded = requestData.GetRecordSystemVersion();
    if (recorded != currentVersion) {
        IPS_LOGW("system version changed %{public}s -> %{public}s", recorded.c_str(), currentVersion.c_str());
    }
}

// The stats of `extraIds` (one each, in order) and the bytes of the extra
// directory, from the measurement when it listed the directory and by name
// otherwise. With `everyOwnerKnown` the buffers that no record names are
// removed and not counted.
uint64_t MeasureExtras(const std::string &dir, ExtraDirMeasure &measure, const std::vector<uint64_t> &extraIds,
                       bool everyOwnerKnown, std::vector<FileOperate::FileStat> &stats)
{
    if (!measure.Join()) {
        std::vector<std::string> extraNames;
        extraNames.reserve(extraIds.size());
        for (uint64_t bufferId : extraIds) {
            extraNames.push_back(std::to_string(bufferId));
        }
        FileOperate::GetInstance().GetFileStats(dir, extraNames, stats);
        return FileManager::GetDirectorySize(dir);
    }
    // A buffer without an entry in the listing has no file.
    const std::unordered_map<uint64_t, FileOperate::FileStat> &measured = measure.Stats();
    stats.reserve(extraIds.size());
    for (uint64_t bufferId : extraIds) {
        auto it = measured.find(bufferId);
        stats.push_back(it == measured.end() ? FileOperate::FileStat() : it->second);
    }
    uint64_t extraBytes = measure.TotalBytes();
    if (everyOwnerKnown) {
        extraBytes -= RemoveOrphanedExtras(dir, measured, extraIds);
    }
    return extraBytes;
}

}  // namespace

RequestManager::RequestManager(QIRReqType reqType) : m_reqType(reqType) {}

bool RequestManager::ParseRequestId(const std::string &name, uint64_t &requestId)
{
    return yx::DecimalNumber::Parse(name, requestId);
}

void RequestManager::InitRequestManager()
{
    YX_TRACE_SCOPE(TRACE_TAG, "InitRequestManager");
    IPS_LOGI("enter InitRequestManager %{public}d", static_cast<uint32_t>(m_reqType));
    auto paths = QIR_PATH_MAP.find(m_reqType);
    IPS_CHECK_RETURN(paths == QIR_PATH_MAP.end());
    FileManager *fileManager = yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(m_reqType);
    bool loadedAny = false;
    {
        // The whole scan holds the store's lock: a removal that arrived
        // between decoding the records and counting their frame references
        // would delete a frame that a request not yet counted still names.
        platform::MutexLock lock(m_mutex);
        const uint64_t total = ScanLocked(paths->second, loadedAny);
        if (fileManager != nullptr) {
            fileManager->SetSavedRequestTotalSize(total);
        }
    }
    // The status after the whole scan is the one that counts; checking it
    // per request would measure the free space thousands of times. Checked
    // without the store's lock: it may call back into the front ends.
    if (loadedAny && fileManager != nullptr) {
        fileManager->CheckUsedFlashStatus();
    }
}

struct RequestManager::ScannedRecords {
    struct Entry {
        std::shared_ptr<RequestData> requestData;
        RequestData::ScannedRecord record;
        // Where the entry's extra buffers start in extraIds.
        size_t firstStat = 0;
    };
    std::string systemVersion;
    // Orphaned extra buffers are only told apart when every buffer that is
    // stored is known: no request came before the scan, and every record
    // decoded (one that did not might name any buffer).
    bool everyOwnerKnown = true;
    // The decoded records in listing order, and every extra buffer they
    // name, record after record.
    std::vector<Entry> entries;
    std::vector<uint64_t> extraIds;
    // Every file of the request directory: records that do not decode and
    // stray names take space too.
    uint64_t requestBytes = 0;
};

uint64_t RequestManager::ScanLocked(const QirPaths &paths, bool &loadedAny)
{
    const std::vector<std::string> fileNames = ListStoredRequests(paths);
    ScannedRecords scanned;
    scanned.systemVersion = ImageEnhance::QireCaptureRequest::GetSystemVersion();
    scanned.everyOwnerKnown = m_requestDataMap.empty();

    // The extra directory is measured on a second thread while the records
    // are decoded here, request by request; then, in listing order again,
    // the extra buffers are registered and counted with the measured files.
    ExtraDirMeasure measure(paths.extraPath);
    if (!fileNames.empty()) {
        measure.Start();
    }
    DecodeRecordsLocked(paths, fileNames, scanned);
    std::vector<FileOperate::FileStat> stats;
    const uint64_t extraBytes =
        MeasureExtras(paths.extraPath, measure, scanned.extraIds, scanned.everyOwnerKnown, stats);
    loadedAny = !scanned.entries.empty();
    RegisterExtras(scanned, stats);
    return scanned.requestBytes + extraBytes;
}

std::vector<std::string> RequestManager::ListStoredRequests(const QirPaths &paths)
{
    std::vector<std::string> fileNames;
    FileManager::GetFileNames(paths.requestPath, fileNames);
    if (fileNames.empty()) {
        // Extra buffers without any request are orphans.
        FileManager::ClearDirectory(paths.extraPath);
    }
    if (m_reqType == QIRReqType::VID) {
        RemoveOutputVidFile();
    }
    return fileNames;
}

void RequestManager::DecodeRecordsLocked(const QirPaths &paths, const std::vector<std::string> &names,
                                         ScannedRecords &scanned)
{
    scanned.entries.reserve(names.size());
    std::vector<uint64_t> scratch;
    for (const std::string &name : names) {
        uint64_t requestId = 0;
        // A stray name must neither become some other request nor end the
        // scan: the requests listed after it would never be found.
        if (!ParseRequestId(name, requestId)) {
            IPS_LOGE("skip file %{public}s, not a request id", name.c_str());
            scanned.requestBytes += FileOperate::GetInstance().GetFileSize(paths.requestPath + name);
            continue;
        }
        std::shared_ptr<RequestData> requestData = CreateRequestDataLocked(requestId);
        if (requestData == nullptr) {
            IPS_GUARD_LOG("requestData == nullptr");
            scanned.everyOwnerKnown = false;
            scanned.requestBytes += FileOperate::GetInstance().GetFileSize(paths.requestPath + name);
            continue;
        }
        ScannedRecords::Entry entry;
        const bool decoded = requestData->ScanRecord(entry.record) == QIRCResultSuccess;
        requestData->ReleaseRequestInfoBuffer();
        scanned.requestBytes += entry.record.recordLength;
        if (!decoded) {
            scanned.everyOwnerKnown = false;
            WarnVersionChange(*requestData, scanned.systemVersion);
            continue;
        }
        entry.firstStat = scanned.extraIds.size();
        const std::vector<uint64_t> &ids = entry.record.ExtraIds(m_reqType, scratch);
        scanned.extraIds.insert(scanned.extraIds.end(), ids.begin(), ids.end());
        entry.requestData = std::move(requestData);
        scanned.entries.push_back(std::move(entry));
    }
}

void RequestManager::RegisterExtras(ScannedRecords &scanned, const std::vector<FileOperate::FileStat> &stats)
{
    for (ScannedRecords::Entry &entry : scanned.entries) {
        entry.requestData->LoadScannedExtraData(entry.record, stats.data() + entry.firstStat);
        WarnVersionChange(*entry.requestData, scanned.systemVersion);
    }
}

std::shared_ptr<RequestData> RequestManager::CreateRequestData(uint64_t requestId)
{
    platform::MutexLock lock(m_mutex);
    return CreateRequestDataLocked(requestId);
}

std::shared_ptr<RequestData> RequestManager::CreateRequestDataLocked(uint64_t requestId)
{
    if (m_requestDataMap.count(requestId) != 0) {
        IPS_LOGE("RequestData requestId = %{public}lu has existed!", requestId);
        return nullptr;
    }
    auto requestData = std::make_shared<RequestData>(requestId, m_reqType);
    m_requestDataMap.emplace(requestId, requestData);
    return requestData;
}

std::shared_ptr<RequestData> RequestManager::GetRequestData(uint64_t requestId)
{
    platform::MutexLock lock(m_mutex);
    auto it = m_requestDataMap.find(requestId);
    if (it == m_requestDataMap.end()) {
        IPS_LOGE("GetRequestData requestId = %{public}lu failed!", requestId);
        return nullptr;
    }
    return it->second;
}

int32_t RequestManager::RemoveRequest(uint64_t requestId)
{
    platform::MutexLock lock(m_mutex);
    auto it = m_requestDataMap.find(requestId);
    if (it == m_requestDataMap.end()) {
        IPS_LOGE("RemoveRequest requestId = %{public}lu failed!", requestId);
        return QIRCResultFail;
    }
    IPS_LOGI("begin RemoveRequest, requestId = %{public}lu", requestId);
    int32_t ret = it->second->RemoveRequestData();
    m_requestDataMap.erase(it);
    m_removals.fetch_add(1, std::memory_order_release);
    return ret;
}

void RequestManager::RemoveAllRequest()
{
    platform::MutexLock lock(m_mutex);
    for (auto &entry : m_requestDataMap) {
        (void)entry.second->RemoveRequestData();
    }
    m_requestDataMap.clear();
    m_removals.fetch_add(1, std::memory_order_release);
}

std::vector<uint64_t> RequestManager::GetPendingRequests()
{
    platform::MutexLock lock(m_mutex);
    std::vector<uint64_t> ids;
    ids.reserve(m_requestDataMap.size());
    for (const auto &entry : m_requestDataMap) {
        ids.push_back(entry.first);
    }
    IPS_LOGI("GetPendingRequests size = %{public}lu", static_cast<uint64_t>(ids.size()));
    return ids;
}

RequestManager::Entries RequestManager::GetRequestEntries()
{
    platform::MutexLock lock(m_mutex);
    Entries snapshot;
    snapshot.entries.reserve(m_requestDataMap.size());
    for (const auto &entry : m_requestDataMap) {
        snapshot.entries.emplace_back(entry.first, entry.second);
    }
    snapshot.removals = m_removals.load(std::memory_order_relaxed);
    return snapshot;
}

void RequestManager::RemoveOutputVidFile()
{
    std::vector<std::string> fileNames;
    FileManager::GetFileNames(IPP_OUTPUT_PATH, fileNames);
    IPS_CHECK_RETURN(fileNames.empty());
    for (const std::string &name : fileNames) {
        if (name.find("_vid") == std::string::npos || name.find("_vid_tmp") != std::string::npos) {
            continue;
        }
        IPS_LOGI("remove dir = %{public}s", name.c_str());
        if (FileOperate::GetInstance().RemoveFile(IPP_OUTPUT_PATH + name) != 0) {
            IPS_LOGE("remove output file failed, name = %{public}s", name.c_str());
        }
    }
}

void RequestManager::DumpEvent()
{
    platform::MutexLock lock(m_mutex);
    IPS_LOGI("%{public}s", BORDER);
    for (const auto &entry : m_requestDataMap) {
        IPS_LOGI("requestId = %{public}lu.", entry.first);
        for (const auto &buffer : entry.second->GetExtraBufferSizes()) {
            IPS_LOGI("buffId = %{public}lu, bufferSize = %{public}lu.", buffer.first, buffer.second);
        }
    }
    IPS_LOGI("%{public}s", BORDER);
}
