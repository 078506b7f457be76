// Reads and writes the shared scanner record for the tests, independently of the application's
// codec (it uses the toolkit's own map stream).
//   shared-record-tool dump            prints "key type value" lines, ascending
//   shared-record-tool hex <n>         prints the first n bytes of the segment in hex
//   shared-record-tool set <key> <bool|int|string> <value...>
//   shared-record-tool write-hex <hex> writes raw bytes at the segment's start
//   shared-record-tool size            prints the segment's size
// Exit code 2 when the segment cannot be attached.
#include <QCoreApplication>
#include "platform/namedSegment.h"
#include <QTextStream>

#include "peerRecord.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QTextStream out(stdout);
    platform::NamedSegment memory(QStringLiteral("VexlarSharedScanner"));
    if (!memory.attach())
        return 2;
    const QString command = args.value(0);
    memory.lock();
    int result = 0;
    if (command == QLatin1String("dump")) {
        const QMap<int, QVariant> state = peer::parse(memory);
        for (auto it = state.begin(); it != state.end(); ++it)
            out << it.key() << ' ' << it.value().typeName() << ' ' << it.value().toString() << '\n';
    } else if (command == QLatin1String("hex")) {
        const int n = std::min(args.value(1).toInt(), memory.size());
        out << QByteArray(static_cast<const char*>(memory.constData()), n).toHex() << '\n';
    } else if (command == QLatin1String("size")) {
        out << memory.size() << '\n';
    } else if (command == QLatin1String("set") && args.size() >= 4) {
        QMap<int, QVariant> state = peer::parse(memory);
        state[args[1].toInt()] = peer::valueOf(args[2], args.mid(3).join(QLatin1Char(' ')));
        result = peer::store(memory, peer::serialise(state)) ? 0 : 3;
    } else if (command == QLatin1String("write-hex") && args.size() >= 2) {
        result = peer::store(memory, QByteArray::fromHex(args[1].toLatin1())) ? 0 : 3;
    } else {
        result = 1;
    }
    memory.unlock();
    return result;
}
