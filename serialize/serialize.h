#pragma once

// Positional binary serialization of the stored capture records. Values are
// written one after the other in the order the owning type chooses, in the
// processor's (little-endian) byte order, without names, tags or padding;
// the name each call takes appears only in log lines. Every read and write
// stays inside [buffer, buffer + size): the cursor arithmetic is checked
// against overflow, so a damaged length or count can never move it outside.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/SecureC.h"
#include "serialize/SerializeTypes.h"

namespace yx {

// Write cursor: `size` bytes of room at `buffer`, next byte at `index`.
struct SerializeInfo {
    uint8_t *buffer = nullptr;
    uint64_t size = 0;
    uint64_t index = 0;
};

// Read cursor: `size` valid bytes at `buffer`, next byte at `index`.
struct DeserializeInfo {
    const uint8_t *buffer = nullptr;
    uint64_t size = 0;
    uint64_t index = 0;
};

// The 24 bytes that open a record. No field is checked when read.
struct SerializeHeader {
    int32_t type = 0;
    uint32_t length = 0;
    uint32_t crc = 0;
    int32_t refCount = 0;
    uint8_t reserved[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(SerializeHeader) == 24, "the header is 24 bytes on the wire");

// Anything that encodes itself. A plain record that cannot derive from this
// offers `GetSerializer() const` instead, returning a serializer bound to it.
class ISerializer {
public:
    virtual ~ISerializer() = default;
    // Adds the encoded byte count to `size` (which the caller initialises).
    virtual void GetSerializeSize(uint64_t &size) const = 0;
    virtual int Serialize(SerializeInfo &info) const = 0;
    virtual int Deserialize(DeserializeInfo &info) = 0;
};

namespace detail {

// Fixed-width values: one bounded copy of `count` bytes.
int WriteFixed(const char *name, const void *value, uint64_t count, SerializeInfo &info);
void LogOutOfRange(const char *name, uint64_t count, const DeserializeInfo &info);
void LogCopyFailed(const char *name, int ret, uint64_t index, uint64_t count, uint64_t size);
int WriteString(const char *name, const std::string &value, SerializeInfo &info);
int ReadString(const char *name, std::string &value, DeserializeInfo &info);
void LogSerializerMissing(const char *name);
void LogSerializeFailed(const char *name);
void LogDeserializeFailed(const char *name);

// Inline: records decode mostly small fixed-width values.
inline int ReadFixed(const char *name, void *value, uint64_t count, DeserializeInfo &info)
{
    if (info.size < count || info.index > info.size - count) {
        LogOutOfRange(name, count, info);
        return -1;
    }
    const uint8_t *src = info.buffer == nullptr ? nullptr : info.buffer + info.index;
    int ret = memcpy_s(value, static_cast<size_t>(count), src, static_cast<size_t>(count));
    if (ret != 0) {
        LogCopyFailed(name, ret, info.index, count, info.size);
        return ret;
    }
    info.index += count;
    return 0;
}

// Reads a vector's element count and bounds it by the bytes left (elements
// against bytes: the element reads enforce the exact bound). Inline, as
// ReadFixed: a record holds dozens of vectors.
inline int ReadCount(const char *name, uint64_t &count, DeserializeInfo &info)
{
    int ret = ReadFixed(name, &count, sizeof(count), info);
    if (ret != 0) {
        return ret;
    }
    if (count > info.size || info.index > info.size - count) {
        LogOutOfRange(name, count, info);
        return -1;
    }
    return 0;
}

// True when `count` values of `width` bytes fit before the end of the data.
inline bool Fits(uint64_t count, uint64_t width, const DeserializeInfo &info)
{
    if (info.index > info.size) {
        return false;
    }
    uint64_t left = info.size - info.index;
    return width == 0 ? true : count <= left / width;
}

template <class T>
struct IsVector : std::false_type {
};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {
};

template <class T, class = void>
struct HasSerializer : std::false_type {
};
template <class T>
struct HasSerializer<T, std::void_t<decltype(std::declval<const T &>().GetSerializer())>> : std::true_type {
};

// A type whose serializer can live on the stack names it LocalSerializer
// (constructible from a T *): a decode of many such values then makes no
// heap object per value.
template <class T, class = void>
struct HasLocalSerializer : std::false_type {
};
template <class T>
struct HasLocalSerializer<T, std::void_t<typename T::LocalSerializer>> : std::true_type {
};

template <class T>
constexpr bool IS_FIXED = !IsVector<T>::value && !std::is_same_v<T, std::string> && !HasSerializer<T>::value;

// Fewest bytes one encoded T can take: a type with a serializer may state it
// as MIN_SERIALIZE_SIZE; strings and vectors take at least their prefix.
template <class T, class = void>
struct MinSize {
    static constexpr uint64_t VALUE = IS_FIXED<T> ? sizeof(T) : sizeof(uint64_t);
};
template <class T>
struct MinSize<T, std::void_t<decltype(T::MIN_SERIALIZE_SIZE)>> {
    static constexpr uint64_t VALUE = T::MIN_SERIALIZE_SIZE > 0 ? T::MIN_SERIALIZE_SIZE : 1;
};

}  // namespace detail

template <class T>
int Serialize(const char *name, const T &value, SerializeInfo &info);
template <class T>
int Deserialize(const char *name, T &value, DeserializeInfo &info);

template <class T>
int Serialize(const char *name, const T &value, SerializeInfo &info)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::WriteString(name, value, info);
    } else if constexpr (detail::IsVector<T>::value) {
        uint64_t count = value.size();
        int ret = detail::WriteFixed(name, &count, sizeof(count), info);
        if (ret != 0) {
            return ret;
        }
        for (const auto &element : value) {
            ret = Serialize(name, element, info);
            if (ret != 0) {
                return ret;
            }
        }
        return 0;
    } else if constexpr (detail::HasLocalSerializer<T>::value) {
        const typename T::LocalSerializer serializer(const_cast<T *>(&value));
        int ret = serializer.Serialize(info);
        if (ret != 0) {
            detail::LogSerializeFailed(name);
        }
        return ret;
    } else if constexpr (detail::HasSerializer<T>::value) {
        std::unique_ptr<ISerializer> serializer(value.GetSerializer());
        if (serializer == nullptr) {
            detail::LogSerializerMissing(name);
            return -1;
        }
        int ret = serializer->Serialize(info);
        if (ret != 0) {
            detail::LogSerializeFailed(name);
        }
        return ret;
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "fixed-width values are copied as raw bytes");
        return detail::WriteFixed(name, &value, sizeof(T), info);
    }
}

