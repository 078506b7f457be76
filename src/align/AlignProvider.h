// The state of the mesh alignment tool: the points picked in its two views (point i of the base
// view pairs with point i of the align view; (0, 0, 0) marks an empty slot), the meshes each view
// shows, one accumulated rigid transform per moved mesh (with a float copy for drawing), the
// colour of every mesh and the groups of meshes already aligned onto a base. The dock owns it;
// the align views read and write its points. Transforms come from the surface store and are
// committed into it. GUI thread only.
#pragma once

#include <QObject>
#include <QVector3D>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "types/geometry.h"

class IGlobalObjects;
class SdkSurfaceStorage;

class AlignProvider : public QObject {
    Q_OBJECT

public:
    using Matrix = qelta::types::matrix4d;          // row-major doubles
    using DrawMatrix = std::array<float, 16>;       // row-major floats

    explicit AlignProvider(QObject* parent = nullptr);

    void init(IGlobalObjects* globals);
    // Empties the view's point list; false when it was empty already.
    bool clearPoints(int view);
    // The rigid transform of the picked pairs, set for the align view's models; false with fewer
    // than 3 usable pairs.
    bool alignPickedPoints();
    std::uint32_t groupColor(std::uint64_t id);
    // The identity changes nothing; otherwise the transform of every id is replaced.
    void setTransform(const std::vector<std::uint64_t>& ids, const Matrix& transform);
    // The identity changes nothing; otherwise every id's transform becomes given x stored.
    void applyTransform(const std::vector<std::uint64_t>& ids, const Matrix& transform);
    DrawMatrix drawTransform(std::uint64_t id) const;
    Matrix transform(std::uint64_t id) const;
    std::vector<std::uint64_t> transformedModels() const;
    std::vector<std::uint64_t> groupMembers(std::uint64_t base) const;
    // ICP of the align view's models onto the base and its group; on success they join the group.
    bool addToBase();
    void commitTransforms(bool withFrames);

    std::vector<QVector3D> points[2];
    std::vector<std::uint64_t> models[2];
    std::map<std::uint64_t, std::uint32_t> colours;
    std::map<std::uint64_t, std::vector<std::uint64_t>> groups;

signals:
    void AlignProviderInit(AlignProvider* provider);
    void OnClearPoints(int view);
    void AlignUpdated(int kind);

private:
    IGlobalObjects* globals_ = nullptr;
    std::map<std::uint64_t, DrawMatrix> drawTransforms_;
    std::map<std::uint64_t, Matrix> transforms_;
    SdkSurfaceStorage* store_ = nullptr;
};
