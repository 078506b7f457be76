/*
 * Reads PLY files into typed in-memory columns and writes such documents back as binary
 * little-endian. Both stream and buffer input end up in one path: the header is parsed into
 * elements with empty properties, then a single cursor walks the body and fills the columns
 * element by element in declared order. Before a column or list grows, the declared count is
 * compared with the bytes that remain. Values are kept in host byte order, so swapping happens
 * just at the file boundary, on reading and on writing. Input faults go through refusePly, while
 * inconsistent columns supplied by the program go through fail.
 */
#include "types/plyDocument.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace qelta::types {

namespace {

// Compared with the file's byte order on reading, and consulted on writing, to decide whether
// multi-byte values must be reversed.
constexpr bool hostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Larger counts than this are refused outright, so that no product of a count and a row size
// can overflow.
constexpr std::uint64_t maxElementCount = std::uint64_t(1) << 48;
// Far more elements and properties than any real file declares (a mesh has two elements and a
// dozen properties).
constexpr std::size_t kMaxDeclarations = 4096;

// A misuse of the document by the program itself.
[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error("PLY: " + text);
}

refusalValue words(std::string text)
{
    return refusalValue::words(std::move(text));
}

template <class T>
refusalValue number(T value)
{
    return refusalValue::number(value);
}

// A value's bytes as they can be shown: control bytes as \xNN, at most 40 of them.
std::string shownValue(const char* first, const char* last)
{
    std::string out;
    // The limit counts input bytes, not output characters: 40 control bytes become 160 characters,
    // since each turns into four. Byte 0x0A has high half 0 and low half 10, so it shows as \x0A.
    for (const char* c = first; c != last && c - first < 40; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += *c;
        }
    }
    return out;
}

struct typeName {
    const char* word;
    plyType type;
};
// Both spellings of a type map to one enumerator, so the spelling used in the file is not kept: a
// property read as "int8" is written back as "char" by plyTypeWord.
constexpr typeName typeNames[] = {
    {"char", plyType::int8},     {"int8", plyType::int8},       {"uchar", plyType::uint8},
    {"uint8", plyType::uint8},   {"short", plyType::int16},     {"int16", plyType::int16},
    {"ushort", plyType::uint16}, {"uint16", plyType::uint16},   {"int", plyType::int32},
    {"int32", plyType::int32},   {"uint", plyType::uint32},     {"uint32", plyType::uint32},
    {"float", plyType::float32}, {"float32", plyType::float32}, {"double", plyType::float64},
    {"float64", plyType::float64},
};

// Matching is exact and case-sensitive. An unknown word gives plyType::none, which readHeader must
// turn into a refusal before declaring the property.
plyType typeFromWord(const std::string& word)
{
    for (const auto& t : typeNames)
        if (word == t.word)
            return t.type;
    return plyType::none;
}

void reverseBytes(unsigned char* p, std::size_t n)
{
    std::reverse(p, p + n);
}

// Runs of blanks and tabs count as one separator, so "property  float x" gives three words. A
// carriage return is not a separator here, which is why readHeader trims the line first.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        // After trailing blanks i and j both stand at the end of the line; without this test an
        // empty last word would be added and the word counts checked by readHeader would be off.
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string trimRight(std::string s)
{
    while (!s.empty() && std::strchr(" \t\r\v\f", s.back()))
        s.pop_back();
    return s;
}

