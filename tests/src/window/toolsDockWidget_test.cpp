// The tools dock as the window lays it out by default, read from its pixels: every row of the hole
// list shows the hole's size whole, in either language; filling holes says what came of it.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "support/widgetTests.h"
#include "window/StatusMessageLabel.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

// A wavy 40 x 40 grid of 5 mm squares with three square holes: four boundary loops, the outer one
// 800 mm around.
bool writeGridWithHoles(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const int n = 40;
    const auto inHole = [](int i, int j) {
        const int holes[][3] = {{5, 5, 4}, {20, 10, 6}, {28, 28, 3}};
        for (const auto& h : holes)
            if (i >= h[0] && i < h[0] + h[2] && j >= h[1] && j < h[1] + h[2])
                return true;
        return false;
    };
    QByteArray text;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            text += QByteArray("v ") + QByteArray::number(i * 5.0) + ' ' + QByteArray::number(j * 5.0) + ' ' +
                    QByteArray::number(0.3 * ((i * j) % 7)) + '\n';
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (inHole(i, j))
                continue;
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            text += QStringLiteral("f %1 %2 %3\nf %1 %3 %4\n").arg(a).arg(b).arg(d).arg(c).toLatin1();
        }
    return file.write(text) == text.size();
}

// The widths of the runs of ink along a row of the picture, runs closer than `gap` pixels taken
// as one (a word, or words with single blanks between them).
QList<int> inkRuns(const QImage& picture, const QRect& row, const QColor& background, int gap)
{
    QList<int> runs;
    int start = -1, last = -1;
    for (int x = row.left(); x <= row.right(); ++x) {
        bool ink = false;
        for (int y = row.top(); y <= row.bottom() && !ink; ++y) {
            const QColor c = picture.pixelColor(x, y);
            ink = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                      std::abs(c.blue() - background.blue()) > 120;
        }
        if (!ink)
            continue;
        if (start >= 0 && x - last > gap) {
            runs << last - start + 1;
            start = -1;
        }
        if (start < 0)
            start = x;
        last = x;
    }
    if (start >= 0)
        runs << last - start + 1;
    return runs;
}

class ToolsDockTest : public WindowFixture {
protected:
    // The window shown with a grid with four holes loaded and its scan current in the tools dock.
    void openGridWithHoles(ToolsDockWidget*& dock)
    {
        openWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(writeGridWithHoles(file("holes.obj")));
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("holes.obj")));
        const QList<quint64> scans = children(children(0, 0).last(), 1);
        ASSERT_FALSE(scans.isEmpty());
        dock = window->toolsDockWidget();
        dock->widgets().treeScans->setCurrentIndex(dock->scanModel()->indexOf(scans.last()));
    }
};

} // namespace

TEST_F(ToolsDockTest, EveryHoleRowShowsItsSizeWholeAtTheDefaultWidth)
{
    ToolsDockWidget* dock = nullptr;
    ASSERT_NO_FATAL_FAILURE(openGridWithHoles(dock));
    window->widgets().aFillHoles->trigger();
    QTreeView* list = dock->widgets().treeHoles;
    ASSERT_TRUE(testsupport::waitFor([&] { return list->isVisible() && list->model()->rowCount() == 4; }));

    for (const char* locale : {"", "de"}) {
        SCOPED_TRACE(locale);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(locale))));
        // the list is built anew in the window's language with the next scene
        window->widgets().aNavigate->trigger();
        window->widgets().aFillHoles->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] {
            return list->isVisible() && list->model()->rowCount() == 4 &&
                   list->model()->index(0, 0).data().toString().startsWith(*locale ? "Loch\t" : "Hole\t");
        }));
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
        QTest::qWait(50);

        const QImage picture = list->viewport()->grab().toImage();
        const QFontMetrics metrics(list->font());
        const QColor background = list->palette().color(QPalette::Base);
        for (int row = 0; row < 4; ++row) {
            const QModelIndex at = list->model()->index(row, 0);
            const QStringList parts = at.data().toString().split(QLatin1Char('\t'));
            ASSERT_EQ(parts.size(), 3) << "name, number and size";
            // with the decimal point of the window's language: "807,3 mm" in German
            EXPECT_TRUE(parts.at(2).contains(QLatin1Char(*locale ? ',' : '.'))) << parts.at(2).toStdString();
            const QRect rect = list->visualRect(at);
            ASSERT_LE(rect.right(), list->viewport()->width()) << "the row fits the dock";
            // the selected row's picture is on the highlight
            const QColor behind = list->selectionModel()->isSelected(at) ? list->palette().color(QPalette::Highlight) : background;
            const QList<int> runs = inkRuns(picture, rect, behind, 2 * metrics.horizontalAdvance(QLatin1Char(' ')));
            ASSERT_GE(runs.size(), 2) << parts.join(QLatin1Char(' ')).toStdString();
            // the size is the last thing drawn, as wide as its whole text
            EXPECT_NEAR(runs.last(), metrics.horizontalAdvance(parts.at(2)), 3)
                << "row " << row << ": " << parts.join(QLatin1Char(' ')).toStdString();
            // the name and number before it, whole (the check box's ink may join them)
            EXPECT_GE(runs.at(runs.size() - 2), metrics.horizontalAdvance(parts.at(0) + QLatin1Char(' ') + parts.at(1)) - 2);
        }
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));
}

// Accepting the hole list says in the status line what came of it: how many holes were filled
// and how many are left, or that none was chosen, in the window's language.
TEST_F(ToolsDockTest, FillingHolesSaysWhatCameOfItInTheStatusLine)
{
    ToolsDockWidget* dock = nullptr;
    ASSERT_NO_FATAL_FAILURE(openGridWithHoles(dock));
    QTreeView* list = dock->widgets().treeHoles;
    const auto status = [&] {
        const auto* label = window->statusBar()->findChild<StatusMessageLabel*>();
        return label && label->isVisible() ? label->text() : QString();
    };
    struct Case {
        const char* locale;
        int chosen;
        int rows; // the loops listed before
        const char* said;
    };
    // the grid's border and three holes: one is filled in each language
    for (const Case& c : {Case{"", 0, 4, "Filling holes: no hole was chosen"}, Case{"", 1, 4, "Filling holes: 1 filled, 3 left"},
                          Case{"de", 1, 3, u8"L\u00f6cher f\u00fcllen: 1 gef\u00fcllt, 2 \u00fcbrig"}}) {
        SCOPED_TRACE(c.said);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(c.locale))));
        window->widgets().aNavigate->trigger();
        window->widgets().aFillHoles->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return list->isVisible() && list->model()->rowCount() == c.rows; }));
        list->clearSelection();
        // the last row: a hole, never the border, which is the longest loop and comes first
        if (c.chosen)
            list->selectionModel()->select(list->model()->index(list->model()->rowCount() - 1, 0), QItemSelectionModel::Select);
        window->widgets().aFixChanges->trigger();
        EXPECT_TRUE(testsupport::waitFor([&] { return status() == QString::fromUtf8(c.said); }, 5000))
            << status().toStdString();
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));
}
