#include "types/refusal.h"

namespace qelta::types {

refusalValue refusalValue::because(const refusal& r)
{
    return {kind::reason, 0, {}, std::make_shared<const refusal>(r)};
}

refusal::refusal(refusalKind kind, std::initializer_list<refusalValue> values) : kind_(kind), values_(values) {}

bool refusal::tooLarge() const
{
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
    for (int at = static_cast<int>(digits.size()) - 3; at > first; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string fillRefusalPattern(const std::string& pattern, const std::vector<std::string>& values)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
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
    for (const refusalValue& v : values_) {
        switch (v.what) {
        case refusalValue::kind::number: words.push_back(std::to_string(v.value)); break;
        case refusalValue::kind::count: words.push_back(groupedDigits(v.value)); break;
        case refusalValue::kind::text: words.push_back(v.text); break;
        case refusalValue::kind::reason: words.push_back(v.reason ? v.reason->text() : std::string()); break;
        }
    }
    return fillRefusalPattern(pattern(), words);
}

refusedInput::refusedInput(refusal why) : std::runtime_error(why.text()), why_(std::move(why)) {}

} // namespace qelta::types