// Parses one ASCII token as a value of `type` into `out` (host byte order). False when the token
// is not a number of that type or does not fit it.
bool parseValue(const char* first, const char* last, plyType type, unsigned char* out)
{
    // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand. A lone
    // "+" then leaves an empty token, refused just below.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    // Copies exactly the bytes of the narrowed type, so callers must pass a value already cast to
    // its final width. It returns true so that it can end the range checks below as their last
    // condition.
    auto storeInt = [&](auto value) {
        std::memcpy(out, &value, sizeof value);
        return true;
    };
    switch (type) {
    case plyType::float32: {
        float v = 0;
        auto r = std::from_chars(first, last, v);
        // The whole token has to be consumed: "1.5x" stops at the x and is refused, and so is a
        // number outside the range of the type.
        if (r.ec != std::errc() || r.ptr != last)
            return false;
        std::memcpy(out, &v, 4);
        return true;
    }
    case plyType::float64: {
        double v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last)
            return false;
        std::memcpy(out, &v, 8);
        return true;
    }
    case plyType::none:
        return false;
    default:
        break;
    }
    // Integers are parsed at 64 bits first and range-checked afterwards, so "300" for a uint8 is
    // read as 300 and refused instead of wrapping to 44. "1.0" is refused too, because parsing
    // stops at the point.
    long long v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last)
        return false;
    switch (type) {
    case plyType::int8:
        return v >= -128 && v <= 127 && storeInt(std::int8_t(v));
    case plyType::uint8:
        return v >= 0 && v <= 255 && storeInt(std::uint8_t(v));
    case plyType::int16:
        return v >= -32768 && v <= 32767 && storeInt(std::int16_t(v));
    case plyType::uint16:
        return v >= 0 && v <= 65535 && storeInt(std::uint16_t(v));
    case plyType::int32:
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max() &&
               storeInt(std::int32_t(v));
    case plyType::uint32:
        return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max() && storeInt(std::uint32_t(v));
    default:
        return false;
    }
}

// The largest list length a count type can express. Types that are no integers give 0, so no list
// with entries would fit them.
std::uint64_t maxCount(plyType type)
{
    switch (type) {
    case plyType::int8: return 127;
    case plyType::uint8: return 255;
    case plyType::int16: return 32767;
    case plyType::uint16: return 65535;
    case plyType::int32: return 2147483647u;
    case plyType::uint32: return 4294967295u;
    default: return 0;
    }
}

// The header as read, before the body is known to fit.
struct headerParse {
    plyFormat format = plyFormat::ascii;
    std::size_t bodyStart = 0;
};

// A forward-only cursor over a buffer it does not own; the buffer must outlive the reader.
// Elements have to be passed in the order of the header, since each one starts where the previous
// one stopped. pos_ never passes size_, which left() relies on for its unsigned subtraction.
class bodyReader {
public:
    bodyReader(const char* data, std::size_t size, std::size_t pos, plyFormat format)
        : data_(reinterpret_cast<const unsigned char*>(data)), size_(size), pos_(pos), format_(format)
    {
    }

    // Fills the columns of one element row by row, because the file interleaves the properties of
    // a row while memory keeps each property apart. `props` must be the element's own properties,
    // still empty as declared by the header.
    void readElement(const plyElement& element, std::vector<plyProperty>& props)
    {
        element_ = &element;
        // An element without properties takes no bytes in the body, so its rows are skipped
        // whatever their count. This also keeps the row size computed in checkRowsFit from being
        // zero.
        if (props.empty())
            return;
        // Has to come before the loop below, which allocates in proportion to the declared count.
        checkRowsFit(element, props);
        for (auto& p : props) {
            if (p.isList) {
                // There is one more offset than there are rows, so a list in an element of zero
                // rows still holds the single offset 0, as validate demands.
                p.rowStart.reserve(element.count() + 1);
                p.rowStart.push_back(0);
            } else {
                // Scalar columns get their full size at once, so the row loop can write value r
                // straight to its place. List columns grow row by row in readList, as their total
                // length is not known yet.
                p.values.resize(element.count() * plyTypeSize(p.type));
            }
        }
        for (std::size_t r = 0; r < element.count(); ++r) {
            // Kept only so that refusals can name the row, counted from 0.
            row_ = r;
            for (auto& p : props) {
                if (p.isList)
                    readList(p);
                else
                    readValue(p, p.type, p.values.data() + r * plyTypeSize(p.type));
            }
        }
    }

    std::size_t position() const { return pos_; }

private:
    bool binary() const { return format_ != plyFormat::ascii; }
    std::size_t left() const { return size_ - pos_; }

    [[noreturn]] void endsEarly() const
    {
        refusePly(refusalKind::plyBodyEnds, {number(row_), words(element_->name()),
                                           refusalValue::count(static_cast<std::int64_t>(element_->count()))});
    }

