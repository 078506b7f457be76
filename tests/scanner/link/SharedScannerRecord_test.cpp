/*
 * Pins down the byte format of the record shared with another program, and how its reader treats
 * damaged or unexpected input. A builder writes records by hand, so a test can state a wrong
 * count, type or length that the real encoder would not produce. The other direction compares the
 * encoder's output with the toolkit's own map stream and with spelled-out hex, then decodes it
 * again.
 */
#include <gtest/gtest.h>

#include <QtEndian>

#include "helpers/peerRecord.h"
#include "scanner/link/SharedScanner.h"
#include "scanner/link/SharedScannerRecord.h"

using scanner::SharedScanner;
namespace record = scanner::sharedRecord;

namespace {

// Builds a record by hand, entry by entry, in whatever order the test wants.
class RecordBuilder {
public:
    // The count is written as given and not checked against the entries that follow, so a test can
    // announce 1000 and add one.
    explicit RecordBuilder(quint32 count) { u32(count); }
    RecordBuilder& boolean(qint32 key, bool value)
    {
        head(key, 1);
        bytes_.append(value ? '\1' : '\0');
        return *this;
    }
    // The type can be overridden to put the same four bytes under another type number, as the
    // cases with 3 and 6 do.
    RecordBuilder& integer(qint32 key, qint32 value, quint32 type = 2)
    {
        head(key, type);
        u32(static_cast<quint32>(value));
        return *this;
    }
    RecordBuilder& text(qint32 key, const QString& value)
    {
        head(key, 10);
        // The length counts bytes, two per UTF-16 unit, so "/scans" is announced as 12.
        u32(static_cast<quint32>(value.size() * 2));
        for (QChar c : value) {
            // High byte first; the second cast keeps just the low byte. The letter a becomes 00
            // 61.
            bytes_.append(static_cast<char>(c.unicode() >> 8));
            bytes_.append(static_cast<char>(c.unicode()));
        }
        return *this;
    }
    RecordBuilder& raw(const QByteArray& bytes)
    {
        bytes_.append(bytes);
        return *this;
    }
    RecordBuilder& u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        bytes_.append(b, 4);
        return *this;
    }
    const QByteArray& bytes() const { return bytes_; }

private:
    // Starts an entry with key, type and the null flag of the toolkit's variant stream, 9 bytes
    // together. A flag entry thus takes 10 bytes and a number 13.
    void head(qint32 key, quint32 type)
    {
        u32(static_cast<quint32>(key));
        u32(type);
        bytes_.append('\0');
    }
    QByteArray bytes_;
};

QMap<int, QVariant> decode(const QByteArray& bytes)
{
    return record::decode(bytes.constData(), bytes.size());
}

} // namespace

TEST(SharedScannerRecord, DefaultRecordIsTheToolkitsMapStreamOf142Bytes)
{
    const QByteArray bytes = record::encode(SharedScanner::defaultState());
    ASSERT_EQ(bytes.size(), 142);
    // Reads as count 12, key 11, type 10, null flag 0 and text length 0: the highest key comes
    // first, with an empty text.
    EXPECT_EQ(bytes.left(17).toHex(), QByteArray("0000000c0000000b0000000a0000000000"));
    // the toolkit's own writer of the same map gives the same bytes
    EXPECT_EQ(bytes.toHex(), peer::serialise(SharedScanner::defaultState()).toHex());
    EXPECT_EQ(decode(bytes), SharedScanner::defaultState());
}

TEST(SharedScannerRecord, OpenTaskListIsUtf16BigEndianWithItsByteLength)
{
    QMap<int, QVariant> state;
    state.insert(SharedScanner::ssOpenTaskList, QStringLiteral("a;b"));
    // One entry: key 9, type 10, null flag 0, then a length of 6 bytes for the three characters.
    EXPECT_EQ(record::encode(state).toHex(), QByteArray("00000001"
                                                       "00000009"
                                                       "0000000a"
                                                       "00"
                                                       "00000006"
                                                       "0061003b0062"));
}

