/*
 * Keeps one accumulated matrix and its float copy for every moved mesh, and turns what the surface
 * store computes into changes of them. Picked pairs replace a mesh's transform, while ICP
 * multiplies onto the stored one, so picking gives the rough pose and ICP refines it. Both maps
 * are written together, so an id is in both or in neither. init has to come before ICP or a
 * commit, because both return early without a store.
 */
#include "align/AlignProvider.h"

#include <algorithm>
#include <cstdio>

#include "model/IModelStorage.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

bool isIdentity(const AlignProvider::Matrix& m)
{
    // A plain == with no tolerance added here, so a transform that moves a mesh by a tiny amount
    // still counts as a change.
    return m == qelta::types::identity4d();
}

AlignProvider::Matrix product(const AlignProvider::Matrix& a, const AlignProvider::Matrix& b)
{
    // Has to start at zero because the loops add into it. Element (i, j) sits at 4 * i + j, so row
    // 1, column 3 is r[7].
    AlignProvider::Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}

AlignProvider::DrawMatrix toFloat(const AlignProvider::Matrix& m)
{
    AlignProvider::DrawMatrix f{};
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(m[i]);
    return f;
}

std::vector<qelta::types::point3f> toPoints(const std::vector<QVector3D>& list)
{
    std::vector<qelta::types::point3f> out;
    for (const QVector3D& p : list)
        out.emplace_back(p.x(), p.y(), p.z());
    return out;
}

} // namespace

AlignProvider::AlignProvider(QObject* parent) : QObject(parent)
{
    clearPoints(0);
    clearPoints(1);
}

void AlignProvider::init(IGlobalObjects* globals)
{
    globals_ = globals;
    store_ = globals ? globals->GetSurfaceStorage() : nullptr;
    emit AlignProviderInit(this);
}

bool AlignProvider::clearPoints(int view)
{
    // A view other than 0 or 1 also gives false, and no signal goes out when nothing was removed.
    if (view < 0 || view > 1 || points[view].empty())
        return false;
    points[view].clear();
    emit OnClearPoints(view);
    return true;
}

bool AlignProvider::alignPickedPoints()
{
    Matrix result = qelta::types::identity4d();
    if (!SdkSurfaceStorage::alignByPickedPairs(toPoints(points[0]), toPoints(points[1]), result.data()))
        return false;
    // Replacing keeps a second run on the same picks from adding up, but it also drops what ICP
    // had accumulated for these meshes.
    setTransform(models[1], result);
    return true;
}

std::uint32_t AlignProvider::groupColor(std::uint64_t id)
{
    // Returning here keeps operator[] below from adding an entry: the dock assigns colours only
    // while this map is empty.
    if (colours.empty())
        return 0;
    // An aligned mesh takes the colour of its base; an id in no group falls through to its own.
    for (const auto& [base, members] : groups)
        if (std::find(members.begin(), members.end(), id) != members.end())
            return colours[base];
    return colours[id];
}

void AlignProvider::setTransform(const std::vector<std::uint64_t>& ids, const Matrix& transform)
{
    if (isIdentity(transform))
        return;
    for (std::uint64_t id : ids) {
        transforms_[id] = transform;
        drawTransforms_[id] = toFloat(transform);
    }
}

void AlignProvider::applyTransform(const std::vector<std::uint64_t>& ids, const Matrix& transform)
{
    if (isIdentity(transform))
        return;
    for (std::uint64_t id : ids) {
        auto it = transforms_.find(id);
        transforms_[id] = it == transforms_.end() ? transform : product(transform, it->second);
        // Converted from the new double product, so float rounding does not build up over repeated
        // alignments.
        drawTransforms_[id] = toFloat(transforms_[id]);
    }
}

AlignProvider::DrawMatrix AlignProvider::drawTransform(std::uint64_t id) const
{
    auto it = transforms_.find(id);
    // The at() relies on both maps having the same keys; an id missing from drawTransforms_ would
    // make it throw.
    return it == transforms_.end() ? toFloat(qelta::types::identity4d()) : drawTransforms_.at(id);
}

AlignProvider::Matrix AlignProvider::transform(std::uint64_t id) const
{
    auto it = transforms_.find(id);
    return it == transforms_.end() ? qelta::types::identity4d() : it->second;
}

std::vector<std::uint64_t> AlignProvider::transformedModels() const
{
    std::vector<std::uint64_t> ids;
    for (const auto& entry : transforms_)
        ids.push_back(entry.first);
    return ids;
}

std::vector<std::uint64_t> AlignProvider::groupMembers(std::uint64_t base) const
{
    auto it = groups.find(base);
    return it == groups.end() ? std::vector<std::uint64_t>() : it->second;
}

bool AlignProvider::addToBase()
{
    if (models[0].empty() || models[0][0] == 0) {
        std::printf("Align Error: Base surface is not set\n");
        std::fflush(stdout);
        return false;
    }
    const std::uint64_t base = models[0][0];
    std::vector<std::uint64_t> baseSet = groupMembers(base);
    // groupMembers leaves the base out, so it is added here: base 5 with group {7, 9} gives {7, 9,
    // 5}.
    baseSet.push_back(base);
    const std::vector<std::uint64_t> alignSet = models[1];
    Matrix result = qelta::types::identity4d();
    if (!store_ || !store_->alignToBase(baseSet, alignSet, transforms_, result.data()))
        return false;
    applyTransform(alignSet, result);
    auto& group = groups[base];
    group.insert(group.end(), alignSet.begin(), alignSet.end());
    // Sent last because the dock's slot rebuilds its list at once and reads the new group and
    // transforms.
    emit AlignUpdated(1);
    return true;
}

void AlignProvider::commitTransforms(bool withFrames)
{
    if (!store_)
        return;
    IModelStorage* storage = globals_ ? globals_->GetModelStorage() : nullptr;
    for (std::uint64_t id : transformedModels()) {
        const Matrix m = transform(id);
        // No identity is stored directly, but a product of several moves can come back to one.
        if (isIdentity(m))
            continue;
        std::vector<std::uint64_t> scans;
        store_->transformScanFrames(id, m.data(), scans, false);
        if (withFrames) {
            store_->transformScanFrames(id, m.data(), scans, true);
            for (std::uint64_t key : scans) {
                ModelIdList frames;
                if (storage && storage->GetObjectIds(key, frames, ObjectFrame, false))
                    for (quint64 f : frames)
                        storage->UpdateFrameRenderData(f);
            }
        }
        if (storage)
            storage->UpdateFrameRenderData(id);
    }
}
