// A main window over fresh real services for the window tests: the desktop is a recording fake,
// the window's stored settings are cleared before and after, and each test has a scratch folder.
// SetUp makes the services; a test opens the window when its stored settings are ready.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QSize>
#include <QTest>
#include <memory>

#include "model/IModelStorage.h"
#include "services/GlobalObjects.h"
#include "support/recordingDesktopPlatform.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "window/mirvan3d.h"

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        services = createGlobalObjects();
        ASSERT_TRUE(services);
    }
    void TearDown() override
    {
        window.reset();
        services.reset();
        QSettings().clear();
    }
    void openWindow() { window = std::make_unique<mirvan3d>(services.get()); }
    // Opens the window at `size` and shows it; false when it never came on the screen.
    bool openShownWindow(QSize size = QSize(1000, 700))
    {
        openWindow();
        window->resize(size);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    QString file(const char* name) { return QString::fromStdString(folder.file(name)); }
    IModelStorage* model() { return services->GetModelStorage(); }
    // The ids under `parent` of one kind (0 projects, 1 scans, 2 frames), in order.
    QList<quint64> children(quint64 parent, int kind)
    {
        QList<quint64> ids;
        model()->GetObjectIds(parent, ids, kind, true);
        return ids;
    }
    QStringList projectNames()
    {
        QStringList names;
        for (quint64 id : children(0, 0)) {
            ModelProjectInfo info;
            model()->GetProjectInfo(id, info);
            names << info.name;
        }
        return names;
    }
    // The status bar's Cancel button once it shows; null when it did not within the time.
    QPushButton* cancelButton()
    {
        QPushButton* cancel = nullptr;
        testsupport::waitFor([&] {
            for (QPushButton* b : window->statusBar()->findChildren<QPushButton*>())
                if (b->isVisible() && b->text() == QLatin1String("Cancel"))
                    cancel = b;
            return cancel != nullptr;
        });
        return cancel;
    }

    testsupport::RecordingDesktopPlatform platform;
    testsupport::TempDir folder;
    std::unique_ptr<IGlobalObjects> services;
    std::unique_ptr<mirvan3d> window;
};
