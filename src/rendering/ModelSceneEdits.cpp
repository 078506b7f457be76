#include "rendering/ModelScene.h"

#include "algorithms/render/Drawable.h"

bool ModelScene::MarkSegment(const QVector3D&, const QVector3D&, const QVector3D&, float)
{
    // The single-model marking path has no buffers in this program.
    return false;
}

bool ModelScene::ApplyStroke(const QVector3D&, const QVector3D&, const QVector3D&, float)
{
    return true;
}

bool ModelScene::ApplyEdit(int)
{
    return false;
}

void ModelScene::FillHoles(const std::vector<int>&)
{
}

bool ModelScene::SetHoleSelection(const std::vector<int>&)
{
    return true;
}

unsigned ModelScene::GetHoveredHole()
{
    return 0xFFFFFFFFu;
}

void ModelScene::ClearSelection()
{
    if (!MakeCurrent())
        return;
    const auto clear = [](const auto& group) {
        if (!group)
            return;
        for (std::size_t i = 0; i < group->Size(); ++i)
            if (auto d = group->SelectionDrawableAt(i))
                d->clearSelection();
    };
    if (pointCloudMode_)
        clear(cloudGroup_);
    else
        clear(meshGroup_);
    emit MarkedCount(0);
}

bool ModelScene::StartLasso()
{
    return false;
}

bool ModelScene::FinishLasso(float, float, bool)
{
    return false;
}

void ModelScene::LassoMoveLast(float, float)
{
}

void ModelScene::LassoClear()
{
}

bool ModelScene::StartSmoothing()
{
    return false;
}

void ModelScene::CancelSmoothing()
{
}

bool ModelScene::StartMarkArea()
{
    return false;
}

bool ModelScene::ApplyMarkArea(bool)
{
    return false;
}

void ModelScene::EndMarkArea()
{
}

bool ModelScene::StartTextureBrush()
{
    return false;
}

void ModelScene::TextureBrushStroke(float, bool)
{
}

void ModelScene::CancelTextureBrush()
{
}

void ModelScene::ApplyTextureBrush()
{
}

void ModelScene::MoveRulerPoint()
{
}

void ModelScene::RulerAddPicked()
{
}

void ModelScene::RulerPick(float, float)
{
}

void ModelScene::RulerRemoveSelected()
{
}

void ModelScene::RulerClear()
{
}
