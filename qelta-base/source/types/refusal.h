// Why outside input (a photo, a mesh file, an entry of a project archive) is not taken: its kind
// (refusalKinds.h), whose English sentence has the places %1 .. %9, and the values. The window
// looks the kind's sentence up among its translations and puts the values in its own number
// format; here it is worded in English, for logs and for what() of `refusedInput`. A value can be
// another refusal, worded into its place ("texture file: %1").
// Nothing here throws but `refusedInput`'s constructor (std::bad_alloc).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "types/refusalKinds.h"

namespace qelta::types {

class refusal;

struct refusalValue {
    enum class kind {
        number, // written as it is: sizes in pixels, line and row numbers ("60000 x 60000")
        count, // written with grouped digits: amounts of pixels, bytes, faces ("268,435,456")
        text, // file and entry names, the words of an outside library; never translated
        reason, // a refusal worded into its place
        decimal, // written with `places` digits after the decimal point: lengths ("0.01 mm")
    };
    kind what = kind::number;
    std::int64_t value = 0; // a decimal's value times 10 to the power of its places
    std::string text;
    std::shared_ptr<const refusal> reason;
    int places = 0;

    // Any integer; unsigned values past the largest int64 are written as that.
    template <class T>
    static refusalValue number(T v)
    {
        return {kind::number, clamped(v), {}, {}};
    }
    template <class T>
    static refusalValue count(T v)
    {
        return {kind::count, clamped(v), {}, {}};
    }
    static refusalValue words(std::string t) { return {kind::text, 0, std::move(t), {}}; }
    static refusalValue because(const refusal& r);
    // Rounded to `places` (0 to 6) digits after the point; a value that is not finite is written 0.
    static refusalValue decimal(double v, int places);
    // The decimal as a double again.
    double real() const;

private:
    template <class T>
    static std::int64_t clamped(T v)
    {
        static_assert(std::is_integral_v<T>);
        if constexpr (std::is_unsigned_v<T>)
            return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
        else
            return static_cast<std::int64_t>(v);
    }
};

class refusal {
public:
    refusal() = default;
    refusal(refusalKind kind, std::initializer_list<refusalValue> values);

    bool empty() const { return kind_ == refusalKind::none; }
    refusalKind kind() const { return kind_; }
    // The kind's English sentence ("" for none).
    const char* pattern() const { return refusalKindInfoOf(kind_).pattern; }
    // The input is valid but too large for the machine or the program: the kind says so, or a
    // refusal among the values does ("PLY: %1").
    bool tooLarge() const;
    const std::vector<refusalValue>& values() const { return values_; }
    // The sentence in English.
    std::string text() const;

private:
    refusalKind kind_ = refusalKind::none;
    std::vector<refusalValue> values_;
};

// `pattern` with %1 .. %9 replaced by the values as given (the window's own wording uses the same
// rule with its translation of the pattern).
std::string fillRefusalPattern(const std::string& pattern, const std::vector<std::string>& values);

// 268435456 as "268,435,456".
std::string groupedDigits(std::int64_t value);
// A decimal's value (times 10 to the power of `places`) as "0.01".
std::string decimalDigits(std::int64_t scaled, int places);

// The exception of a reader that refuses its input with a reason.
class refusedInput : public std::runtime_error {
public:
    explicit refusedInput(refusal why);
    const refusal& why() const { return why_; }

private:
    refusal why_;
};

} // namespace qelta::types