template <class T>
int Deserialize(const char *name, T &value, DeserializeInfo &info)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::ReadString(name, value, info);
    } else if constexpr (detail::IsVector<T>::value) {
        using Element = typename T::value_type;
        uint64_t count = 0;
        int ret = detail::ReadCount(name, count, info);
        if (ret != 0) {
            return ret;
        }
        if constexpr (detail::IS_FIXED<Element>) {
            // Whole run present: one copy. Otherwise element by element, so
            // that the failure lands on the first value that does not fit.
            if (detail::Fits(count, sizeof(Element), info)) {
                value.resize(static_cast<size_t>(count));
                return count == 0 ? 0 : detail::ReadFixed(name, value.data(), count * sizeof(Element), info);
            }
        }
        // Grown one element at a time rather than resized to the stored
        // count up front: every element held is backed by bytes actually
        // read, so a damaged count cannot make us allocate far beyond the
        // size of the data.
        if (value.size() > count) {
            value.resize(static_cast<size_t>(count));
        }
        // Room only for as many elements as the bytes left can hold.
        uint64_t left = info.size - info.index;
        uint64_t fit = left / detail::MinSize<Element>::VALUE;
        value.reserve(static_cast<size_t>(count < fit ? count : fit));
        for (uint64_t i = 0; i < count; ++i) {
            if (i == value.size()) {
                value.emplace_back();
            }
            ret = Deserialize(name, value[static_cast<size_t>(i)], info);
            if (ret != 0) {
                return ret;
            }
        }
        return 0;
    } else if constexpr (detail::HasLocalSerializer<T>::value) {
        typename T::LocalSerializer serializer(&value);
        int ret = serializer.Deserialize(info);
        if (ret != 0) {
            detail::LogDeserializeFailed(name);
        }
        return ret;
    } else if constexpr (detail::HasSerializer<T>::value) {
        std::unique_ptr<ISerializer> serializer(value.GetSerializer());
        if (serializer == nullptr) {
            detail::LogSerializerMissing(name);
            return -1;
        }
        int ret = serializer->Deserialize(info);
        if (ret != 0) {
            detail::LogDeserializeFailed(name);
        }
        return ret;
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "fixed-width values are copied as raw bytes");
        return detail::ReadFixed(name, &value, sizeof(T), info);
    }
}

}  // namespace yx
