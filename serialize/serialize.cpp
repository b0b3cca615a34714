/*
 * Holds the non-template half of the record serializer: bounded copies, the string encoding and
 * the log lines that the templates in the header call. Writes of fixed values, element counts and
 * strings all end in WriteFixed, which alone moves the write cursor. The helpers return 0 on
 * success and pass other codes up unchanged.
 */
#include "serialize/serialize.h"

#include <cstddef>

#include "platform/Log.h"
#include "platform/SecureC.h"

namespace yx {
namespace detail {

void LogOutOfRange(const char *name, uint64_t count, const DeserializeInfo &info)
{
    IPS_LOGE("name=%{public}s out of range! index=%{public}zu, count=%{public}zu, size=%{public}zu", name,
             static_cast<size_t>(info.index), static_cast<size_t>(count), static_cast<size_t>(info.size));
}

void LogCopyFailed(const char *name, int ret, uint64_t index, uint64_t count, uint64_t size)
{
    IPS_LOGE("name=%{public}s memcpy_s return %{public}d! index=%{public}zu, count=%{public}zu, size=%{public}zu", name,
             ret, static_cast<size_t>(index), static_cast<size_t>(count), static_cast<size_t>(size));
}

// Leaves index unchanged on failure. With size 16 and index 12 the room is 4, so a count of 8 is
// left to memcpy_s to refuse.
int WriteFixed(const char *name, const void *value, uint64_t count, SerializeInfo &info)
{
    // A cursor past the end leaves no room; it must not wrap into a huge one.
    uint8_t *dest = info.buffer;
    uint64_t room = 0;
    if (info.buffer != nullptr && info.index <= info.size) {
        dest = info.buffer + info.index;
        room = info.size - info.index;
    }
    int ret = memcpy_s(dest, static_cast<size_t>(room), value, static_cast<size_t>(count));
    if (ret != EOK) {
        LogCopyFailed(name, ret, info.index, count, info.size);
        return ret;
    }
    info.index += count;
    return 0;
}

// "abc" takes 11 bytes: an 8-byte length, then the characters without a terminator. If the
// characters do not fit, the prefix stays written and index stays behind it.
int WriteString(const char *name, const std::string &value, SerializeInfo &info)
{
    uint64_t length = value.size();
    int ret = WriteFixed(name, &length, sizeof(length), info);
    if (ret != 0 || length == 0) {
        return ret;
    }
    return WriteFixed(name, value.data(), length, info);
}

int ReadString(const char *name, std::string &value, DeserializeInfo &info)
{
    uint64_t length = 0;
    int ret = ReadFixed(name, &length, sizeof(length), info);
    if (ret != 0) {
        return ret;
    }
    if (length == 0) {
        return 0;
    }
    // The first test keeps the subtraction from wrapping. With size 20 and index 8 after the
    // prefix, length 12 passes and 13 is refused.
    if (length > info.size || info.index > info.size - length) {
        LogOutOfRange(name, length, info);
        return -1;
    }
    value.assign(reinterpret_cast<const char *>(info.buffer + info.index), static_cast<size_t>(length));
    info.index += length;
    return 0;
}

void LogSerializerMissing(const char *name)
{
    IPS_LOGE("name=%{public}s GetSerializer failed!", name);
}

void LogSerializeFailed(const char *name)
{
    IPS_LOGE("name=%{public}s Serialize failed!", name);
}

void LogDeserializeFailed(const char *name)
{
    IPS_LOGE("name=%{public}s Deserialize failed!", name);
}

}  // namespace detail
}  // namespace yx
