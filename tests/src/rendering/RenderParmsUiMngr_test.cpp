// The view-mode actions: choices within a mask, lone switches, check marks and the emitted mode.
#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>

#include "rendering/ModelRendering.h"
#include "rendering/RenderParmsUiMngr.h"
#include "viewHarness.h"

namespace {

// The actions are owned by `owned`; the map holds plain pointers to them, so that a test can
// trigger one by name.
struct RenderModeActions : ::testing::Test {
    ViewRegistry registry;
    std::shared_ptr<ModelRendering> rendering = std::make_shared<ModelRendering>();
    std::unique_ptr<RenderParmsUiMngr> manager;
    std::map<std::string, QAction*> actions;
    std::vector<std::unique_ptr<QAction>> owned;

    void SetUp() override
    {
        ensureViewApplication();
        registry.rendering = rendering;
        manager = std::make_unique<RenderParmsUiMngr>(&registry);
        // The direct connection sets the rendering's mode before trigger() returns, so a test can
        // read it on the next line.
        QObject::connect(manager.get(), &RenderParmsUiMngr::RenderModeChanged, rendering.get(),
                         &ModelRendering::OnSetRenderMode, Qt::DirectConnection);
        // A mask names the bits an action governs and the value is what it puts there. Entries
        // sharing a mask are choices that exclude each other; aTargetsShow is alone in its mask,
        // so it switches its bit on and off.
        const struct {
            const char* name;
            int value, mask;
        } entries[] = {{"actionSmooth_shading", 1, 3},      {"actionFlat_shading", 0, 3},
                       {"actionWireframe_shading", 2, 3},   {"actionShow_both_sides", 0, 12},
                       {"actionShow_front_side_only", 4, 12}, {"actionShow_back_side_only", 8, 12},
                       {"aTargetsShow", 16, 48}};
        for (const auto& e : entries) {
            owned.push_back(std::make_unique<QAction>(e.name));
            owned.back()->setCheckable(true);
            actions[e.name] = owned.back().get();
            manager->AddAction({owned.back().get(), nullptr, e.value, e.mask});
        }
        // Called once the entries are in, so that the check marks start out matching the
        // rendering's current mode.
        manager->Sync();
    }
    // The map yields names in byte order, so aTargetsShow comes before the action names: 'T' sorts
    // before 'c'.
    std::vector<std::string> checked()
    {
        std::vector<std::string> names;
        for (const auto& [name, action] : actions)
            if (action->isChecked())
                names.push_back(name);
        return names;
    }
};

TEST_F(RenderModeActions, TriggersComputeTheModeAndKeepTheChecksConsistent)
{
    // 17 is 16 for the targets, 0 for both sides and 1 for smooth shading.
    EXPECT_EQ(rendering->GetRenderMode(), 17u);
    EXPECT_EQ(checked(), (std::vector<std::string>{"aTargetsShow", "actionShow_both_sides", "actionSmooth_shading"}));
    QSignalSpy spy(manager.get(), &RenderParmsUiMngr::RenderModeChanged);

    // Each step starts from the mode the last one left. Wireframe clears the bits of mask 3 in 17
    // and sets 2, giving 18; the back side adds 8 to 17, giving 25.
    const struct {
        const char* action;
        unsigned mode;
    } steps[] = {{"actionWireframe_shading", 18}, {"actionSmooth_shading", 17}, {"actionShow_back_side_only", 25},
                 {"actionShow_both_sides", 17},   {"aTargetsShow", 1},          {"aTargetsShow", 17}};
    for (const auto& s : steps) {
        actions[s.action]->trigger();
        EXPECT_EQ(rendering->GetRenderMode(), s.mode) << s.action;
        // Taking the record out empties the spy again, so a second signal from one step would
        // upset a later check.
        EXPECT_EQ(spy.takeFirst().at(0).toUInt(), s.mode);
    }
    EXPECT_EQ(checked(), (std::vector<std::string>{"aTargetsShow", "actionShow_both_sides", "actionSmooth_shading"}));

    // The active choice clicked again stays checked and emits nothing.
    actions["actionSmooth_shading"]->trigger();
    EXPECT_TRUE(actions["actionSmooth_shading"]->isChecked());
    EXPECT_TRUE(spy.isEmpty());

    // An action that is not registered changes nothing.
    QAction stranger("stranger");
    // Connected by hand because AddAction never received this action, so the slot runs without an
    // entry for it.
    QObject::connect(&stranger, &QAction::triggered, manager.get(), &RenderParmsUiMngr::OnActionTriggered);
    stranger.trigger();
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(rendering->GetRenderMode(), 17u);
}

} // namespace