TEST(SharedScannerRecord, ReadsWhatTheToolkitWritesInAnyKeyOrder)
{
    QMap<int, QVariant> full = SharedScanner::defaultState();
    full[SharedScanner::ssOpenTaskList] = QStringLiteral("/tmp/ä b.obj;/x.ply");
    full[SharedScanner::ssCurrentPage] = 4;
    full[SharedScanner::ssIsConnected] = true;
    EXPECT_EQ(decode(peer::serialise(full)), full);

    // a peer that writes ascending keys and trailing bytes after the record
    const QByteArray ascending =
        RecordBuilder(3).integer(0, 7).boolean(2, true).text(11, QStringLiteral("/scans")).raw("garbage").bytes();
    const QMap<int, QVariant> parsed = decode(ascending);
    // The count of 3 ends the record, so the trailing text is not taken for a fourth entry.
    EXPECT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed.value(0), QVariant(7));
    EXPECT_EQ(parsed.value(2), QVariant(true));
    EXPECT_EQ(parsed.value(11), QVariant(QStringLiteral("/scans")));
}

TEST(SharedScannerRecord, UntrustedRecordsAreRefusedOrFiltered)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QMap<int, QVariant> expected;
    };
    const QByteArray whole = record::encode(SharedScanner::defaultState());
    const QMap<int, QVariant> keyZero{{0, 7}};
    // Two outcomes are kept apart. A broken structure empties the whole result, even if a good
    // entry came before the fault, since the reader can't tell where the next entry starts. A
    // well-formed entry with an unknown key, a wrong kind or a value out of range is skipped
    // alone, and key 0 survives.
    const Case cases[] = {
        {"cut off before the last entry", whole.left(whole.size() - 3), {}},
        {"count beyond the data", RecordBuilder(1000).integer(0, 7).bytes(), {}},
        {"a kind of unknown width", RecordBuilder(2).integer(0, 7).integer(1, 0, 6).bytes(), {}},
        {"a string longer than the record", RecordBuilder(1).u32(9).u32(10).raw(QByteArray(1, '\0')).u32(0x7ffffff0u).raw("ab").bytes(), {}},
        {"an odd string length", RecordBuilder(1).u32(9).u32(10).raw(QByteArray(1, '\0')).u32(3).raw("abc").bytes(), {}},
        {"keys above 11 are dropped", RecordBuilder(3).integer(0, 7).integer(12, 5).boolean(99, true).bytes(), keyZero},
        {"a negative key is dropped", RecordBuilder(2).integer(-1, 5).integer(0, 7).bytes(), keyZero},
        {"a value of the wrong kind is dropped", RecordBuilder(3).integer(0, 7).integer(1, 1).boolean(9, true).bytes(), keyZero},
        {"a page out of range is dropped", RecordBuilder(2).integer(0, 7).integer(6, 77).bytes(), keyZero},
        {"a tracking mode out of range is dropped", RecordBuilder(2).integer(0, 7).integer(7, -1).bytes(), keyZero},
        {"an unsigned version counts as int", RecordBuilder(1).integer(0, 7, 3).bytes(), keyZero},
        {"an empty segment", QByteArray(64, '\0'), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.expected) << c.what;

    // a null string (length FF FF FF FF) reads as an empty list
    const QByteArray nullString = RecordBuilder(1).u32(9).u32(10).raw(QByteArray(1, '\1')).u32(0xFFFFFFFFu).bytes();
    // All bits set marks a null string and is not a size, so it must not be refused like the
    // oversized length above.
    EXPECT_EQ(decode(nullString).value(9), QVariant(QString()));
    // a key given twice keeps one value and stays one key
    EXPECT_EQ(decode(RecordBuilder(2).integer(6, 1).integer(6, 3).bytes()).size(), 1);
}

TEST(SharedScannerRecord, WriterConvertsToTheKeysKindAndSkipsUnknownKeys)
{
    QMap<int, QVariant> state;
    state.insert(1, 1);                   // int for a flag
    state.insert(6, QStringLiteral("4")); // text for the page
    state.insert(40, true);               // not a key of the record
    // The reader drops values of the wrong kind, so keys 1 and 6 can come back only if the writer
    // converted them first.
    const QMap<int, QVariant> back = decode(record::encode(state));
    EXPECT_EQ(back.size(), 2);
    EXPECT_EQ(back.value(1), QVariant(true));
    EXPECT_EQ(back.value(6), QVariant(4));
}
