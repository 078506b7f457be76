// A PLY 1.0 document held in memory: elements with row counts, typed scalar and list properties
// and comment lines. It reads ASCII, binary little-endian and binary big-endian files and writes
// binary little-endian ones. Every fault of the input (unknown header line, counts the remaining
// bytes cannot hold, a body that ends early, a value that does not fit its type, a missing element
// or property, a value type other than the one asked for) throws `refusedInput` whose refusal says
// what is wrong and where (the ply* kinds of refusalKinds.h, inside "PLY: %1"); a misuse by the
// program (a column whose length is not the element's row count) throws std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "types/refusal.h"

namespace qelta::types {


// The bytes of `rest` (what follows a file's data) up to its last one that is no blank or line end.
std::uint64_t unreadBytes(const char* rest, std::size_t size);

// Throws refusedInput with the refusal "PLY: <pattern filled with values>".
[[noreturn]] void refusePly(refusalKind kind, std::initializer_list<refusalValue> values);

enum class plyType : std::uint8_t { none, int8, uint8, int16, uint16, int32, uint32, float32, float64 };

enum class plyFormat { ascii, binaryLittleEndian, binaryBigEndian };

std::size_t plyTypeSize(plyType type);
// The word the writer puts into headers ("char", "uchar", "short", ... "float", "double").
const char* plyTypeWord(plyType type);

inline bool plyIsInteger(plyType type)
{
    return type != plyType::none && type != plyType::float32 && type != plyType::float64;
}

// The integer of `type` stored in host byte order at `p` (negative for a negative signed
// value); -1 for a type that is no integer. Inline: list readers call it for every entry.
inline long long plyIntegerAt(plyType type, const unsigned char* p)
{
    switch (type) {
    case plyType::int8: return static_cast<std::int8_t>(*p);
    case plyType::uint8: return *p;
    case plyType::int16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case plyType::uint16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case plyType::int32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case plyType::uint32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: return -1;
    }
}

template <class T> struct plyTypeOf;
template <> struct plyTypeOf<std::int8_t> { static constexpr plyType value = plyType::int8; };
template <> struct plyTypeOf<std::uint8_t> { static constexpr plyType value = plyType::uint8; };
template <> struct plyTypeOf<std::int16_t> { static constexpr plyType value = plyType::int16; };
template <> struct plyTypeOf<std::uint16_t> { static constexpr plyType value = plyType::uint16; };
template <> struct plyTypeOf<std::int32_t> { static constexpr plyType value = plyType::int32; };
template <> struct plyTypeOf<std::uint32_t> { static constexpr plyType value = plyType::uint32; };
template <> struct plyTypeOf<float> { static constexpr plyType value = plyType::float32; };
template <> struct plyTypeOf<double> { static constexpr plyType value = plyType::float64; };

// One declared property with its values in host byte order. A list keeps the entries of all
// rows back to back; row r owns entries rowStart[r] .. rowStart[r + 1] - 1.
struct plyProperty {
    std::string name;
    plyType type = plyType::none; // the scalar type, or the type of a list's entries
    bool isList = false;
    plyType countType = plyType::none; // lists only
    std::vector<unsigned char> values;
    std::vector<std::uint64_t> rowStart;

    std::size_t valueCount() const { return values.size() / plyTypeSize(type); }
};

class plyElement {
public:
    plyElement(std::string name, std::size_t count);

    const std::string& name() const { return name_; }
    std::size_t count() const { return count_; }
    const std::vector<plyProperty>& properties() const { return properties_; }
    bool hasProperty(const std::string& name) const;
    // Throws when the element has no property of that name.
    const plyProperty& property(const std::string& name) const;

