/*
 * Converts the shared state between a map and the bytes kept in the segment. encode writes an
 * entry count, then key, kind, null flag and value for each known key; decode walks the same
 * layout through a bounds-checked Cursor. Both ask kindOfKey which kind a key holds, so the two
 * directions agree. Well-formed but unwanted entries are skipped one by one, while a broken layout
 * discards the whole record.
 */
#include "scanner/link/SharedScannerRecord.h"

#include <QString>
#include <QtEndian>
#include <cstring>

namespace scanner {
namespace sharedRecord {

namespace {

// kindUInt is only accepted when reading; encode writes the other three.
enum : quint32 { kindBool = 1, kindInt = 2, kindUInt = 3, kindString = 10 };
constexpr quint32 nullStringLength = 0xFFFFFFFFu;

void putU32(QByteArray& out, quint32 v)
{
    char bytes[4];
    qToBigEndian(v, bytes);
    out.append(bytes, 4);
}

// A forward-only reader over untrusted bytes: every read checks the remaining length.
class Cursor {
public:
    Cursor(const char* data, int size) : p_(data), left_(size > 0 ? size : 0) {}
    // A failed read returns false without moving the cursor or setting the output; u32 and bytes
    // do the same.
    bool u8(quint8& v)
    {
        if (left_ < 1)
            return false;
        v = static_cast<quint8>(*p_);
        ++p_;
        --left_;
        return true;
    }
    bool u32(quint32& v)
    {
        if (left_ < 4)
            return false;
        v = qFromBigEndian<quint32>(p_);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    // Hands out a pointer into the caller's buffer, not a copy. decode copies the text before
    // returning, which matters because SharedScanner unlocks the segment afterwards.
    bool bytes(const char*& at, int n)
    {
        if (n < 0 || left_ < n)
            return false;
        at = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    int left() const { return left_; }

private:
    const char* p_;
    int left_;
};

// Ranges of the enumerated keys; other int keys take any value.
bool intInRange(int key, int value)
{
    // The version, key 0, is left unrestricted so that a differing number gets through and
    // SharedScanner can compare it.
    switch (key) {
    case 6: // current page
        return value >= 0 && value <= 5;
    case 7: // tracking mode
        return value >= 0 && value <= 2;
    default:
        return true;
    }
}

} // namespace

int kindOfKey(int key)
{
    // A new key needs a case here and a larger keyCount; without the case encode leaves it out and
    // decode drops it.
    switch (key) {
    case 0:
    case 6:
    case 7:
    case 8:
        return QMetaType::Int;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
        return QMetaType::Bool;
    case 9:
    case 11:
        return QMetaType::QString;
    default:
        return QMetaType::UnknownType;
    }
}

QByteArray encode(const QMap<int, QVariant>& state)
{
    QByteArray out;
    int count = 0;
    // The count must equal the entries written below, so both loops skip the same unknown keys.
    // The default state takes 4 bytes for the count, 6 bools of 10, 4 ints of 13 and 2 empty
    // strings of 13, 142 in all.
    for (auto it = state.constBegin(); it != state.constEnd(); ++it)
        if (kindOfKey(it.key()) != QMetaType::UnknownType)
            ++count;
    putU32(out, static_cast<quint32>(count));
    for (auto it = state.constEnd(); it != state.constBegin();) {
        --it;
        const int kind = kindOfKey(it.key());
        if (kind == QMetaType::UnknownType)
            continue;
        putU32(out, static_cast<quint32>(it.key()));
        if (kind == QMetaType::Bool) {
            putU32(out, kindBool);
            out.append('\0');
            out.append(it.value().toBool() ? '\1' : '\0');
        } else if (kind == QMetaType::Int) {
            putU32(out, kindInt);
            out.append('\0');
            putU32(out, static_cast<quint32>(it.value().toInt()));
        } else {
            putU32(out, kindString);
            out.append('\0');
            const QString text = it.value().toString();
            // The length is in bytes, two per UTF-16 unit, high byte first: ab gives 4, then 00 61
            // 00 62.
            putU32(out, static_cast<quint32>(text.size() * 2));
            for (const QChar c : text) {
                out.append(static_cast<char>(c.unicode() >> 8));
                out.append(static_cast<char>(c.unicode() & 0xFF));
            }
        }
    }
    return out;
}

QMap<int, QVariant> decode(const char* data, int size)
{
    QMap<int, QVariant> result;
    Cursor in(data, size);
    quint32 count = 0;
    if (!in.u32(count))
        return {};
    // the shortest entry (a bool) takes 10 bytes
    if (count > static_cast<quint32>(in.left() / 10))
        return {};
    for (quint32 i = 0; i < count; ++i) {
        quint32 key = 0, kind = 0;
        quint8 isNull = 0;
        // The null flag is read only to step past it; a value follows in either case.
        if (!in.u32(key) || !in.u32(kind) || !in.u8(isNull))
            return {};
        QVariant value;
        if (kind == kindBool) {
            quint8 b = 0;
            if (!in.u8(b))
                return {};
            value = QVariant(b != 0);
        } else if (kind == kindInt || kind == kindUInt) {
            quint32 v = 0;
            if (!in.u32(v))
                return {};
            // The four bytes are already consumed, so skipping the entry leaves the cursor at the
            // next one.
            if (kind == kindUInt && v > 0x7FFFFFFFu)
                continue; // out of every key's range
            value = QVariant(static_cast<int>(v));
        } else if (kind == kindString) {
            quint32 length = 0;
            if (!in.u32(length))
                return {};
            QString text;
            if (length != nullStringLength) {
                const char* at = nullptr;
                // The length is compared as unsigned before the cast, so a huge one cannot turn
                // negative; an odd one cannot hold whole UTF-16 units.
                if (length % 2 != 0 || length > static_cast<quint32>(in.left()) ||
                    !in.bytes(at, static_cast<int>(length)))
                    return {};
                text.resize(static_cast<int>(length / 2));
                for (int c = 0; c < text.size(); ++c)
                    text[c] = QChar(static_cast<ushort>((static_cast<quint8>(at[2 * c]) << 8) |
                                                        static_cast<quint8>(at[2 * c + 1])));
            }
            value = QVariant(text);
        } else {
            return {}; // a kind whose width is unknown: the rest cannot be read
        }
        const int k = static_cast<int>(key);
        // The key is tested unsigned, so 0xFFFFFFFF is dropped rather than passing as -1.
        if (key >= static_cast<quint32>(keyCount) || static_cast<int>(value.userType()) != kindOfKey(k))
            continue;
        if (kindOfKey(k) == QMetaType::Int && !intInRange(k, value.toInt()))
            continue;
        // A repeated key keeps its last accepted value.
        result.insert(k, value);
    }
    return result;
}

} // namespace sharedRecord
} // namespace scanner
