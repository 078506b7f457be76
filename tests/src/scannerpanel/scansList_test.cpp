#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "panelTests.h"
#include "support/testSupport.h"
#include "support/recordingDesktopPlatform.h"

using paneltest::PanelFixture;
using paneltest::Peer;
using paneltest::writeFile;
using scanner::SharedScanner;

namespace {

// The scans folder of the fixture: sub-folder A (newest) with a picture beside its project and a
// deeper project with an upper-case extension, sub-folder B (a day old) with a pipe named like a
// project and a link back to itself, a hidden folder, and a project directly in the folder.
class ScansList : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString scans = f.scansFolder();
        writeFile(scans + QLatin1String("/A/A.zemko"), "a");
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        red.save(scans + QLatin1String("/A/A.png"));
        writeFile(scans + QLatin1String("/A/notes.txt"), "n");
        writeFile(scans + QLatin1String("/A/deeper/D.ZEMKO"), "d");
        writeFile(scans + QLatin1String("/B/B.zemko"), "b");
        ::mkfifo(QFile::encodeName(scans + QLatin1String("/B/pipe.zemko")).constData(), 0600);
        QFile::link(scans + QLatin1String("/B"), scans + QLatin1String("/B/loop"));
        writeFile(scans + QLatin1String("/.hidden/H.zemko"), "h");
        writeFile(scans + QLatin1String("/top.zemko"), "t");
        testsupport::setAge((scans + QLatin1String("/B")).toStdString(), 24);
        testsupport::setAge((scans + QLatin1String("/.hidden")).toStdString(), 0);
        testsupport::setAge((scans + QLatin1String("/A")).toStdString(), 0);
    }
    QStringList listed()
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }
    QStringList menuEntries()
    {
        QStringList texts;
        for (QAction* a : f.panel->getScansMenu()->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return texts;
    }
    QListWidget* list() { return f.panel->widgets().scansList; }
    QAction* menuEntry(const QString& text)
    {
        for (QAction* a : f.panel->getScansMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    PanelFixture f;
};

} // namespace

TEST_F(ScansList, NewestFolderFirstThenTheFolderItself)
{
    f.panel->updateScansDir();
    const QStringList expected{QStringLiteral("A/A"), QStringLiteral("deeper/D"), QStringLiteral("B/B"),
                               QStringLiteral("Scans/top")};
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(menuEntries(), (expected + QStringList{QStringLiteral("-"), QStringLiteral("Open Folder")}));

    // the picture beside a project, else a light-grey square
    const QImage picture = list()->item(0)->icon().pixmap(64, 64).toImage();
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::red));
    const QImage grey = list()->item(2)->icon().pixmap(64, 64).toImage();
    EXPECT_EQ(grey.size(), QSize(64, 64));
    EXPECT_EQ(grey.pixelColor(10, 10), QColor(Qt::lightGray));

    // a rebuild replaces the entries; an empty listing clears the list but keeps the menu
    f.panel->updateScansDir();
    EXPECT_EQ(menuEntries().size(), 6);
    Peer().set(SharedScanner::ssScanDir, f.root() + QLatin1String("/missing"));
    f.shared->read();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(menuEntries().size(), 6);
}

TEST_F(ScansList, AHiddenPanelIsRefreshedOnlyByItsMenu)
{
    f.panel->hide();
    f.panel->updateScansDir();
    EXPECT_EQ(list()->count(), 0);
    emit f.panel->getScansMenu()->aboutToShow();
    EXPECT_EQ(list()->count(), 4);

    // once the scanner program has ended, the list stays as it was
    f.panel->show();
    Peer().set(SharedScanner::ssIsTerminated, true);
    f.shared->read();
    writeFile(f.scansFolder() + QLatin1String("/C/C.zemko"), "c");
    f.panel->updateScansDir();
    EXPECT_EQ(list()->count(), 4);
}

TEST_F(ScansList, OpeningHandsTheProjectToTheRunningInstance)
{
    f.panel->updateScansDir();
    Peer peer;
    // no program file of this application beside the scanner's folder: the open-task list
    QCoreApplication::processEvents(); // the list lays its items out
    const QRect first = list()->visualItemRect(list()->item(0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    EXPECT_EQ(peer.value(SharedScanner::ssOpenTaskList).toString(), f.scansFolder() + QLatin1String("/A/A.zemko"));
    // an entry whose text leads to no file still opens its own project
    menuEntry(QStringLiteral("Scans/top"))->trigger();
    EXPECT_EQ(peer.value(SharedScanner::ssOpenTaskList).toString(),
              f.scansFolder() + QLatin1String("/A/A.zemko;") + f.scansFolder() + QLatin1String("/top.zemko"));

    // a project gone since the listing refreshes the list instead
    QFile::remove(f.scansFolder() + QLatin1String("/B/B.zemko"));
    menuEntry(QStringLiteral("B/B"))->trigger();
    EXPECT_FALSE(listed().contains(QStringLiteral("B/B")));
    EXPECT_FALSE(peer.value(SharedScanner::ssOpenTaskList).toString().contains(QLatin1String("B.zemko")));

    // with the program file there, it is started with the project as its one argument
    const QString program = f.root() + QLatin1String("/program/tessik");
    const QString argsFile = f.root() + QLatin1String("/args.txt");
    writeFile(program, QByteArray("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '") + QFile::encodeName(argsFile) + "'\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString odd = f.scansFolder() + QLatin1String("/x \"$(y)\"; z/x \"$(y)\"; z.zemko");
    writeFile(odd, "o");
    ScannerWindow::openScan(f.scannerFolder(), odd, f.shared);
    ASSERT_TRUE(paneltest::waitFor([&] { return paneltest::readFile(argsFile).endsWith('\n'); }));
    EXPECT_EQ(QString::fromUtf8(paneltest::readFile(argsFile)), QStringLiteral("1\n") + odd + QLatin1Char('\n'));
}

TEST_F(ScansList, OpenFolderShowsTheProjectUnderThePointOrTheFolder)
{
    testsupport::RecordingDesktopPlatform platform;
    f.panel->updateScansDir();
    QAction* openFolder = menuEntry(QStringLiteral("Open Folder"));
    // before any context menu the point is the list's origin: the first project
    openFolder->trigger();
    // a right click below every item, then "Open Folder" from the context menu
    QTimer::singleShot(100, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menu->actions().first()->trigger();
        menu->close();
    });
    emit list()->customContextMenuRequested(QPoint(5, list()->viewport()->height() - 2));
    // a scans folder announced by the scanner program that does not exist is not shown
    Peer().set(SharedScanner::ssScanDir, f.root() + QLatin1String("/missing"));
    f.shared->read();
    openFolder->trigger();
    EXPECT_EQ(platform.calls, (QStringList{QLatin1String("show ") + f.scansFolder() + QLatin1String("/A/A.zemko"),
                                           QLatin1String("open ") + f.scansFolder()}));
}
