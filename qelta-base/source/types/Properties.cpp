#include "types/Properties.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "types/verify.h"

namespace scanner {

namespace {

// the check stands in the public header, so its message names that header
const char kHeaderFile[] = QELTA_PUBLIC_INCLUDE_DIR "\\types/Properties.h";

} // namespace

std::string Properties::getStr(const std::string& key) const
{
    const boost::optional<std::string> value = get(key, "string");
    QELTA_VERIFY(value, kHeaderFile, 79, "getStr", "Value of string type not found: %s", key);
    return *value;
}

void WriteableProperties::setFloat(const std::string& key, float value)
{
    std::string text;
    if (std::isnan(value)) {
        text = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        text = value < 0 ? "-inf" : "inf";
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*g", 9, double(value));
        text = buffer;
    }
    set(key, text, "float");
}

void WriteableProperties::setFloatArray(const std::string& key, qelta::types::span<float> values)
{
    std::ostringstream text;
    // the document's format must not change with the user's locale
    text.imbue(std::locale::classic());
    text << values.count;
    for (const float v : values)
        text << "; " << v;
    set(key, text.str(), "array float");
}

} // namespace scanner
