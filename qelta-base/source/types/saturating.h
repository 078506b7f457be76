// Arithmetic on sizes read from files: a product or sum of declared values stops at the largest
// 64-bit value instead of wrapping round to a small one, so that an estimate built from them can
// only come out too large, never too small.
#pragma once

#include <cstdint>
#include <limits>

namespace qelta::types {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > kSaturated - b ? kSaturated : a + b;
}

constexpr std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

template <class... More>
constexpr std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b, std::uint64_t c, More... more)
{
    return saturatingMul(saturatingMul(a, b), c, more...);
}

// Whole units of `unit` that hold `value` (megabytes of a byte count, say), saturated.
constexpr std::uint64_t unitsHolding(std::uint64_t value, std::uint64_t unit)
{
    return value / unit + (value % unit ? 1 : 0);
}

} // namespace qelta::types
