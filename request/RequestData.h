#pragma once

// One stored request of the request store: its record and extra buffer
// files, loaded into camera buffers on demand, their bytes in the file
// manager's count, and their deletion. Created by RequestManager; used by
// the submit and remove handlers and the IPS request generators.
//
// Lock order: RequestManager::m_mutex before RequestData::m_mutex. No lock
// of a RequestData is held while the file manager reports a status change.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/QIRDefines.h"
#include "host/FileOperate.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/BufferInfo.h"
#include "serialize/QireCaptureRequest.h"

class RequestManager;

class RequestData {
public:
    using BufferIdentify = ImageEnhance::QireCaptureRequest::BufferIdentify;

    RequestData(uint64_t requestId, QIRReqType reqType);
    RequestData(const RequestData &) = delete;
    RequestData &operator=(const RequestData &) = delete;

    int32_t LoadRequestInfoBuffer(uint64_t requestId) EXCLUDES(m_mutex);
    void ReleaseRequestInfoBuffer() EXCLUDES(m_mutex);
    int32_t LoadExtraBuffer(uint64_t bufferId) EXCLUDES(m_mutex);
    // Decodes the record (loading it first when needed), registers the
    // extra buffers whose files exist (each distinct id once) and adds the
    // request's bytes to the file manager's count. The record stays loaded.
    // A record that cannot be loaded or decoded fails, but its file's bytes
    // are counted: the count is what the stage files take on disk. A start-up scan passes
    // checkStatus false and checks the storage status once at its end.
    int32_t LoadRequestAndExtraData(bool checkStatus = true) EXCLUDES(m_mutex);
    void LoadCapExtraData(std::vector<BufferIdentify> &identifies, uint64_t &size) EXCLUDES(m_mutex);
    void LoadVidExtraData(std::vector<uint64_t> &bufferIds, uint64_t &size) EXCLUDES(m_mutex);

    // The start-up scan loads a request in two steps so that the extra files
    // of all stored requests are measured in one batch between them:
    // ScanRecord decodes the record and keeps what it names, then
    // LoadScannedExtraData registers and counts the extra buffers with the
    // measured files. Together they do what LoadRequestAndExtraData does.
    struct ScannedRecord {
        bool counted = false;  // the request was already counted; nothing to add
        uint64_t recordLength = 0;
        std::vector<BufferIdentify> identifies;  // capture requests
        std::vector<uint64_t> bufferIds;         // other types
        // The extra buffer ids in the order LoadScannedExtraData expects stats.
        const std::vector<uint64_t> &ExtraIds(QIRReqType type, std::vector<uint64_t> &scratch) const;
    };
    int32_t ScanRecord(ScannedRecord &scanned) EXCLUDES(m_mutex);
    // `stats` holds one entry per ExtraIds entry. Sets the request's own
    // byte total; the scan sets the file manager's count from its
    // measurement of the directories.
    void LoadScannedExtraData(const ScannedRecord &scanned, const FileOperate::FileStat *stats) EXCLUDES(m_mutex);

    // Deletes the record and every extra buffer file of the request that no
    // other request still shares.
    int32_t RemoveRequestData() EXCLUDES(m_mutex);
    // These two touch only files and counts, never the request's tables.
    void RemoveCapExtraBuffer(uint64_t bufferId);
    void RemoveExtraBufferFile(uint64_t bufferId);
    void RemoveOutputData();

    // Reads one stored file (8-byte little-endian length N, then N bytes)
    // from info.path + id into a new camera buffer.
    static int32_t LoadBufferImpl(uint64_t id, const LoadBufferInfo &info, BufferInfo &out);

    // Locked views for the users of a loaded request.
    std::shared_ptr<BufferInfo> GetRequestInfoBuffer() EXCLUDES(m_mutex);
    // Hands out a loaded extra buffer and empties its table entry; empty
    // when the buffer is not loaded.
    std::shared_ptr<BufferInfo> TakeExtraBuffer(uint64_t bufferId) EXCLUDES(m_mutex);
    std::vector<uint64_t> GetExtraBufferIds() EXCLUDES(m_mutex);
    // Payload size of each registered buffer, 0 for one not loaded.
    std::map<uint64_t, uint64_t> GetExtraBufferSizes() EXCLUDES(m_mutex);
    // The system version the record was written under; empty until decoded.
    std::string GetRecordSystemVersion() EXCLUDES(m_mutex);

    const uint64_t m_requestId;
    platform::Mutex m_mutex;
    std::shared_ptr<BufferInfo> requestInfoBuffer GUARDED_BY(m_mutex);
    // An empty pointer: the buffer belongs to the request and its file
    // exists, but it is not loaded.
    std::map<uint64_t, std::shared_ptr<BufferInfo>> extraBuffersMap GUARDED_BY(m_mutex);
    // Bytes this request added to the file manager's count; 0 while it is
    // not counted. Read by the expiry pass without the request's lock.
    std::atomic<uint64_t> m_totalSize{0};
    const QIRReqType m_reqType;
    std::string m_systemVersion GUARDED_BY(m_mutex);
    // The record decoded once; a counted record that never did is retried.
    bool m_recordDecoded GUARDED_BY(m_mutex) = false;

private:
    int32_t LoadRequestInfoBufferLocked(uint64_t requestId) REQUIRES(m_mutex);
    // Everything of LoadRequestAndExtraData but the file manager's update;
    // `size` gets the bytes to add.
    int32_t LoadRequestAndExtraDataLocked(uint64_t &size) REQUIRES(m_mutex);
    int32_t ScanRecordLocked(ScannedRecord &scanned) REQUIRES(m_mutex);
    void CountUndecodedRecordLocked(ScannedRecord &scanned) REQUIRES(m_mutex);
    // `known`, when given, holds the files already measured, one per id in
    // order; otherwise each file is looked up here.
    void LoadCapExtraDataLocked(const std::vector<BufferIdentify> &identifies, uint64_t &size,
                                const FileOperate::FileStat *known = nullptr) REQUIRES(m_mutex);
    void LoadVidExtraDataLocked(const std::vector<uint64_t> &bufferIds, uint64_t &size,
                                const FileOperate::FileStat *known = nullptr) REQUIRES(m_mutex);
    // Enters one extra buffer the record names, when its file exists and the
    // id is not in `seen` yet, and adds to `size` the bytes it owns; a shared
    // frame's file is counted by the first request that holds it.
    void RegisterExtraBufferLocked(uint64_t bufferId, bool sharedFrame, const FileOperate::FileStat *known,
                                   std::unordered_set<uint64_t> &seen, uint64_t &size) REQUIRES(m_mutex);
};
