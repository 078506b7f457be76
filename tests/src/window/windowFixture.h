// A main window over fresh real services for the window tests: the desktop is a recording fake,
// the window's stored settings are cleared before and after, and each test has a scratch folder.
// SetUp makes the services; a test opens the window when its stored settings are ready.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QString>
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
    QString file(const char* name) { return QString::fromStdString(folder.file(name)); }
    IModelStorage* model() { return services->GetModelStorage(); }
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