    // One value per row; throws when the column length is not the row count.
    template <class T>
    void addProperty(const std::string& name, const std::vector<T>& values)
    {
        addScalar(name, plyTypeOf<T>::value, values.data(), values.size());
    }
    // Lists of one fixed length, `perRow` entries for each row, counts written as `countType`.
    template <class T>
    void addListProperty(const std::string& name, const std::vector<T>& entries, std::size_t perRow,
                         plyType countType = plyType::uint8)
    {
        addFixedList(name, plyTypeOf<T>::value, countType, entries.data(), entries.size(), perRow);
    }

    // The values of a scalar property stored with exactly the type T; anything else throws,
    // naming the property, the requested type and the stored type.
    template <class T>
    std::vector<T> getProperty(const std::string& name) const
    {
        std::vector<T> out(count_);
        getScalar(name, plyTypeOf<T>::value, out.data());
        return out;
    }

    // The same checks as getProperty, but the values stay where they are: value r of the column
    // starts at byte r * sizeof(T) (host byte order; copy it out with memcpy).
    template <class T>
    const unsigned char* column(const std::string& name) const
    {
        return scalarColumn(name, plyTypeOf<T>::value);
    }
    // Declares a scalar property of type T and hands out its storage for count() values, for the
    // caller to fill in place (memcpy value r to byte r * sizeof(T)).
    template <class T>
    unsigned char* addColumn(const std::string& name)
    {
        return newColumn(name, plyTypeOf<T>::value);
    }

    // The entries of an integer list property of any integer entry type, as 32-bit signed values,
    // with the row offsets. Float entries, or unsigned entries above 2^31 - 1, throw.
    void getListAsInt32(const std::string& name, std::vector<std::int32_t>& entries,
                        std::vector<std::uint64_t>& rowStart) const;

    // Used by the parser: declares an empty property.
    plyProperty& declare(const std::string& name, plyType type, bool isList, plyType countType);

private:
    friend class plyDocument;
    void addScalar(const std::string& name, plyType type, const void* data, std::size_t n);
    void addFixedList(const std::string& name, plyType type, plyType countType, const void* data,
                      std::size_t n, std::size_t perRow);
    void getScalar(const std::string& name, plyType type, void* out) const;
    const unsigned char* scalarColumn(const std::string& name, plyType type) const;
    unsigned char* newColumn(const std::string& name, plyType type);

    std::string name_;
    std::size_t count_;
    std::vector<plyProperty> properties_;
};

class plyDocument {
public:
    // Parse a whole PLY file. The stream is read to its end first, so that every count in the
    // header can be checked against the bytes actually present before anything is allocated.
    static plyDocument read(std::istream& in);
    static plyDocument read(const char* data, std::size_t size);
    // Only the header at the start of `data`: elements and properties declared, no values.
    // `bodyStart` is set to the offset of the first byte after the "end_header" line. Throws
    // what read throws for the same header.
    static plyDocument readHeader(const char* data, std::size_t size, std::size_t& bodyStart);

    // Check every column against its element's row count, then write the header (lines ended by
    // a bare line feed) and the binary little-endian body.
    void write(std::ostream& out) const;
    void validate() const;

    plyElement& addElement(const std::string& name, std::size_t count);
    bool hasElement(const std::string& name) const;
    // Throws when there is no element of that name.
    const plyElement& element(const std::string& name) const;
    const std::deque<plyElement>& elements() const { return elements_; }

    void addComment(const std::string& text) { comments_.push_back(text); }
    const std::vector<std::string>& comments() const { return comments_; }
    // The body form of the file this document was read from (written files are always
    // binary little-endian).
    plyFormat sourceFormat() const { return sourceFormat_; }
    // The bytes after the last value read that are no blank or line end (0 for a document not read).
    std::uint64_t bytesAfterBody() const { return bytesAfterBody_; }

private:
    std::deque<plyElement> elements_; // a deque keeps references from addElement valid
    std::vector<std::string> comments_;
    plyFormat sourceFormat_ = plyFormat::binaryLittleEndian;
    std::uint64_t bytesAfterBody_ = 0;
};

} // namespace qelta::types
