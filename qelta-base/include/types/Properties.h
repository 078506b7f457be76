// Typed key/value documents addressed by dotted keys ("distortion.center.x"). Values are texts;
// a value may carry a type name ("string", "int", "bool", "float", "array float"), and a typed
// read returns a value only when the stored type agrees (an untyped value or an empty requested
// type agrees with everything). A missing key is no error: `get` returns none. Only `getStr`
// raises scanner::VerifyError, when the key has no value of type "string".
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include "types/Document.h"
#include "types/geometry.h"

namespace scanner {

class Properties {
public:
    virtual ~Properties() = default;
    // `type` may be empty (accept any stored type); never null.
    virtual boost::optional<std::string> get(const std::string& key, const char* type) const = 0;

    std::string getStr(const std::string& key) const;
};

class WriteableProperties : public document::Binary {
public:
    // A present value puts the text (and the type unless `type` is empty); an absent one erases
    // the key. The empty key changes nothing.
    virtual void set(const std::string& key, const boost::optional<std::string>& value, const char* type) = 0;
    // Empties the whole document.
    virtual void clear() = 0;

    // Nine significant digits ("%.9g"), "nan", "-nan", "inf", "-inf"; type "float".
    void setFloat(const std::string& key, float value);
    // The count, then "; " and each element as an output stream writes a float (six significant
    // digits); type "array float". Three values 0.1, 0.25, 3 give "3; 0.1; 0.25; 3".
    void setFloatArray(const std::string& key, qelta::types::span<float> values);
};

class EditableProperties : public Properties, public WriteableProperties {
};

} // namespace scanner
