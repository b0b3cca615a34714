#pragma once

/// \file
/// The registry of data that consecutive captures share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image_enhance/Export.h"

/// The service's helpers for camera components.
namespace yx {
/// A processed frame of the image pipeline; its content belongs to the host
/// components that save and fetch it, so it is opaque here: they derive
/// their frame type from it.
class YxaIppFrame {
public:
    virtual ~YxaIppFrame() = default;
};
}  // namespace yx

/// Process-wide registry of data that consecutive captures share: history
/// frames kept for temporal noise reduction (each dropped a fixed time after
/// it was saved, by a queue of the registry's own) and the reference counts
/// of extra buffer files that several stored requests use. Host components
/// save and fetch frames and register shared buffers, from any thread; the
/// service's stage store counts references when it loads and removes
/// requests. No operation calls out to the caller.
class IPS_EXPORT FrameReuseModule {
public:
    /// The process's one instance, built on first use.
    /// \return the instance, which lives until the process ends.
    static FrameReuseModule &GetInstance();

    /// Stops the removal queue first: its tasks reach into the tables.
    virtual ~FrameReuseModule();
    FrameReuseModule(const FrameReuseModule &) = delete;
    FrameReuseModule &operator=(const FrameReuseModule &) = delete;

    /// Saves a frame under its metadata key, replacing an earlier one, and
    /// schedules the removal of whatever the key holds after the keep time.
    /// \param metaInfo the key; must not be empty.
    /// \param frame the frame; null keeps the key with no frame.
    /// \return false when the key is empty, else true.
    bool SaveFrameForTnr(const std::string &metaInfo, std::shared_ptr<yx::YxaIppFrame> frame);
    /// The frame saved under a key.
    /// \param metaInfo the key.
    /// \return the frame, or null when none is saved under the key.
    std::shared_ptr<yx::YxaIppFrame> GetFrameByMeta(const std::string &metaInfo);
    /// Drops the frame saved under a key, if any.
    /// \param metaInfo the key.
    void DeleteFrame(const std::string &metaInfo);
    /// Registers a shared buffer under a key with reference count 0.
    /// \param metaInfo the key.
    /// \param bufferId the buffer; 0 is refused.
    /// \return false when the key is empty or the buffer id is 0, else true.
    bool SaveBufferId(const std::string &metaInfo, uint64_t bufferId);
    /// The buffer registered under a key.
    /// \param metaInfo the key.
    /// \return the buffer id, 0 when the key is not registered.
    uint64_t GetBufferId(const std::string &metaInfo);
    /// Counts one more user of a buffer, creating its count when missing.
    /// \param bufferId the buffer; 0 is refused.
    /// \return the count after the change, 0 when refused.
    uint16_t InitReference(uint64_t bufferId);
    /// Counts one more user of a buffer that has a count.
    /// \param bufferId the buffer.
    /// \return the count after the change, 0 when the buffer has no count.
    uint16_t AddReference(uint64_t bufferId);
    /// Counts one user less of a buffer, dropping the count at 0.
    /// \param bufferId the buffer.
    /// \return the count after the change; 0 when the last reference is gone
    ///         (or there was none): the buffer's file may then be deleted.
    uint16_t ReduceReference(uint64_t bufferId);
private:
    /// \cond INTERNAL
    FrameReuseModule();

    // The locks and the tables they guard, kept out of the host's view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    // The service's tests look at the tables.
    friend class FrameReuseModulePeer;
    /// \endcond
};
