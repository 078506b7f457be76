// The questions the whole-program tests ask a session's X server many times a second while they
// wait (which windows a process shows, what the screen shows), asked over a connection of the
// test program's own: a round trip each, where starting xdotool or a screen-grabbing program for each look
// costs some 30 to 200 processor-milliseconds.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

namespace programtest {

class DisplayQueries {
public:
    // Connects to the X server of `display` (":N"); isOpen() is false when it does not answer.
    explicit DisplayQueries(const QByteArray& display);
    ~DisplayQueries();
    DisplayQueries(const DisplayQueries&) = delete;
    DisplayQueries& operator=(const DisplayQueries&) = delete;

    bool isOpen() const;
    // The viewable windows whose _NET_WM_PID is `pid` and, when `name` is given, whose name
    // matches it (a POSIX extended regular expression, case ignored), as decimal window ids in the
    // order `xdotool search --all --onlyvisible --pid <pid> [--name <name>]` prints them: the
    // matching children of a window before any of their descendants, each level in the server's
    // stacking order from the bottom. Windows that go away while they are looked at are left out.
    QStringList windows(qint64 pid, const QString& name = QString());
    // The whole screen as drawn, or the rows `rows` of it from the bottom when `rows` is above 0;
    // a null image when it cannot be read.
    QImage screen(int rows = 0);
    // Where the pointer is on the screen; (-1, -1) when the server does not say.
    QPoint pointer();
    // The text the clipboard (the CLIPBOARD selection) holds, as its owner hands it over in UTF-8;
    // a null text when there is none or the owner does not answer within `timeoutMs`.
    QString clipboardText(int timeoutMs = 5000);

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};

} // namespace programtest