    // Every row needs at least one byte (binary: the scalar sizes and list counts; ASCII: one
    // character and a separator for each value), so a count the remaining bytes cannot hold is
    // refused before its columns are allocated.
    void checkRowsFit(const plyElement& element, const std::vector<plyProperty>& props) const
    {
        std::uint64_t minRow = 0;
        for (const auto& p : props)
            minRow += binary() ? plyTypeSize(p.isList ? p.countType : p.type) : 2;
        // The last ASCII value needs no separator after it, hence the extra byte. For three
        // scalars minRow is 6, and the 5 bytes "0 0 0" give 6 / 6 = 1 row.
        const std::uint64_t available = binary() ? left() : left() + 1;
        // Dividing instead of multiplying count by row size keeps the test free of overflow.
        // Passing it does not prove that the body is complete, since list entries are not counted
        // and ASCII values may be longer, so readValue and readList check again.
        if (element.count() > available / minRow)
            refusePly(refusalKind::plyRowsDoNotFit,
                      {words(element.name()), refusalValue::count(static_cast<std::int64_t>(element.count())),
                       refusalValue::count(static_cast<std::int64_t>(left()))});
    }

    // The next ASCII token; false at the end of the data.
    bool nextToken(const char*& first, const char*& last)
    {
        auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
        // Line ends are skipped like blanks, so an ASCII row may be spread over several lines or
        // share a line with others. The separator after the token stays unread.
        while (pos_ < size_ && isSpace(data_[pos_]))
            ++pos_;
        if (pos_ == size_)
            return false;
        const std::size_t start = pos_;
        while (pos_ < size_ && !isSpace(data_[pos_]))
            ++pos_;
        first = reinterpret_cast<const char*>(data_ + start);
        last = reinterpret_cast<const char*>(data_ + pos_);
        return true;
    }

    void readValue(const plyProperty& p, plyType type, unsigned char* out)
    {
        if (binary()) {
            const std::size_t n = plyTypeSize(type);
            // Checked before the copy, so that neither the read nor the advance of pos_ goes
            // beyond the data.
            if (left() < n)
                endsEarly();
            std::memcpy(out, data_ + pos_, n);
            pos_ += n;
            const bool fileLittle = format_ == plyFormat::binaryLittleEndian;
            // The swap is done in `out`, leaving the input untouched. On a little-endian host the
            // big-endian float bytes 3F 80 00 00 become 00 00 80 3F, which is 1.0. Single bytes
            // have no order to change.
            if (n > 1 && fileLittle != hostIsLittleEndian)
                reverseBytes(out, n);
            return;
        }
        const char* first;
        const char* last;
        if (!nextToken(first, last))
            endsEarly();
        if (!parseValue(first, last, type, out)) {
            // a file of zero bytes after its header (emptied, or cut and filled up) says so
            if (std::all_of(first, last, [](char c) { return c == 0; }))
                refusePly(refusalKind::plyZeroBytes,
                          {number(row_), words(element_->name()), words(plyTypeWord(type)), words(p.name)});
            refusePly(refusalKind::plyBadValue, {words(shownValue(first, last)), words(plyTypeWord(type)), words(p.name),
                                               number(row_), words(element_->name())});
        }
    }

    // Reads one row of a list: its length, then that many entries appended to the shared column,
    // then the offset where the next row begins. Rows must arrive in order, because each offset
    // builds on the last one.
    void readList(plyProperty& p)
    {
        // Large enough for any type readValue can store. The length passes through the same reader
        // as values, so byte order and ASCII range checks apply to it as well.
        unsigned char countBytes[8];
        readValue(p, p.countType, countBytes);
        const long long n = plyIntegerAt(p.countType, countBytes);
        // Signed length types are accepted, so a negative length can occur; it must be refused
        // before the conversion to unsigned below turns it into a huge count.
        if (n < 0)
            refusePly(refusalKind::plyNegativeList, {number(row_), words(p.name), words(element_->name())});
        // Each entry takes at least its size in binary, or a character and a separator in ASCII.
        const std::size_t entrySize = plyTypeSize(p.type);
        // In ASCII the separator after the length is still unread: " 0 1 2" leaves 6 bytes, and (6
        // + 1) / 2 = 3 entries fit. The bound is tested before the resize, so a false length
        // cannot cause a large allocation.
        const std::uint64_t fits = binary() ? left() / entrySize : (left() + 1) / 2;
        if (std::uint64_t(n) > fits)
            refusePly(refusalKind::plyListPastEnd, {refusalValue::count(n), number(row_), words(element_->name())});
        const std::size_t at = p.values.size();
        p.values.resize(at + std::size_t(n) * entrySize);
        for (long long k = 0; k < n; ++k)
            readValue(p, p.type, p.values.data() + at + std::size_t(k) * entrySize);
        // With offsets {0, 3} a row of 4 entries appends 7, so that row owns entries 3 to 6. An
        // empty list repeats the previous offset.
        p.rowStart.push_back(p.rowStart.back() + std::uint64_t(n));
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_;
    plyFormat format_;
    const plyElement* element_ = nullptr;
    std::size_t row_ = 0;
};

} // namespace

