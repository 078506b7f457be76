// A main window over fresh real services for the window tests: the desktop is a recording fake,
// and the window's stored settings are cleared before and after. SetUp makes the services; a
// test opens the window when its stored settings are ready.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <memory>

#include "services/GlobalObjects.h"
#include "support/recordingDesktopPlatform.h"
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

    testsupport::RecordingDesktopPlatform platform;
    std::unique_ptr<IGlobalObjects> services;
    std::unique_ptr<mirvan3d> window;
};
