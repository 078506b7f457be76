// A project whose files unpack to more than the memory free is refused before any of its frames is
// read, and the window says so with both sizes, in its language; it is not read until the memory
// runs out. The free memory is that of a process bounded to 4 GB of address space.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "loader/IModelLoader.h"
#include "support/hostileFiles.h"
#include "support/isolatedRun.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "windowFixture.h"

namespace {

class LargeProjectWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (!testsupport::isIsolatedChild())
            GTEST_SKIP() << "run in a bounded process by LargeProject's own test";
    }
};

} // namespace

// Three frames whose files each unpack to 1.5 GB, with their photos: six files, 4.5 GB in all,
// more than a process of 4 GB has free, while each would fit on its own.
TEST(LargeProject, AProjectLargerThanTheFreeMemoryIsRefusedWithItsSizesInEnglishAndGerman)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a bound would leave";
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const auto run = testsupport::runIsolated("LargeProjectWindow.DISABLED_RefusedInABoundedProcess", {language}, {});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

TEST_F(LargeProjectWindow, DISABLED_RefusedInABoundedProcess)
{
    const bool german = testsupport::isolatedArguments().at(0) == "de";
    testsupport::TempDir dir;
    testsupport::SyntheticProjectOptions options;
    // frames that each fit, together more than the 4 GB hold
    options.frames = 8;
    options.subdivisions = 1;
    const std::string source = dir.file("source.zemko");
    testsupport::writeSyntheticProject(source, options);
    std::vector<std::pair<std::string, std::string>> entries = testsupport::readZip(source);
    std::vector<std::pair<std::string, std::uint64_t>> bombs;
    for (int f = 0; f < options.frames; ++f) {
        const std::string name = "frame_" + std::to_string(f) + ".ply";
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; }),
                      entries.end());
        bombs.emplace_back(name, std::uint64_t(1) << 29);
    }
    const QString path = file("large.zemko");
    testsupport::writeZipWithBombs(path.toStdString(), entries, bombs);

    if (german)
        QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    ASSERT_TRUE(openShownWindow());
    QString box;
    testsupport::whenModal([&](QWidget* modal) {
        if (auto* shown = qobject_cast<QMessageBox*>(modal)) {
            box = shown->text();
            shown->accept();
        }
    });
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &dropped);
    ASSERT_TRUE(testsupport::waitFor([&] { return !box.isEmpty(); }));

    // 8 x 512 MB and the photos; the memory free is what the 4 GB leave
    const QRegularExpression reason(
        german ? QStringLiteral("die 16 Dateien des Projekts entpacken sich zu 4\\.09\\d MB, mehr als die freien "
                                "[\\d.]+ MB Speicher$")
               : QStringLiteral("the project's 16 files unpack to 4,09\\d MB, more than the [\\d,]+ MB of memory "
                                "free$"));
    EXPECT_TRUE(reason.match(box).hasMatch()) << box.toStdString();
    EXPECT_TRUE(box.contains(path)) << box.toStdString();
    EXPECT_FALSE(services->GetModelLoader()->IsLoading());
    EXPECT_TRUE(children(0, 0).isEmpty());
}
