// The shared scanner record as another process writes it: the toolkit's own stream form of a
// QMap<int, QVariant> (data stream version 17, big-endian). The test programs below use this
// instead of the application's codec, so that a fault of that codec shows up against it.
#pragma once

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QMap>
#include "platform/namedSegment.h"
#include <QVariant>
#include <cstring>

namespace peer {

inline QMap<int, QVariant> parse(const platform::NamedSegment& memory)
{
    QByteArray bytes(static_cast<const char*>(memory.constData()), memory.size());
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_11);
    QMap<int, QVariant> map;
    in >> map;
    if (in.status() != QDataStream::Ok)
        return {};
    return map;
}

inline QByteArray serialise(const QMap<int, QVariant>& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_11);
    out << map;
    return bytes;
}

inline bool store(platform::NamedSegment& memory, const QByteArray& bytes)
{
    if (bytes.size() > memory.size())
        return false;
    std::memcpy(memory.data(), bytes.constData(), bytes.size());
    return true;
}

// "bool 1", "int 3", "string text" into a value
inline QVariant valueOf(const QString& kind, const QString& text)
{
    if (kind == QLatin1String("bool"))
        return QVariant(text == QLatin1String("1") || text == QLatin1String("true"));
    if (kind == QLatin1String("int"))
        return QVariant(text.toInt());
    return QVariant(text);
}

// The record as the scanner program reaches it: attached to the segment, read and written
// under the segment's lock.
class Segment {
public:
    Segment() : memory_(QStringLiteral("VexlarSharedScanner")) { memory_.attach(); }
    bool attached() const { return memory_.isAttached(); }
    QMap<int, QVariant> state()
    {
        memory_.lock();
        QMap<int, QVariant> s = parse(memory_);
        memory_.unlock();
        return s;
    }
    QVariant value(int key) { return state().value(key); }
    void set(int key, const QVariant& value)
    {
        memory_.lock();
        QMap<int, QVariant> s = parse(memory_);
        s[key] = value;
        store(memory_, serialise(s));
        memory_.unlock();
    }
    QByteArray head(int n) { return QByteArray(static_cast<const char*>(memory_.constData()), n); }

private:
    platform::NamedSegment memory_;
};

} // namespace peer
