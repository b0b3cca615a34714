#pragma once

/// \file
/// The cloud store's account, whose rebuild host components call.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "image_enhance/Export.h"

/// \cond INTERNAL
struct CloudFileBuffer;
struct QIRMsgDescriptor;
/// \endcond

/// The account of the cloud files: the information and data file that some
/// finished requests leave for a later upload by another host component. It
/// records each request's bytes when its files are announced, keeps the total
/// under a size limit by deleting the lowest ids first, loads a request's two
/// files into camera buffers, and deletes a request's files. A process-wide
/// singleton; the service calls it on its own threads, and host components
/// call InitExistRequest() from any thread. Every operation holds the
/// store's lock for its whole run, so calls from several threads follow one
/// another.
class CloudFileManager {
public:
    /// The process's one instance, built on first use; the size limit is
    /// read from the parameter "vendor.camera.debug.cloud.maxsize"
    /// (mebibytes, 1 GiB when unset or invalid) then and stays for the life
    /// of the process.
    /// \return the instance, which lives until the process ends.
    IPS_EXPORT static CloudFileManager &GetInstance();

    /// Rebuilds the account from the files in the cloud directory
    /// ("/data/vendor/camera/ppdatas/cloud/" under the device root): every
    /// "<id>.info" and "<id>.data" file counts with its size; other names are
    /// logged and skipped. What was recorded before is replaced, and nothing
    /// is evicted. Call it at start-up, or whenever the directory changed
    /// behind the service's back.
    IPS_EXPORT void InitExistRequest();

    /// \cond INTERNAL
    // 0 when the request is recorded; -1 when a file is missing or the two
    // are larger than the limit. Evicts the lowest ids while over the limit,
    // reporting each through the callback.
    int32_t AddRequest(uint64_t requestId, std::function<void(const QIRMsgDescriptor &)> callback);
    // Deletes the request's files, recorded or not, and drops it from the
    // account; reports it through the callback when one is given and neither
    // file is left.
    void RemoveRequest(uint64_t requestId, std::function<void(const QIRMsgDescriptor &)> callback);
    // Appends the information file and then the data file; `out` is left
    // alone on failure (-1). The request need not be recorded.
    int32_t GetRequest(uint64_t requestId, std::vector<CloudFileBuffer> &out);

    uint64_t GetMaxFileSize() const;
    // The account as it stands: bytes per recorded id, and their total.
    std::map<uint64_t, uint64_t> GetRequestSizes();
    uint64_t GetTotalSize();

    // The parameter's text as the limit: mebibytes, an integer with the base
    // taken from its prefix; the default limit when the text is empty, does
    // not start with a number, is not positive or the byte count would not
    // fit 63 bits.
    static uint64_t ParseMaxFileSize(const char *text);

    CloudFileManager(const CloudFileManager &) = delete;
    CloudFileManager &operator=(const CloudFileManager &) = delete;

private:
    CloudFileManager();
    ~CloudFileManager();

    // The lock and the account it guards, kept out of the host's view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// \endcond
};
