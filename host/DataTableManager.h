#pragma once

// The host's metadata data tables: a request's metadata (and capability)
// table created by name, values written and read by tag. Every tag has a
// declared element size and capacity; a write that does not fit them is
// refused with the component's failure line. One lock covers every table of
// the manager, so a writer and the server reading back never interleave.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace HalCamera {

// Private tags of a processing request's metadata.
constexpr uint32_t HAL_PRIVATE_QIR_LOAD_REQUEST_INFO = 11402;  // 80-byte load-request record
constexpr uint32_t HAL_PRIVATE_QIR_LAST_DATA = 11483;          // bool
constexpr uint32_t HAL_PRIVATE_QIR_AUX_VALUE = 11484;          // int32
constexpr uint32_t HAL_PRIVATE_QIR_REQ_ID = 11492;             // uint64

class DataTableManager {
public:
    DataTableManager() = default;
    DataTableManager(const DataTableManager &) = delete;
    DataTableManager &operator=(const DataTableManager &) = delete;

    // Create the metadata or the capability table; false for an empty name
    // or when that table already exists.
    bool CreateMetaData(const std::string &name) EXCLUDES(m_mutex);
    bool CreateCapability(const std::string &name) EXCLUDES(m_mutex);

    // Stores count values of T under tag. True only when the tag is known,
    // its table exists, sizeof(T) is its element size and 1 <= count <= its
    // capacity.
    template <class T>
    bool SetData(uint32_t tag, const T *values, uint32_t count)
    {
        return SetRaw(tag, values, sizeof(T), count);
    }
    template <class T>
    bool SetData(uint32_t tag, const T &value)
    {
        return SetData<T>(tag, &value, 1);
    }

    // Reads count values of T stored under tag; true only when the tag holds
    // at least count values of sizeof(T) bytes.
    template <class T>
    bool GetData(uint32_t tag, T *values, uint32_t count) const
    {
        return GetRaw(tag, values, sizeof(T), count);
    }

    // Number of values stored under tag, 0 when none.
    uint32_t Count(uint32_t tag) const EXCLUDES(m_mutex);

private:
    enum class TableKind : uint32_t { META = 0, CAPABILITY = 1 };

    struct TagInfo {
        uint32_t tag;
        const char *name;
        size_t elemSize;
        uint32_t capacity;
        TableKind table;
    };

    struct Table {
        std::string name;
        std::map<uint32_t, std::vector<uint8_t>> values;
    };

    static const TagInfo *FindTag(uint32_t tag);
    bool CreateTable(TableKind kind, const std::string &name) EXCLUDES(m_mutex);
    bool SetRaw(uint32_t tag, const void *values, size_t elemSize, uint32_t count) EXCLUDES(m_mutex);
    bool GetRaw(uint32_t tag, void *values, size_t elemSize, uint32_t count) const EXCLUDES(m_mutex);

    mutable platform::Mutex m_mutex;
    std::map<TableKind, Table> m_tables GUARDED_BY(m_mutex);
};

}  // namespace HalCamera