std::size_t plyTypeSize(plyType type)
{
    switch (type) {
    case plyType::int8:
    case plyType::uint8: return 1;
    case plyType::int16:
    case plyType::uint16: return 2;
    case plyType::int32:
    case plyType::uint32:
    case plyType::float32: return 4;
    case plyType::float64: return 8;
    default: return 1; // only for empty properties; keeps divisions defined
    }
}

// Each word returned for a real type is one typeFromWord understands, so written headers can be
// read again. "unknown" appears for plyType::none.
const char* plyTypeWord(plyType type)
{
    switch (type) {
    case plyType::int8: return "char";
    case plyType::uint8: return "uchar";
    case plyType::int16: return "short";
    case plyType::uint16: return "ushort";
    case plyType::int32: return "int";
    case plyType::uint32: return "uint";
    case plyType::float32: return "float";
    case plyType::float64: return "double";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// plyElement

plyElement::plyElement(std::string name, std::size_t count) : name_(std::move(name)), count_(count) {}

bool plyElement::hasProperty(const std::string& name) const
{
    return std::any_of(properties_.begin(), properties_.end(), [&](const plyProperty& p) { return p.name == name; });
}

const plyProperty& plyElement::property(const std::string& name) const
{
    for (const auto& p : properties_)
        if (p.name == name)
            return p;
    refusePly(refusalKind::plyNoProperty, {words(name_), words(name)});
}

// Adds a property without values; the caller has to fill it before the element is read or written.
// The returned reference points into a vector and is valid only until the next declaration. A name
// already used in this element is refused before anything changes.
plyProperty& plyElement::declare(const std::string& name, plyType type, bool isList, plyType countType)
{
    if (hasProperty(name))
        refusePly(refusalKind::plyPropertyTwice, {words(name), words(name_)});
    plyProperty p;
    p.name = name;
    p.type = type;
    p.isList = isList;
    p.countType = isList ? countType : plyType::none;
    properties_.push_back(std::move(p));
    return properties_.back();
}

// Copies the caller's values, so `data` need not outlive the call. It must hold n values of `type`
// in host byte order.
void plyElement::addScalar(const std::string& name, plyType type, const void* data, std::size_t n)
{
    // Checked before declare, so a column of the wrong length leaves the element as it was.
    if (n != count_)
        fail("property " + name + " has " + std::to_string(n) + " values, element " + name_ + " has " +
             std::to_string(count_) + " rows");
    plyProperty& p = declare(name, type, false, plyType::none);
    const auto* bytes = static_cast<const unsigned char*>(data);
    p.values.assign(bytes, bytes + n * plyTypeSize(type));
}

void plyElement::addFixedList(const std::string& name, plyType type, plyType countType, const void* data,
                              std::size_t n, std::size_t perRow)
{
    if (!plyIsInteger(countType))
        fail(std::string("list length type ") + plyTypeWord(countType) + " of property " + name + " is not an integer type");
    // Without this the length written for each row would be cut to the count type: 300 entries per
    // row with a uint8 length would be written as 44.
    if (perRow > maxCount(countType))
        fail("lists of " + std::to_string(perRow) + " entries do not fit the length type of property " + name);
    if (n != count_ * perRow)
        fail("list property " + name + " has " + std::to_string(n) + " entries, element " + name_ + " needs " +
             std::to_string(count_ * perRow));
    plyProperty& p = declare(name, type, true, countType);
    const auto* bytes = static_cast<const unsigned char*>(data);
    p.values.assign(bytes, bytes + n * plyTypeSize(type));
    p.rowStart.resize(count_ + 1);
    // The loop includes r == count_, which sets the closing offset. Two rows of 3 entries give {0,
    // 3, 6}, and the last offset equals the number of entries, as validate requires.
    for (std::size_t r = 0; r <= count_; ++r)
        p.rowStart[r] = r * perRow;
}

// The column starts zero-filled, so rows the caller does not write hold zero. Later declarations
// may move the property, but moving a vector keeps its storage, so the returned pointer remains
// usable while the element lives and the column is not resized.
unsigned char* plyElement::newColumn(const std::string& name, plyType type)
{
    plyProperty& p = declare(name, type, false, plyType::none);
    p.values.resize(count_ * plyTypeSize(type));
    return p.values.data();
}

void plyElement::getScalar(const std::string& name, plyType type, void* out) const
{
    const unsigned char* values = scalarColumn(name, type);
    // Name and type were already checked above, so a wrong request is refused even for an element
    // without rows. The copy is skipped then because the pointers of empty vectors may be null,
    // which memcpy does not allow.
    if (count_ > 0)
        std::memcpy(out, values, count_ * plyTypeSize(type));
}

// Shared by getScalar and the in-place column access. The stored type must match exactly, with no
// conversion: asking for double on a float column is refused.
const unsigned char* plyElement::scalarColumn(const std::string& name, plyType type) const
{
    const plyProperty& p = property(name);
    if (p.isList)
        refusePly(refusalKind::plyPropertyIsList, {words(name), words(name_), words(plyTypeWord(type))});
    if (p.type != type)
        refusePly(refusalKind::plyPropertyType,
                  {words(name), words(name_), words(plyTypeWord(p.type)), words(plyTypeWord(type))});
    // Catches a property that was declared but not filled, as after readHeader alone; callers
    // would otherwise read count_ values from an empty column.
    if (p.values.size() != count_ * plyTypeSize(type))
        fail("property " + name + " of element " + name_ + " does not have one value per row");
    return p.values.data();
}

// Widens each entry to 64 bits before narrowing it to int32, so the range can be tested first.
// Both outputs are overwritten; if an entry is refused, `entries` has already been resized and
// partly filled while `rowStart` is still unchanged.
void plyElement::getListAsInt32(const std::string& name, std::vector<std::int32_t>& entries,
                                std::vector<std::uint64_t>& rowStart) const
{
    const plyProperty& p = property(name);
    if (!p.isList)
        refusePly(refusalKind::plyPropertyNoList, {words(name), words(name_)});
    if (!plyIsInteger(p.type))
        refusePly(refusalKind::plyListNoIntegers, {words(name), words(name_), words(plyTypeWord(p.type))});
    const std::size_t n = p.valueCount();
    entries.resize(n);
    const unsigned char* v = p.values.data();
    for (std::size_t k = 0; k < n; ++k) {
        long long value = 0;
        switch (p.type) {
        case plyType::int8: value = reinterpret_cast<const std::int8_t*>(v)[k]; break;
        case plyType::uint8: value = v[k]; break;
        case plyType::int16: { std::int16_t x; std::memcpy(&x, v + 2 * k, 2); value = x; break; }
        case plyType::uint16: { std::uint16_t x; std::memcpy(&x, v + 2 * k, 2); value = x; break; }
        case plyType::int32: { std::int32_t x; std::memcpy(&x, v + 4 * k, 4); value = x; break; }
        // Only uint32 can arrive here, since non-integer types were refused above and the other
        // integer types have their own case. It is also the only type whose values can exceed
        // int32: 2147483647 passes and 2147483648 is refused.
        default: {
            std::uint32_t x;
            std::memcpy(&x, v + 4 * k, 4);
            value = x;
            if (value > std::numeric_limits<std::int32_t>::max())
                refusePly(refusalKind::plyEntryTooLarge,
                          {number(static_cast<std::uint64_t>(value)), words(name), words(name_)});
        }
        }
        entries[k] = std::int32_t(value);
    }
    rowStart = p.rowStart;
}

// Trims from the end only, so blanks before a later data byte count: a line feed, a zero byte and
// a line feed give 2. The separate test for '\0' is needed because strchr also matches the
// terminator of its search string, which would make zero bytes look like blanks.
std::uint64_t unreadBytes(const char* rest, std::size_t size)
{
    // line ends and blanks after the last value are no data
    while (size > 0 && std::strchr(" \t\r\n\v\f", rest[size - 1]) && rest[size - 1] != '\0')
        --size;
    return size;
}

// Nests the specific refusal inside the general PLY one, so every input fault in this code is
// reported under the same outer kind.
void refusePly(refusalKind kind, std::initializer_list<refusalValue> values)
{
    throw refusedInput(refusal(refusalKind::plyRefusal, {refusalValue::because(refusal(kind, values))}));
}

// ---------------------------------------------------------------------------------------------
// plyDocument

plyElement& plyDocument::addElement(const std::string& name, std::size_t count)
{
    if (hasElement(name))
        refusePly(refusalKind::plyElementTwice, {words(name)});
    elements_.emplace_back(name, count);
    return elements_.back();
}

bool plyDocument::hasElement(const std::string& name) const
{
    return std::any_of(elements_.begin(), elements_.end(), [&](const plyElement& e) { return e.name() == name; });
}

const plyElement& plyDocument::element(const std::string& name) const
{
    for (const auto& e : elements_)
        if (e.name() == name)
            return e;
    refusePly(refusalKind::plyNoElement, {words(name)});
}

// Takes the stream from its current position, not from its beginning, and hands the bytes to the
// buffer overload. The temporary buffer may be freed afterwards, since the document keeps copies
// of the values.
plyDocument plyDocument::read(std::istream& in)
{
    // one block read where the stream can tell its length, else a copy of its buffer
    const std::streampos start = in.tellg();
    std::streampos end = -1;
    if (start != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        end = in.tellg();
        in.seekg(start);
    }
    // If a seek or position query failed, `end` is still -1 or the stream is in a failed state,
    // and the copying path below is taken.
    if (end != std::streampos(-1) && end >= start && in) {
        // uninitialised: the read fills it, no need to zero it first
        const std::size_t size = static_cast<std::size_t>(end - start);
        std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
        in.read(bytes.get(), std::streamsize(size));
        // The stream may deliver fewer bytes than the positions promised. Only those actually read
        // are passed on, since the rest of the buffer is uninitialised; a short read is not an
        // error in itself.
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (in.bad())
            refusePly(refusalKind::plyReadError, {});
        return read(bytes.get(), got);
    }
    // The failed position query may have set the fail bit, which has to go before the stream is
    // used again. An empty source then gives an empty string, which readHeader refuses as no PLY
    // file.
    in.clear();
    std::ostringstream copy;
    copy << in.rdbuf();
    if (in.bad())
        refusePly(refusalKind::plyReadError, {});
    const std::string bytes = copy.str();
    return read(bytes.data(), bytes.size());
}

// Header and body share the same buffer: readHeader sets `pos` to the first body byte and the
// reader continues from there. The elements must be visited in declared order, because the body
// carries no markers between them.
plyDocument plyDocument::read(const char* data, std::size_t size)
{
    std::size_t pos = 0;
    plyDocument doc = readHeader(data, size, pos);
    bodyReader body(data, size, pos, doc.sourceFormat_);
    for (auto& e : doc.elements_)
        body.readElement(e, e.properties_);
    doc.bytesAfterBody_ = unreadBytes(data + body.position(), size - body.position());
    return doc;
}

// Collects declarations line by line until end_header and never looks at body bytes. Properties
// belong to the element declared last. The format line may stand anywhere in the header, so its
// presence is checked only at the end.
plyDocument plyDocument::readHeader(const char* data, std::size_t size, std::size_t& bodyStart)
{
    plyDocument doc;
    std::size_t pos = 0;
    auto nextLine = [&](std::string& line) {
        if (pos >= size)
            return false;
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        // A last line without a line feed does not count as a line. A file cut right after
        // "end_header" is therefore refused, and the body offset always lies behind a real line
        // feed.
        if (!nl)
            return false;
        const std::size_t end = static_cast<const char*>(nl) - data;
        line.assign(data + pos, end - pos);
        pos = end + 1;
        return true;
    };

    std::string line;
    if (!nextLine(line) || trimRight(line) != "ply")
        refusePly(refusalKind::plyNotPly, {});

    bool haveFormat = false;
    bool ended = false;
    std::size_t declarations = 0;
    plyElement* current = nullptr;
    // `ended` is tested first, so that no line is taken from the body once end_header has been
    // seen; this would move `pos` past the body's start.
    while (!ended && nextLine(line)) {
        // Removes the carriage return of files with CRLF line ends, which would otherwise stick to
        // the last word, as in "1.0\r".
        line = trimRight(line);
        const std::vector<std::string> w = splitWords(line);
        if (w.empty())
            continue;
        const std::string& key = w[0];
        if (key == "format") {
            if (w.size() != 3 || haveFormat)
                refusePly(refusalKind::plyBadFormatLine, {words(line)});
            if (w[1] == "ascii")
                doc.sourceFormat_ = plyFormat::ascii;
            else if (w[1] == "binary_little_endian")
                doc.sourceFormat_ = plyFormat::binaryLittleEndian;
            else if (w[1] == "binary_big_endian")
                doc.sourceFormat_ = plyFormat::binaryBigEndian;
            else
                refusePly(refusalKind::plyUnsupportedFormat, {words(w[1])});
            if (w[2] != "1.0" && w[2] != "1")
                refusePly(refusalKind::plyUnsupportedVersion, {words(w[2])});
            haveFormat = true;
        } else if (key == "comment") {
            // Taken from the line instead of the split words, so spacing inside the text survives.
            // In "comment  made by" the word ends at 7 and the text starts at 9. A comment without
            // text is kept as an empty string.
            const std::size_t at = line.find_first_not_of(" \t", line.find("comment") + 7);
            doc.comments_.push_back(at == std::string::npos ? std::string() : line.substr(at));
        } else if (key == "obj_info") {
            // free text for the reader's eyes only
        } else if (key == "element") {
            if (w.size() != 3)
                refusePly(refusalKind::plyBadElementLine, {words(line)});
            std::uint64_t count = 0;
            auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), count);
            // Parsing into an unsigned type refuses "-1", and the pointer comparison refuses
            // trailing characters as in "12abc". The upper limit is applied before the count is
            // stored in an element.
            if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size() || count > maxElementCount)
                refusePly(refusalKind::plyBadElementCount, {words(line)});
            // Elements and properties draw on the same counter, so the limit holds for the whole
            // header and not per element.
            if (++declarations > kMaxDeclarations)
                refusePly(refusalKind::plyTooManyDeclarations, {number(kMaxDeclarations)});
            current = &doc.addElement(w[1], std::size_t(count));
        } else if (key == "property") {
            if (!current)
                refusePly(refusalKind::plyPropertyBeforeElement, {words(line)});
            // Each declaration is checked against the earlier ones of its element, so their
            // number is bounded by what any real file has.
            if (++declarations > kMaxDeclarations)
                refusePly(refusalKind::plyTooManyDeclarations, {number(kMaxDeclarations)});
            // The size test protects w[1] on a bare "property" line, which then falls to the
            // scalar branch and is refused there. A list line such as "property list uchar int
            // idx" has five words: length type, entry type and name follow "list".
            if (w.size() >= 2 && w[1] == "list") {
                if (w.size() != 5)
                    refusePly(refusalKind::plyBadPropertyLine, {words(line)});
                const plyType countType = typeFromWord(w[2]);
                const plyType entryType = typeFromWord(w[3]);
                // An unknown word is caught here too, because plyType::none does not count as an
                // integer type.
                if (!plyIsInteger(countType))
                    refusePly(refusalKind::plyBadListLengthType, {words(w[2]), words(line)});
                if (entryType == plyType::none)
                    refusePly(refusalKind::plyUnknownType, {words(w[3]), words(line)});
                current->declare(w[4], entryType, true, countType);
            } else {
                if (w.size() != 3)
                    refusePly(refusalKind::plyBadPropertyLine, {words(line)});
                const plyType type = typeFromWord(w[1]);
                if (type == plyType::none)
                    refusePly(refusalKind::plyUnknownType, {words(w[1]), words(line)});
                current->declare(w[2], type, false, plyType::none);
            }
        } else if (key == "end_header") {
            if (w.size() != 1)
                refusePly(refusalKind::plyBadHeaderLine, {words(line)});
            ended = true;
        } else {
            refusePly(refusalKind::plyUnknownHeaderLine, {words(line.substr(0, 80))});
        }
    }
    if (!ended)
        refusePly(refusalKind::plyNoEndHeader, {});
    // Needed because the document starts with a default format; without the flag a header lacking
    // this line would be read as binary little-endian.
    if (!haveFormat)
        refusePly(refusalKind::plyNoFormatLine, {});
    bodyStart = pos;
    return doc;
}

