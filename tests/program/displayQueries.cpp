/*
 * Answers questions about an X server's windows, pixels, pointer and clipboard over one Xlib
 * connection that the object opens on construction and closes on destruction. Each public query
 * first tests that connection and returns an empty, null or (-1, -1) result when it is not open.
 * Window searches walk the tree down from the root window, asking each window for its process id,
 * visibility and title. Windows may vanish during that walk, so X errors are swallowed by a
 * handler and failures are read from the calls' return values instead.
 */
#include "displayQueries.h"

#include <algorithm>
#include <cstring>
#include <regex.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace programtest {

namespace {

// A window that is destroyed between the listing of its parent's children and a question about it
// answers BadWindow; Xlib's own handler would end the test program for that.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

// Owns the display connection. The atoms stay 0 until the constructor has opened the display, so
// the methods below need an open one.
struct DisplayQueries::Connection {
    Display* display = nullptr;
    Atom pidAtom = 0;
    Atom netNameAtom = 0;
    Atom utf8Atom = 0;

    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }

    // The property's bytes when it has the type and 8- or 32-bit items (`format`).
    QByteArray property(Window window, Atom name, Atom type, int format) const
    {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QByteArray bytes;
        // The length counts 32-bit units, so at most 4096 * 4 = 16384 bytes are read. A missing
        // property or another type or format leaves the result null, while a present but empty one
        // gives an empty, non-null array.
        if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actualType, &actualFormat, &items, &after,
                               &data) == Success &&
            data && actualType == type && actualFormat == format)
            // 32-bit items come as longs, whatever their width
            bytes = QByteArray(reinterpret_cast<const char*>(data),
                               static_cast<int>(items * (format == 32 ? sizeof(long) : 1)));
        if (data)
            XFree(data);
        return bytes;
    }

    bool hasPid(Window window, qint64 pid) const
    {
        const QByteArray value = property(window, pidAtom, XA_CARDINAL, 32);
        if (value.size() < static_cast<int>(sizeof(long)))
            return false;
        long id = 0;
        std::memcpy(&id, value.constData(), sizeof id);
        // Where long has 64 bits, Xlib sign-extends each 32-bit item; the mask undoes that, so an
        // item 0xffffffff read as -1 compares as 4294967295.
        return static_cast<qint64>(static_cast<unsigned long>(id) & 0xffffffffUL) == pid;
    }

    bool viewable(Window window) const
    {
        XWindowAttributes attributes;
        // The attributes are filled only when the call succeeds, so its result is tested first.
        // IsViewable also requires every ancestor to be mapped.
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // The window's title as the toolkit sets it (_NET_WM_NAME) and as older clients read it (WM_NAME).
    bool nameMatches(Window window, const regex_t& pattern) const
    {
        for (const QByteArray& name : {property(window, netNameAtom, utf8Atom, 8), property(window, XA_WM_NAME, utf8Atom, 8),
                                       property(window, XA_WM_NAME, XA_STRING, 8)})
            if (!name.isNull() && regexec(&pattern, name.constData(), 0, nullptr, 0) == 0)
                return true;
        return false;
    }

    bool matches(Window window, qint64 pid, const regex_t* pattern) const
    {
        // The process id goes first, which spares other programs' windows the further round trips.
        // A null pattern accepts any title.
        return hasPid(window, pid) && viewable(window) && (!pattern || nameMatches(window, *pattern));
    }

    void find(Window parent, qint64 pid, const regex_t* pattern, QStringList& found) const
    {
        Window root = 0, above = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A parent that has gone away ends only its own branch of the walk.
        if (XQueryTree(display, parent, &root, &above, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
            if (matches(children[i], pid, pattern))
                found << QString::number(children[i]);
        // A second pass, so that siblings precede descendants: for children A and B, with C inside
        // A, the order is A, B, C.
        for (unsigned int i = 0; i < count; ++i)
            find(children[i], pid, pattern, found);
        if (children)
            XFree(children);
    }
};

DisplayQueries::DisplayQueries(const QByteArray& display) : x_(std::make_unique<Connection>())
{
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(ignoreErrors);
    x_->display = XOpenDisplay(display.constData());
    if (!x_->display)
        return;
    x_->pidAtom = XInternAtom(x_->display, "_NET_WM_PID", False);
    x_->netNameAtom = XInternAtom(x_->display, "_NET_WM_NAME", False);
    x_->utf8Atom = XInternAtom(x_->display, "UTF8_STRING", False);
}

// Defined here because unique_ptr needs the complete Connection to delete it.
DisplayQueries::~DisplayQueries() = default;

bool DisplayQueries::isOpen() const
{
    return x_->display != nullptr;
}

QStringList DisplayQueries::windows(qint64 pid, const QString& name)
{
    QStringList found;
    if (!x_->display)
        return found;
    regex_t pattern;
    const bool named = !name.isEmpty();
    // An expression that does not compile yields an empty list. The pattern is set up only when a
    // name is given, hence the same condition around regfree.
    if (named && regcomp(&pattern, name.toUtf8().constData(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return found;
    x_->find(DefaultRootWindow(x_->display), pid, named ? &pattern : nullptr, found);
    if (named)
        regfree(&pattern);
    return found;
}

QImage DisplayQueries::screen(int rows)
{
    if (!x_->display)
        return QImage();
    const int screenNumber = DefaultScreen(x_->display);
    const int width = DisplayWidth(x_->display, screenNumber);
    const int screenHeight = DisplayHeight(x_->display, screenNumber);
    // On a screen 1024 high, 100 rows are read from y = 924 down; larger requests are clamped to
    // the full height.
    const int height = rows > 0 ? std::min(rows, screenHeight) : screenHeight;
    XImage* image = XGetImage(x_->display, DefaultRootWindow(x_->display), 0, screenHeight - height,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return QImage();
    QImage picture;
    // the sessions' servers run at 24 bits a pixel, held in 32 with red in the high byte: the
    // layout of QImage::Format_RGB32
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
        // Any other pixel layout skips this and leaves the picture null.
        picture = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
            // Copied row by row because the server's rows may be padded beyond width * 4 bytes.
            std::memcpy(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(width) * 4);
            // the unused byte as the format has it
            for (int x = 0; x < width; ++x)
                row[x] |= 0xff000000u;
        }
    }
    XDestroyImage(image);
    return picture;
}

QPoint DisplayQueries::pointer()
{
    if (!x_->display)
        return QPoint(-1, -1);
    Window root = 0, child = 0;
    int x = -1, y = -1, inX = 0, inY = 0;
    unsigned int buttons = 0;
    // False means the pointer is on another screen than this root window.
    if (!XQueryPointer(x_->display, DefaultRootWindow(x_->display), &root, &child, &x, &y, &inX, &inY, &buttons))
        return QPoint(-1, -1);
    return QPoint(x, y);
}

QString DisplayQueries::clipboardText(int timeoutMs)
{
    if (!x_->display)
        return QString();
    Display* d = x_->display;
    // the owner writes the text into a property of a window of ours and says so
    const Window receiver = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom target = XInternAtom(d, "TESSIK_TEST_CLIPBOARD", False);
    XConvertSelection(d, clipboard, x_->utf8Atom, target, receiver, CurrentTime);
    XFlush(d);
    QString text;
    XEvent event;
    // Looks every 10 ms; a timeout of 0 still looks once.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        // SelectionNotify arrives without being selected for, so the receiver needs no event mask.
        if (XCheckTypedWindowEvent(d, receiver, SelectionNotify, &event)) {
            // None means that there is no owner or that it could not convert to UTF-8; the text
            // then stays null.
            if (event.xselection.property != None) {
                const QByteArray bytes = x_->property(receiver, target, x_->utf8Atom, 8);
                if (!bytes.isNull())
                    text = QString::fromUtf8(bytes);
            }
            break;
        }
        usleep(10000);
    }
    XDestroyWindow(d, receiver);
    XFlush(d);
    return text;
}

} // namespace programtest
