// A non-owning view of a run of elements: a signed 64-bit count and a pointer to the first
// element. The pointer is null exactly when the count is 0, so an empty view never points into
// memory that may already be gone. Byte views carry file content through the directories.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace scanner {

template <class T>
class Span {
public:
    Span() = default;
    Span(T* data, std::int64_t count) : data_(count > 0 ? data : nullptr), count_(count > 0 ? count : 0) {}
    // A view of mutable elements is also a view of constant ones.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    Span(const Span<U>& other) : data_(other.data()), count_(other.size())
    {
    }

    T* data() const { return data_; }
    std::int64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T* begin() const { return data_; }
    T* end() const { return data_ + count_; }
    T& operator[](std::int64_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::int64_t count_ = 0;
};

using ByteSpan = Span<std::uint8_t>;
using ConstByteSpan = Span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

inline ByteSpan byteSpan(void* data, std::int64_t count)
{
    return ByteSpan(static_cast<std::uint8_t*>(data), count);
}
inline ConstByteSpan constByteSpan(const void* data, std::int64_t count)
{
    return ConstByteSpan(static_cast<const std::uint8_t*>(data), count);
}
inline ByteSpan byteSpan(Bytes& bytes) { return byteSpan(bytes.data(), static_cast<std::int64_t>(bytes.size())); }
inline ByteSpan byteSpan(std::string& bytes) { return byteSpan(&bytes[0], static_cast<std::int64_t>(bytes.size())); }
inline ConstByteSpan constByteSpan(const Bytes& bytes)
{
    return constByteSpan(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}
inline ConstByteSpan constByteSpan(const std::string& bytes)
{
    return constByteSpan(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

} // namespace scanner
