// Saves what the X display shows as a PNG file, for the whole-program tests to read pixels from
// and for people to look at: `screen-grab <file.png> [window id]` (the whole screen without an id).
// Exits with 1 when there is nothing to grab or the file cannot be written.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: screen-grab <file.png> [window id]\n");
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const WId window = argc > 2 ? static_cast<WId>(QByteArray(argv[2]).toULongLong(nullptr, 0)) : 0;
    const QPixmap picture = screen ? screen->grabWindow(window) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screen-grab: nothing grabbed or %s not written\n", argv[1]);
        return 1;
    }
    return 0;
}
