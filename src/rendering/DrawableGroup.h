// The drawables of the shown objects of a scene: one drawable per object id, in the order they
// were added, all drawn with one program that the group owns. Instantiated for the mesh, the
// point-cloud and the label drawables (DrawableGroup.cpp); the constructor builds the matching
// program and throws the program's std::runtime_error texts when it cannot. Made, used and
// destroyed with the scene's context current. Drawables are shared because the surface store's
// marking and selection objects hold them too.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::types {
class triMesh;
}
namespace qelta::algorithms {
class VBOLabel;
class VBOMesh;
class VBOPointCloud;
} // namespace qelta::algorithms

template <class T>
class DrawableGroup {
public:
    DrawableGroup();
    ~DrawableGroup();
    DrawableGroup(const DrawableGroup&) = delete;
    DrawableGroup& operator=(const DrawableGroup&) = delete;

    // Uploads a new T made from the mesh, under `id` (mesh and point-cloud groups).
    void Add(quint64 id, const std::shared_ptr<qelta::types::triMesh>& mesh);
    // Appends an existing drawable (labels).
    void Append(quint64 id, std::shared_ptr<qelta::algorithms::Drawable> drawable);
    // Marks `id` for the next Compact.
    void Remove(quint64 id);
    // Drops the drawables marked by Remove, keeping the order of the rest.
    void Compact();
    void Clear();

    std::shared_ptr<qelta::algorithms::drawableWithSelection> SelectionDrawableAt(std::size_t index) const;
    std::shared_ptr<qelta::algorithms::VBOMesh> FirstMesh() const;
    const std::vector<quint64>& Ids() const { return ids_; }
    qelta::algorithms::ShaderProgram* Program() const { return program_.get(); }
    std::size_t Size() const { return drawables_.size(); }
    bool IsEmpty() const { return drawables_.empty(); }
    const std::vector<std::shared_ptr<qelta::algorithms::Drawable>>& Drawables() const { return drawables_; }

private:
    std::set<quint64> pendingRemoval_;
    std::vector<quint64> ids_;
    std::unique_ptr<qelta::algorithms::ShaderProgram> program_;
    std::vector<std::shared_ptr<qelta::algorithms::Drawable>> drawables_;
};

extern template class DrawableGroup<qelta::algorithms::VBOMesh>;
extern template class DrawableGroup<qelta::algorithms::VBOPointCloud>;
extern template class DrawableGroup<qelta::algorithms::VBOLabel>;

using MeshGroup = DrawableGroup<qelta::algorithms::VBOMesh>;
using CloudGroup = DrawableGroup<qelta::algorithms::VBOPointCloud>;
using LabelGroup = DrawableGroup<qelta::algorithms::VBOLabel>;