void plyDocument::validate() const
{
    for (const auto& e : elements_)
        for (const auto& p : e.properties()) {
            // The size test must come first: calling back() on an empty offset list, as left by a
            // bare declaration, would be undefined.
            const bool ok = p.isList ? p.rowStart.size() == e.count() + 1 && p.rowStart.back() == p.valueCount()
                                     : p.valueCount() == e.count();
            // valueCount rounds down, so the remainder is tested as well: 9 bytes of float count
            // as 2 values, with 1 byte left over.
            if (!ok || p.values.size() % plyTypeSize(p.type) != 0)
                fail("property " + p.name + " does not have one value for each of the " + std::to_string(e.count()) +
                     " rows of element " + e.name());
        }
}

// Puts out the header, then each element's rows with their properties interleaved, in the same
// order in which readElement takes them in. The output is little-endian whatever sourceFormat
// says.
void plyDocument::write(std::ostream& out) const
{
    // Runs before the first byte goes out, so a document with mismatched columns writes nothing.
    // The loops below index the columns without further checks and depend on it.
    validate();
    std::string header = "ply\nformat binary_little_endian 1.0\n";
    for (const auto& c : comments_)
        header += "comment " + c + "\n";
    for (const auto& e : elements_) {
        header += "element " + e.name() + " " + std::to_string(e.count()) + "\n";
        for (const auto& p : e.properties()) {
            if (p.isList)
                header += std::string("property list ") + plyTypeWord(p.countType) + " " + plyTypeWord(p.type) + " " +
                          p.name + "\n";
            else
                header += std::string("property ") + plyTypeWord(p.type) + " " + p.name + "\n";
        }
    }
    header += "end_header\n";
    out.write(header.data(), std::streamsize(header.size()));

    // Rows are gathered into a buffer so the stream sees few large writes.
    std::vector<unsigned char> buffer;
    buffer.reserve(1 << 16);
    auto put = [&](const unsigned char* p, std::size_t n) {
        const std::size_t at = buffer.size();
        buffer.insert(buffer.end(), p, p + n);
        // The bytes are reversed after they were copied into the buffer, so the document's own
        // columns keep host order.
        if (!hostIsLittleEndian && n > 1)
            reverseBytes(buffer.data() + at, n);
    };
    auto flush = [&] {
        out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
        buffer.clear();
    };
    for (const auto& e : elements_) {
        for (std::size_t r = 0; r < e.count(); ++r) {
            for (const auto& p : e.properties()) {
                const std::size_t size = plyTypeSize(p.type);
                if (!p.isList) {
                    put(p.values.data() + r * size, size);
                    continue;
                }
                const std::uint64_t n = p.rowStart[r + 1] - p.rowStart[r];
                unsigned char count[4];
                // One copy per width is made because the low bytes of a wider integer sit at its
                // end on a big-endian host, so copying the first bytes of n would be wrong there.
                // Lengths that were read from a file or added through addFixedList fit their count
                // type, so nothing is lost.
                const std::uint32_t n32 = std::uint32_t(n);
                const std::uint16_t n16 = std::uint16_t(n);
                const std::uint8_t n8 = std::uint8_t(n);
                const std::size_t countSize = plyTypeSize(p.countType);
                if (countSize == 1)
                    std::memcpy(count, &n8, 1);
                else if (countSize == 2)
                    std::memcpy(count, &n16, 2);
                else
                    std::memcpy(count, &n32, 4);
                put(count, countSize);
                // With offsets {0, 3, 7}, row 1 writes the length 4 and then entries 3 to 6.
                for (std::uint64_t k = p.rowStart[r]; k < p.rowStart[r + 1]; ++k)
                    put(p.values.data() + k * size, size);
            }
            // Tested after whole rows only, so the buffer can grow past 64 KiB by up to one row.
            // Clearing it keeps its capacity for the next rows.
            if (buffer.size() >= (1 << 16))
                flush();
        }
    }
    // Writes the rows gathered since the last full buffer; small documents are written entirely
    // here.
    flush();
    // A stream keeps its failed state, so this one check also covers the header and the earlier
    // blocks. The stream itself is not flushed here.
    if (!out)
        fail("write error");
}

} // namespace qelta::types
