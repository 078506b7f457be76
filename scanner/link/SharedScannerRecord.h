// Byte form of the state shared with the scanner program: a Qt data stream (version 17,
// big-endian) of a map from key to value, written in descending key order as the toolkit writes
// a QMap<int, QVariant>. The writer knows the three kinds the record uses (bool, int, string).
// The reader takes the record from another process, so it trusts nothing: it accepts only the
// keys 0-11, each with its own kind and a value in range, drops other entries, and gives an empty
// map for a record that is damaged, cut off or written with a kind it cannot size.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QVariant>

namespace scanner {
namespace sharedRecord {

// Keys 0-11 of the record.
constexpr int keyCount = 12;
// Length of the segment the application creates: the default record (142 bytes) and room for
// a long open-task list. A record that does not fit is not written.
constexpr int segmentCapacity = 64 * 1024;

// The value kind a key holds: QMetaType::Bool, Int or QString; QMetaType::UnknownType for a key
// outside 0-11.
int kindOfKey(int key);

// Serialises the map; entries of another kind are converted to their key's kind, and keys
// outside 0-11 are left out.
QByteArray encode(const QMap<int, QVariant>& state);

// Parses a record from the start of `data`; trailing bytes are ignored.
QMap<int, QVariant> decode(const char* data, int size);

} // namespace sharedRecord
} // namespace scanner
