/*
 * Builds the values of a refusal and words them into its kind's sentence. Numbers are stored as
 * integers, decimals as scaled integers, and a nested refusal as a shared constant copy. Both
 * text() and tooLarge() recurse through nested refusals, so an outer refusal carries the wording
 * and the size verdict of the inner one. The exception takes its message from the same text().
 */
#include "types/refusal.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qelta::types {

refusalValue refusalValue::because(const refusal& r)
{
    // The refusal is copied, so the value stays valid after the caller's object is gone.
    return {kind::reason, 0, {}, std::make_shared<const refusal>(r)};
}

refusalValue refusalValue::decimal(double v, int places)
{
    places = std::clamp(places, 0, 6);
    // decimal(0.014, 2) scales to 1.4 and rounds to 1, which is later written "0.01". An overflow
    // to infinity here is stored as 0, like any value that is not finite.
    const double scaled = std::round(v * std::pow(10.0, places));
    // past the int64 range the value is held at its end
    const std::int64_t value = !std::isfinite(scaled) ? 0
                               : scaled >= 9.2e18     ? INT64_MAX
                               : scaled <= -9.2e18    ? INT64_MIN
                                                      : static_cast<std::int64_t>(scaled);
    refusalValue r{kind::decimal, value, {}, {}};
    // The clamped number of places is stored, not the requested one, because real() and the
    // wording must divide by the same power of ten that scaled the value.
    r.places = places;
    return r;
}

double refusalValue::real() const
{
    return static_cast<double>(value) / std::pow(10.0, places);
}

refusal::refusal(refusalKind kind, std::initializer_list<refusalValue> values) : kind_(kind), values_(values) {}

bool refusal::tooLarge() const
{
    // The kind's own flag decides first; a wrapper such as plyRefusal has it false and depends on
    // the refusal among its values.
    if (refusalKindInfoOf(kind_).tooLarge)
        return true;
    for (const refusalValue& v : values_)
        if (v.reason && v.reason->tooLarge())
            return true;
    return false;
}

std::string groupedDigits(std::int64_t value)
{
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    const int first = negative ? 1 : 0;
    // Commas go in from the right, so the positions still to come do not shift: 268435456 gets
    // them at 6, then 3. With a minus sign the loop stops at 1, so -123456 becomes "-123,456" and
    // not "-,123,456".
    for (int at = static_cast<int>(digits.size()) - 3; at > first; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string decimalDigits(std::int64_t scaled, int places)
{
    const bool negative = scaled < 0;
    // the magnitude as unsigned, so that the int64's smallest value has one too
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string digits = std::to_string(magnitude);
    if (places > 0) {
        // Pads until one digit stands before the point: 1 with two places becomes "001", then
        // "0.01".
        if (digits.size() <= static_cast<std::size_t>(places))
            digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
    }
    return negative ? "-" + digits : digits;
}

std::string fillRefusalPattern(const std::string& pattern, const std::vector<std::string>& values)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Only one digit is read, so "%10" is %1 followed by a 0. A place without a value, or a %
        // without a digit from 1 to 9, is copied as it stands.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                // The value goes straight to the output and is not scanned again, so a file name
                // containing "%1" stays intact.
                out += values[index];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string refusal::text() const
{
    if (empty())
        return std::string();
    std::vector<std::string> words;
    words.reserve(values_.size());
    // One word is pushed for each value, even an empty one for a missing reason, so that word n
    // still belongs to place %n.
    for (const refusalValue& v : values_) {
        switch (v.what) {
        case refusalValue::kind::number: words.push_back(std::to_string(v.value)); break;
        case refusalValue::kind::count: words.push_back(groupedDigits(v.value)); break;
        case refusalValue::kind::text: words.push_back(v.text); break;
        case refusalValue::kind::reason: words.push_back(v.reason ? v.reason->text() : std::string()); break;
        case refusalValue::kind::decimal: words.push_back(decimalDigits(v.value, v.places)); break;
        }
    }
    return fillRefusalPattern(pattern(), words);
}

// The base class is initialised before why_, so text() reads the refusal before it is moved from.
refusedInput::refusedInput(refusal why) : std::runtime_error(why.text()), why_(std::move(why)) {}

} // namespace qelta::types
