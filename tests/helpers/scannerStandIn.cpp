// Stands in for the scanner program in the whole-program tests. It is placed where the window
// looks for the scanner program, appends its arguments and what it sees to "standin.log" beside
// itself, attaches to the shared scanner record, follows "script.txt" beside itself (one command
// a line: "sleep <ms>", "set <key> <bool|int|string> <value>", "append <path>" to the open-task
// list, "wait <key> <value>" until the record holds that value), logs every change that others
// make to the keys 1-4 and 6-8 ("key <key> <value>"), and ends when the record's terminate key
// (5) becomes true, or after five minutes (a bound for a stand-in whose window was killed).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include "platform/namedSegment.h"
#include <QTextStream>
#include <QThread>

#include "peerRecord.h"

namespace {

QFile logFile;

void log(const QString& line)
{
    QTextStream out(&logFile);
    out << line << '\n';
    out.flush();
    logFile.flush();
}

QMap<int, QVariant> currentState(platform::NamedSegment& memory)
{
    memory.lock();
    const QMap<int, QVariant> state = peer::parse(memory);
    memory.unlock();
    return state;
}

// What others changed since the last look, as the scanner program would notice it.
void logChanges(const QMap<int, QVariant>& state, QMap<int, QVariant>& seen)
{
    for (int key : {1, 2, 3, 4, 6, 7, 8}) {
        if (state.contains(key) && seen.value(key) != state.value(key))
            log(QStringLiteral("key %1 %2").arg(key).arg(state.value(key).toString()));
    }
    seen = state;
}

void change(platform::NamedSegment& memory, int key, const QVariant& value, bool append)
{
    memory.lock();
    QMap<int, QVariant> state = peer::parse(memory);
    if (append) {
        const QString list = state.value(9).toString();
        state[9] = list.isEmpty() ? value.toString() : list + QLatin1Char(';') + value.toString();
    } else {
        state[key] = value;
    }
    peer::store(memory, peer::serialise(state));
    memory.unlock();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    logFile.setFileName(folder + QLatin1String("/standin.log"));
    logFile.open(QIODevice::Append | QIODevice::Text);
    log(QLatin1String("started ") + QCoreApplication::arguments().mid(1).join(QLatin1Char(' ')));

    platform::NamedSegment memory(QStringLiteral("VexlarSharedScanner"));
    QElapsedTimer clock;
    clock.start();
    while (!memory.attach() && clock.elapsed() < 60000)
        QThread::msleep(50);
    if (!memory.isAttached()) {
        log(QLatin1String("no shared record"));
        return 2;
    }
    log(QLatin1String("attached"));

    QStringList script;
    QFile scriptFile(folder + QLatin1String("/script.txt"));
    if (scriptFile.open(QIODevice::ReadOnly | QIODevice::Text))
        script = QString::fromUtf8(scriptFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    clock.restart();
    qint64 wakeAt = 0;
    QMap<int, QVariant> seen = currentState(memory);
    while (clock.elapsed() < 300000) {
        const QMap<int, QVariant> state = currentState(memory);
        logChanges(state, seen);
        if (state.value(5).toBool()) {
            log(QLatin1String("terminated"));
            return 0;
        }
        if (!script.isEmpty() && clock.elapsed() >= wakeAt) {
            const QStringList words = script.first().split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("wait")) {
                // stays on this line until the record holds the value
                if (state.value(words.value(1).toInt()).toString() != words.mid(2).join(QLatin1Char(' '))) {
                    QThread::msleep(50);
                    continue;
                }
            } else if (words.value(0) == QLatin1String("sleep")) {
                wakeAt = clock.elapsed() + words.value(1).toInt();
            } else if (words.value(0) == QLatin1String("set") && words.size() >= 4) {
                const QVariant value = peer::valueOf(words[2], words.mid(3).join(QLatin1Char(' ')));
                change(memory, words[1].toInt(), value, false);
                log(QLatin1String("set ") + words[1]);
                seen[words[1].toInt()] = value; // its own change is not logged as another's
            } else if (words.value(0) == QLatin1String("append") && words.size() >= 2) {
                change(memory, 9, words.mid(1).join(QLatin1Char(' ')), true);
                log(QLatin1String("appended"));
            }
            script.removeFirst();
        }
        QThread::msleep(50);
    }
    log(QLatin1String("timed out"));
    return 1;
}
