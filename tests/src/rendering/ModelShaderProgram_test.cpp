// The view's program table over the shader resources: all thirteen programs build in a 4.3 core
// context, locations are read per program, binding follows its index, and the shader
// parameters push only what the bound program has.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include "rendering/ModelShaderParms.h"
#include "rendering/ModelShaderProgram.h"
#include "viewHarness.h"

namespace {

// Members are destroyed in reverse order, so the table goes before the context and the context
// before its surface.
struct ProgramTable : ::testing::Test {
    // Made after the application exists.
    std::unique_ptr<QOffscreenSurface> surfaceHolder;
    std::unique_ptr<QOpenGLContext> contextHolder;
    ModelShaderProgram table;
    QOpenGLContext& context() { return *contextHolder; }
    void SetUp() override
    {
        // Qt needs a GUI application object before any surface or context is created, so this call
        // stays first.
        ensureViewApplication();
        surfaceHolder = std::make_unique<QOffscreenSurface>();
        surfaceHolder->create();
        contextHolder = std::make_unique<QOpenGLContext>();
        ASSERT_TRUE(contextHolder->create());
        ASSERT_TRUE(contextHolder->makeCurrent(surfaceHolder.get()));
    }
    void TearDown() override
    {
        // OpenGL objects can be deleted only while their context is current, so the release comes
        // before doneCurrent.
        table.Release();
        contextHolder->doneCurrent();
    }
};

TEST_F(ProgramTable, AllProgramsBuildFromTheResources)
{
    ASSERT_TRUE(table.SetContext(&context())) << table.ErrorText();
    // These are variable indices, the second argument of Location; the first is the program index.
    const int mvp = 18, frontColor = 20, vertexCount = 5, textureArray = 28;
    for (int p = 6; p < ModelShaderProgram::kProgramCount; ++p)
        EXPECT_GE(table.Location(p, mvp), 0) << "drawing program " << p;
    EXPECT_GE(table.Location(0, vertexCount), 0);
    EXPECT_EQ(table.Location(0, mvp), -1) << "a compute pass has no matrix";
    EXPECT_GE(table.Location(11, textureArray), 0);
    EXPECT_GE(table.Location(8, frontColor), 0);
    // With no program chosen, each variable index must answer -1, the location OpenGL ignores when
    // a uniform is set.
    for (int v = 0; v < ModelShaderProgram::kVariableCount; ++v)
        EXPECT_EQ(table.Location(ModelShaderProgram::kNoProgram, v), -1);

    EXPECT_NE(table.Bind(8), nullptr);
    EXPECT_EQ(table.CurrentLocation(mvp), table.Location(8, mvp));
    // Binding kNoProgram gives null and leaves nothing current, so the location read next is -1
    // and Unbind reports kNoProgram.
    EXPECT_EQ(table.Bind(ModelShaderProgram::kNoProgram), nullptr);
    EXPECT_EQ(table.CurrentLocation(mvp), -1);
    EXPECT_EQ(table.Unbind(), ModelShaderProgram::kNoProgram);
}

TEST_F(ProgramTable, ParametersKeepTheirMatricesAndFillOnlyTheBoundProgram)
{
    ASSERT_TRUE(table.SetContext(&context())) << table.ErrorText();
    ViewRegistry registry;
    AppSettings settings;
    registry.settings = &settings;
    ModelShaderParms parms;
    parms.Init(&registry, &table);
    QMatrix4x4 m;
    m.translate(1, 2, 3);
    // The matrices are set before a program is bound, so the parameters must keep them until
    // SetProgram pushes them.
    parms.SetMatrices(m, QMatrix4x4());
    EXPECT_EQ(parms.Mvp(), m);

    QOpenGLShaderProgram* bound = table.Bind(9);
    ASSERT_NE(bound, nullptr);
    parms.SetColorMode(1);
    parms.SetProgram(bound, 9);
    GLfloat pushed[16] = {};
    context().functions()->glGetUniformfv(bound->programId(), table.Location(9, 18), pushed);
    // OpenGL stores matrices by column, so the translation (1, 2, 3) lies at indices 12, 13 and
    // 14.
    EXPECT_EQ(pushed[12], 1.f);
    EXPECT_EQ(pushed[14], 3.f);

    settings.SetValue(SettingFrontSurfaceColor, 0x800000);
    // The change only marks the parameters dirty; the new colour reaches the program, still bound,
    // with the SetMatrices call below.
    parms.OnSettingsChanged();
    EXPECT_TRUE(parms.IsDirty());
    parms.SetMatrices(m, QMatrix4x4());
    EXPECT_FALSE(parms.IsDirty()) << "the next matrix update fills the values again";
    // glGetUniformfv writes as many floats as the uniform has, so this array fits three components
    // at most.
    GLfloat front[3] = {};
    context().functions()->glGetUniformfv(bound->programId(), table.Location(9, 20), front);
    // Red is 0x80, or 128, and the channel is divided by 256, not 255, which gives exactly 0.5.
    EXPECT_FLOAT_EQ(front[0], 128.f / 256.f);
}

} // namespace
