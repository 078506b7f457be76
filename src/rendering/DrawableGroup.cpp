/*
 * Keeps drawables of one kind in two parallel vectors, where the same position in ids_ and
 * drawables_ belongs to the same object, next to the program they are drawn with. Removal takes
 * two steps: Remove only notes an id, and Compact drops the noted ones in one pass. Until then
 * Size, Ids and Drawables still include them.
 */
#include "rendering/DrawableGroup.h"

#include <algorithm>
#include <type_traits>

#include "algorithms/render/VBOLabel.h"

#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOPointCloud.h"
#include "algorithms/render/meshPrograms.h"

namespace {

// Has no general body, so a group for a further type needs its own specialisation.
template <class T>
std::unique_ptr<qelta::algorithms::ShaderProgram> buildGroupProgram();

template <>
std::unique_ptr<qelta::algorithms::ShaderProgram> buildGroupProgram<qelta::algorithms::VBOMesh>()
{
    return qelta::algorithms::buildMeshGroupProgram();
}

template <>
std::unique_ptr<qelta::algorithms::ShaderProgram> buildGroupProgram<qelta::algorithms::VBOPointCloud>()
{
    return qelta::algorithms::buildPointCloudGroupProgram();
}

template <>
std::unique_ptr<qelta::algorithms::ShaderProgram> buildGroupProgram<qelta::algorithms::VBOLabel>()
{
    return qelta::algorithms::buildLabelProgram();
}

} // namespace

template <class T>
DrawableGroup<T>::DrawableGroup() : program_(buildGroupProgram<T>())
{
}

template <class T>
DrawableGroup<T>::~DrawableGroup()
{
    // Drawables go before the program, both while the context is current.
    drawables_.clear();
    program_.reset();
}

template <class T>
void DrawableGroup<T>::Add(quint64 id, const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    // For a T that cannot be constructed from a mesh this compiles to nothing, and neither vector
    // grows.
    if constexpr (std::is_constructible_v<T, const std::shared_ptr<qelta::types::triMesh>&>) {
        // Made before either vector grows, so a constructor that throws leaves them in step.
        auto drawable = std::make_shared<T>(mesh);
        ids_.push_back(id);
        drawables_.push_back(std::move(drawable));
    }
}

template <class T>
void DrawableGroup<T>::Append(quint64 id, std::shared_ptr<qelta::algorithms::Drawable> drawable)
{
    ids_.push_back(id);
    drawables_.push_back(std::move(drawable));
}

template <class T>
void DrawableGroup<T>::Remove(quint64 id)
{
    // Marks go by id, not position: an id added again before Compact is dropped too, and an
    // unknown one has no effect.
    pendingRemoval_.insert(id);
}

template <class T>
void DrawableGroup<T>::Compact()
{
    if (pendingRemoval_.empty())
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        // With ids 5, 7, 9 and 7 marked, 5 stays, 9 moves to slot 1 and kept ends at 2.
        if (pendingRemoval_.count(ids_[i]))
            continue;
        if (kept != i) {
            ids_[kept] = ids_[i];
            drawables_[kept] = std::move(drawables_[i]);
        }
        ++kept;
    }
    ids_.resize(kept);
    drawables_.resize(kept);
    pendingRemoval_.clear();
}

template <class T>
void DrawableGroup<T>::Clear()
{
    drawables_.clear();
    ids_.clear();
    pendingRemoval_.clear();
}

template <class T>
std::shared_ptr<qelta::algorithms::drawableWithSelection> DrawableGroup<T>::SelectionDrawableAt(std::size_t index) const
{
    if (index >= drawables_.size())
        return nullptr;
    // Also null when the drawable there has no selection support.
    return std::dynamic_pointer_cast<qelta::algorithms::drawableWithSelection>(drawables_[index]);
}

template <class T>
std::shared_ptr<qelta::algorithms::VBOMesh> DrawableGroup<T>::FirstMesh() const
{
    if (drawables_.empty())
        return nullptr;
    return std::dynamic_pointer_cast<qelta::algorithms::VBOMesh>(drawables_[0]);
}

// The member bodies exist only in this file, so each type needs its instantiation here, matched by
// the extern declaration in the header.
template class DrawableGroup<qelta::algorithms::VBOMesh>;
template class DrawableGroup<qelta::algorithms::VBOPointCloud>;
template class DrawableGroup<qelta::algorithms::VBOLabel>;
