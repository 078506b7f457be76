/*
 * Writes colours, visibility flags, line widths and matrices as uniforms of the current program,
 * skipping those whose location is -1. SetProgram() picks the target and pushes the whole set;
 * after that SetMatrices() sends matrices when they differ and refills the rest if the settings
 * have changed. The program must be bound during these calls, since setUniformValue() writes to
 * the bound program.
 */
#include "rendering/ModelShaderParms.h"

#include <QOpenGLShaderProgram>
#include <QVariant>
#include <QVector3D>

#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/ModelShaderProgram.h"
#include "rendering/RenderTypes.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"

namespace {

// Variable indices of the program table.
enum : int {
    // These are row positions in ModelShaderProgram::variables(), so reordering that table means
    // renumbering here.
    VarNormalMatrix = 17,
    VarMvp = 18,
    VarShowFrontSide = 19,
    VarFrontColor = 20,
    VarShowBackSide = 21,
    VarBackColor = 22,
    VarUseColorSolid = 23,
    VarColorSolid = 24,
    VarPolylineColor = 25,
    VarPolylineHalfwidth = 26,
    VarWireframeHalfwidth = 27,
};

QVector3D colour256(int r, int g, int b)
{
    // Dividing by 256 puts 255 at about 0.996 and 128 at exactly 0.5.
    return QVector3D(r / 256.f, g / 256.f, b / 256.f);
}

} // namespace

ModelShaderParms::ModelShaderParms() = default;

void ModelShaderParms::Init(IGlobalObjects* globals, IModelShaderProgram* programs)
{
    globals_ = globals;
    programs_ = programs;
    if (globals_ && globals_->GetSettings() && globals_->GetSettings()->GetQObject())
        connect(globals_->GetSettings()->GetQObject(), &SettingsSignals::SettingsChanged, this,
                &ModelShaderParms::OnSettingsChanged,
                Qt::DirectConnection);
    // Until a program is set, this does no more than clear dirty_.
    Fill();
}

void ModelShaderParms::OnSettingsChanged()
{
    // The direct connection runs this inside the settings signal, where the GL context and program
    // need not be current, so uniform writes wait for SetMatrices().
    dirty_ = true;
}

void ModelShaderParms::SetProgram(QOpenGLShaderProgram* program, int index)
{
    program_ = program;
    index_ = index;
    // Uniform values belong to one program, so a newly chosen one needs the matrices too, even if
    // they have not changed.
    Refresh();
}

void ModelShaderParms::Refresh()
{
    if (!program_)
        return;
    Fill();
    PushMatrices();
}

void ModelShaderParms::Fill()
{
    // Cleared even when nothing can be written below; a later SetProgram() fills regardless of the
    // flag.
    dirty_ = false;
    // The program table runs from 0 to 12; 13 is the starting index_ and means none is chosen.
    if (!globals_ || !program_ || index_ == 13 || !programs_)
        return;
    auto location = [this](int variable) { return programs_->Location(index_, variable); };
    std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering();
    const unsigned mode = rendering ? rendering->GetRenderMode() : ModeInitial;
    ISettings* settings = globals_->GetSettings();
    // Reads a packed 0xRRGGBB value: 0xFF8000 becomes about (0.996, 0.5, 0). If the setting is
    // missing, the uniform keeps its earlier value.
    auto colourSetting = [settings](int index, QVector3D& out) {
        QVariant v;
        if (!settings || !settings->GetValue(index, v))
            return false;
        const int c = v.toInt();
        out = colour256((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        return true;
    };
    QVector3D colour;
    if (location(VarShowFrontSide) != -1)
        program_->setUniformValue(location(VarShowFrontSide), (mode & ModeBackOnly) ? 0u : 1u);
    if (location(VarFrontColor) != -1 && colourSetting(SettingFrontSurfaceColor, colour))
        program_->setUniformValue(location(VarFrontColor), colour);
    if (location(VarShowBackSide) != -1)
        program_->setUniformValue(location(VarShowBackSide), (mode & ModeFrontOnly) ? 0u : 1u);
    if (location(VarBackColor) != -1 && colourSetting(SettingBackSurfaceColor, colour))
        program_->setUniformValue(location(VarBackColor), colour);
    // Also guards the two three-entry arrays below. The surface colours above are written in any
    // mode.
    if (colorMode_ < 0 || colorMode_ > 2)
        return;
    static const int useSolid[3] = {0, 1, 1};
    static const QVector3D solid[3] = {colour256(0, 0, 0), colour256(255, 0, 0), colour256(255, 208, 208)};
    if (location(VarUseColorSolid) != -1)
        program_->setUniformValue(location(VarUseColorSolid), useSolid[colorMode_]);
    if (location(VarColorSolid) != -1)
        program_->setUniformValue(location(VarColorSolid), solid[colorMode_]);
    if (location(VarPolylineColor) != -1)
        program_->setUniformValue(location(VarPolylineColor), colour256(255, 128, 0));
    IModelScenePosition* camera =
        rendering && rendering->GetScene() ? rendering->GetScene()->GetPosition() : nullptr;
    if (camera && location(VarPolylineHalfwidth) != -1)
        program_->setUniformValue(location(VarPolylineHalfwidth), camera->GetPolylineHalfwidth());
    if (camera && location(VarWireframeHalfwidth) != -1)
        program_->setUniformValue(location(VarWireframeHalfwidth), camera->GetWireframeHalfwidth());
}

void ModelShaderParms::PushMatrices()
{
    if (!program_ || !programs_ || index_ == 13)
        return;
    if (programs_->Location(index_, VarMvp) != -1)
        program_->setUniformValue(programs_->Location(index_, VarMvp), mvp_);
    if (programs_->Location(index_, VarNormalMatrix) != -1)
        program_->setUniformValue(programs_->Location(index_, VarNormalMatrix), normal_);
}

void ModelShaderParms::SetMatrices(const QMatrix4x4& mvp, const QMatrix4x4& normal)
{
    // Comes before the equality test, or a settings change would stay unseen while the camera
    // rests.
    if (dirty_)
        Fill();
    if (mvp == mvp_ && normal == normal_)
        return;
    // Stored even without a program, so that Mvp() and Normal() stay current and a later Refresh()
    // can push them.
    mvp_ = mvp;
    normal_ = normal;
    PushMatrices();
}

void ModelShaderParms::SetColorMode(int mode)
{
    if (mode == colorMode_)
        return;
    colorMode_ = mode;
    Fill();
}
