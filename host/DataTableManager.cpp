/*
 * Keeps typed values as raw bytes in one table per kind, checked against a fixed list of tags.
 * FindTag gives a tag's element size, capacity and table kind; SetRaw and GetRaw use these to
 * accept or refuse a call and copy the bytes under the manager's mutex. A table has to be created
 * before its tags can be written, and each kind can be created once.
 */
#include "host/DataTableManager.h"

#include <cstring>

#include "platform/Log.h"

namespace HalCamera {
namespace {

constexpr const char *UNKNOWN_TAG_NAME = "UNKNOWN_TAG";

}  // namespace

const DataTableManager::TagInfo *DataTableManager::FindTag(uint32_t tag)
{
    // Columns are tag, name for the log, element size in bytes, capacity in elements, and table.
    // All four rows belong to META, so their writes fail until CreateMetaData has succeeded.
    static const TagInfo TAGS[] = {
        {HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, "HAL_PRIVATE_QIR_LOAD_REQUEST_INFO", 80, 1, TableKind::META},
        {HAL_PRIVATE_QIR_LAST_DATA, "HAL_PRIVATE_QIR_LAST_DATA", 1, 1, TableKind::META},
        {HAL_PRIVATE_QIR_AUX_VALUE, "HAL_PRIVATE_QIR_AUX_VALUE", 4, 1, TableKind::META},
        {HAL_PRIVATE_QIR_REQ_ID, "HAL_PRIVATE_QIR_REQ_ID", 8, 1, TableKind::META},
    };
    for (const TagInfo &info : TAGS) {
        if (info.tag == tag) {
            return &info;
        }
    }
    return nullptr;
}

bool DataTableManager::CreateMetaData(const std::string &name)
{
    return CreateTable(TableKind::META, name);
}

bool DataTableManager::CreateCapability(const std::string &name)
{
    return CreateTable(TableKind::CAPABILITY, name);
}

bool DataTableManager::CreateTable(TableKind kind, const std::string &name)
{
    IPS_CHECK_RETURN_RET(name.empty(), false);
    platform::MutexLock lock(m_mutex);
    // The kind is the key, not the name: a second metadata table is refused even under another
    // name.
    if (m_tables.count(kind) != 0) {
        IPS_LOGE("table %{public}s already created", name.c_str());
        return false;
    }
    m_tables[kind].name = name;
    return true;
}

bool DataTableManager::SetRaw(uint32_t tag, const void *values, size_t elemSize, uint32_t count)
{
    const TagInfo *info = FindTag(tag);
    const char *name = (info != nullptr) ? info->name : UNKNOWN_TAG_NAME;
    platform::MutexLock lock(m_mutex);
    auto table = (info != nullptr) ? m_tables.find(info->table) : m_tables.end();
    // The info test comes first because the later ones dereference it.
    if (info == nullptr || table == m_tables.end() || values == nullptr || elemSize != info->elemSize || count == 0 ||
        count > info->capacity) {
        IPS_LOGE("set %{public}s with elemSize: %{public}zu, dim: %{public}u failed.", name, elemSize, count);
        return false;
    }
    const auto *bytes = static_cast<const uint8_t *>(values);
    // Replaces the earlier value, so writing a tag twice keeps only the latest.
    table->second.values[tag].assign(bytes, bytes + elemSize * count);
    return true;
}

bool DataTableManager::GetRaw(uint32_t tag, void *values, size_t elemSize, uint32_t count) const
{
    const TagInfo *info = FindTag(tag);
    const char *name = (info != nullptr) ? info->name : UNKNOWN_TAG_NAME;
    platform::MutexLock lock(m_mutex);
    const std::vector<uint8_t> *stored = nullptr;
    if (info != nullptr) {
        auto table = m_tables.find(info->table);
        if (table != m_tables.end()) {
            auto value = table->second.values.find(tag);
            if (value != table->second.values.end()) {
                stored = &value->second;
            }
        }
    }
    // A non-null stored implies a known tag, so info can be dereferenced once the first test has
    // passed.
    if (stored == nullptr || values == nullptr || elemSize != info->elemSize || count == 0 ||
        elemSize * count > stored->size()) {
        IPS_LOGE("get %{public}s with elemSize: %{public}zu, dim: %{public}u failed.", name, elemSize, count);
        return false;
    }
    std::memcpy(values, stored->data(), elemSize * count);
    return true;
}

uint32_t DataTableManager::Count(uint32_t tag) const
{
    const TagInfo *info = FindTag(tag);
    if (info == nullptr) {
        return 0;
    }
    platform::MutexLock lock(m_mutex);
    auto table = m_tables.find(info->table);
    if (table == m_tables.end()) {
        return 0;
    }
    auto value = table->second.values.find(tag);
    // SetRaw stores whole elements, so the division is exact: an 8-byte request id gives 8 / 8 =
    // 1.
    return (value == table->second.values.end()) ? 0 : static_cast<uint32_t>(value->second.size() / info->elemSize);
}

}  // namespace HalCamera
