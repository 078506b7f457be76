/*
 * Turns the frames of the input scans into remeshed copies, one work item after another until none
 * is left or the stage is cancelled. init checks the edge length and makes the progress adapter,
 * so it has to come before run, which hands that adapter to the remeshers. For an item, run copies
 * the mesh, prepares normals and selection, estimates the face count, remeshes the copy in place,
 * tidies its handles and stores it.
 */
#include "algorithms/mesh/remeshAlgorithm.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "algorithms/mesh/parallelNormals.h"
#include "types/scan.h"
#include "types/refusal.h"

namespace qelta::algorithms {

int remeshAlgorithm::init(algorithmData* record)
{
    const int code = frameStage::init(record);
    if (code != resultSuccess)
        return code;
    if (!(settings_.edgeLength > 0.f) || !std::isfinite(settings_.edgeLength))
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageRemeshLengthNotPositive, {}));
    progressAdapter_ = std::make_unique<remeshProgress>(progress, static_cast<int>(workItems.size()));
    return resultSuccess;
}

void remeshAlgorithm::checkExpectedSize(const qelta::types::triMeshKernel& mesh) const
{
    if (settings_.mode != 0 && settings_.mode != 1)
        return;
    double area = 0.0;
    for (auto f : mesh.faces())
        area += mesh.calc_face_area(f);
    // Edge length L gives equilateral faces of area sqrt(3)/4 L^2; the adaptive remesher goes down
    // to its lower limit.
    const double L = settings_.edgeLength;
    // An area of 1000 at L = 2 gives 1000 / (0.433 * 4), about 577 faces.
    const double expected = area / (0.4330127018922193 * L * L);
    // The negated comparison also refuses an area that came out as NaN.
    if (!(expected <= maxRemeshedFaces)) {
        std::ostringstream text;
        text << "remeshing to an edge length of " << L << " would make about " << expected
             << " faces, more than the " << maxRemeshedFaces << " this build allows";
        throw std::runtime_error(text.str());
    }
}

int remeshAlgorithm::run(int)
{
    for (int index = 0; takeNextItem(index);) {
        if (cancelled())
            return resultCancelled;
        const auto item = workItems[static_cast<std::size_t>(index)];
        auto mesh = copyFrameKernel(item);
        auto& k = mesh->kernel();
        computeNormals(k, data->threads);
        // The remesher restricts itself to selected vertices when it finds some; with the flags
        // cleared it takes the whole mesh.
        if (k.has_vertex_status())
            for (auto v : k.vertices())
                k.status(v).set_selected(false);
        checkExpectedSize(k);
        // A mode other than 0 and 1 leaves ok true, and the frame is stored as copied, with fresh
        // normals.
        bool ok = true;
        if (settings_.mode == 0) {
            Remeshing::UniformRemesherT<qelta::types::triMeshKernel> remesher(k, progressAdapter_.get(), data->threads);
            ok = remesher.remesh(settings_.edgeLength, settings_.iterations, settings_.useProjection);
        } else if (settings_.mode == 1) {
            Remeshing::AdaptiveRemesherT<qelta::types::triMeshKernel> remesher(k, progressAdapter_.get(), data->threads);
            ok = remesher.remesh(static_cast<float>(settings_.errorTolerance), settings_.edgeLength,
                                 settings_.maxEdgeLength, settings_.iterations, settings_.useProjection);
        }
        if (!ok)
            throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageRemeshNoMemory, {}));
        // The remesher's collapse passes leave nothing deleted, and a collection that finds
        // nothing still walks and rewrites every handle.
        requestStatus(k);
        if (hasDeletedElements(k))
            k.garbage_collection();
        releaseStatus(k);
        updatePresentNormals(k, data->threads);
        mesh->updateFaceIndices();
        // The mesh is given away here, so k must not be used after this line.
        storeFrame(item, std::move(mesh), false);
        {
            // doneItems and the adapter's count change together under the lock.
            std::lock_guard<std::mutex> lock(stageLock);
            progressAdapter_->itemsDone = ++doneItems;
        }
        if (cancelled())
            return resultCancelled;
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
