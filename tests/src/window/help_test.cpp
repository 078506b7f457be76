// The Help menu: the manual of the chosen language is handed to the desktop (a recording fake
// here) as one file, English when there is none; the About box shows the version and a free
// memory figure refreshed every second, asks the OpenGL driver only what it offers, and closes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "rendering/Model3DWidget.h"
#include "services/GlobalTables.h"
#include "support/widgetTests.h"
#include "windowFixture.h"

namespace {

QString manualFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/manual");
}

class HelpTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        QFile::remove(manualFolder() + QStringLiteral("/german.pdf"));
        QDir().rmdir(manualFolder());
    }
    QStringList opened()
    {
        QStringList out;
        for (const QString& call : platform.calls)
            if (call.startsWith(QStringLiteral("open ")))
                out << call.mid(5);
        return out;
    }
};

TEST_F(HelpTest, TheManualOfTheStoredLanguageOpensElseTheEnglishOne)
{
    // Nothing installed: the English manual is asked for even though it is missing.
    window->widgets().actionManual->trigger();
    EXPECT_EQ(opened(), QStringList{manualFolder() + QStringLiteral("/english.pdf")});

    ASSERT_TRUE(QDir().mkpath(manualFolder()));
    QFile german(manualFolder() + QStringLiteral("/german.pdf"));
    ASSERT_TRUE(german.open(QIODevice::WriteOnly));
    german.close();
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    window->widgets().actionManual->trigger();
    EXPECT_EQ(opened().value(1), manualFolder() + QStringLiteral("/german.pdf"));
}

TEST_F(HelpTest, TheAboutBoxShowsTheVersionAndRefreshesTheFreeMemoryEverySecond)
{
    platform.memory = 3000ull << 20;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QPointer<QDialog> box;
    QStringList memoryTexts;
    QString html, title;
    QSize size;
    GLenum error = GL_NO_ERROR;
    testsupport::whenModal([&](QWidget* modal) {
        box = qobject_cast<QDialog*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        size = box->size();
        html = box->findChild<QTextBrowser*>()->toHtml();
        auto* label = box->findChildren<QLabel*>().value(0);
        ASSERT_NE(label, nullptr);
        memoryTexts << label->text();
        // The next refresh runs with the view's context current: the driver's memory queries
        // that Mesa does not offer must not be asked.
        window->centralView()->makeCurrent();
        platform.memory = 2000ull << 20;
        ASSERT_TRUE(testsupport::waitFor([&] { return label->text() != memoryTexts.first(); }, 3000));
        memoryTexts << label->text();
        error = QOpenGLContext::currentContext()->functions()->glGetError();
        window->centralView()->doneCurrent();
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->text() == services->GetText(globalTables::TextClose))
                button->click();
    });
    window->widgets().actionAbout->trigger();
    EXPECT_TRUE(box.isNull()) << "closing deletes the box";
    EXPECT_EQ(title, QStringLiteral("About Tessik"));
    EXPECT_EQ(size, QSize(440, 470));
    EXPECT_TRUE(html.contains(QStringLiteral("Version 3.0.36"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("Qt " QT_VERSION_STR)));
    ASSERT_EQ(memoryTexts.size(), 2);
    EXPECT_TRUE(memoryTexts[0].contains(QStringLiteral("Free RAM: <td>3000<td> Mb"))) << memoryTexts[0].toStdString();
    EXPECT_TRUE(memoryTexts[1].contains(QStringLiteral("Free RAM: <td>2000<td> Mb"))) << memoryTexts[1].toStdString();
    EXPECT_TRUE(memoryTexts[1].contains(QStringLiteral("Free VRAM: <td>0<td> Mb")));
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
    // the window works on without the box's label
    QMetaObject::invokeMethod(window.get(), "OnSetAvailableMemory");
}

} // namespace
