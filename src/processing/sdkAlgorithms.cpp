#include "processing/sdkAlgorithms.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include "algorithms/mesh/freeTexel.h"
#include "algorithms/registration/registrationReport.h"
#include "algorithms/texture/textureReport.h"
#include "storage/IAlgorithmCallback.h"
#include "types/hooks.h"
#include "types/refusal.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::scan;
using qelta::types::triMesh;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// Failure and skip lines of the processing log carry no prefix; one write per line because the
// runner's part threads log to the same stream.
void printStageLine(const std::string& text)
{
    std::cout << (text + "\n") << std::flush;
}

std::string threeFloats(const std::array<float, 3>& v)
{
    std::ostringstream s;
    s << v[0] << ' ' << v[1] << ' ' << v[2];
    return s.str();
}

// Mean length of the mesh's edges; 0 without edges.
double meanEdgeLength(const triMesh& mesh)
{
    const auto& k = mesh.kernel();
    double sum = 0.0;
    long long count = 0;
    for (auto e : k.edges()) {
        sum += static_cast<double>(k.calc_edge_length(e));
        ++count;
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

void recomputeNormals(triMesh& mesh)
{
    auto& k = mesh.kernel();
    if (k.n_vertices() == 0)
        return;
    k.request_face_normals();
    k.request_vertex_normals();
    k.update_face_normals();
    k.update_vertex_normals();
}

// The log of one stage run: each line goes to standard output as consoleLog writes it, and the
// first error is kept, to tell the user why the stage failed. The runner's parts log from their
// own threads.
class stageLog : public consoleLog {
public:
    void error(const char* text) override
    {
        consoleLog::error(text);
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_.empty() && text)
            first_ = text;
    }
    std::string firstError()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    std::mutex mutex_;
    std::string first_;
};

qelta::types::refusal internalError(const std::string& text)
{
    return qelta::types::refusal(qelta::types::refusalKind::stageInternalError,
                                 {qelta::types::refusalValue::words(text)});
}

// Why a stage failed, from what it threw: a reason the libraries give in words of their list, the
// memory that ran out, or the text of any other failure, which the user can only pass on.
qelta::types::refusal failureOf(const std::exception_ptr& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const qelta::types::refusedInput& e) {
        return e.why();
    } catch (const std::bad_alloc&) {
        return qelta::types::refusal(qelta::types::refusalKind::stageNoMemory, {});
    } catch (const std::exception& e) {
        return internalError(e.what());
    } catch (const char* text) {
        return internalError(text ? text : "");
    } catch (...) {
        return internalError("unknown exception in processing stage");
    }
}

class SdkStageRun {
public:
    SdkStageRun(const StageAlgorithmFactory& algorithms, const SdkScanList& scansA, std::vector<std::uint64_t>& idsA,
             const SdkScanList& scansB, std::vector<std::uint64_t>& idsB, double* transforms, int threads,
             IAlgorithmCallback* callback, qelta::types::iProgress* progress, qelta::types::iCancel* cancel,
             consoleLog& log)
        : algorithms_(algorithms), scansA_(scansA), idsA_(idsA), scansB_(scansB), idsB_(idsB),
          transforms_(transforms), callback_(callback), log_(log)
    {
        data_.progress = progress;
        data_.cancel = cancel;
        data_.log = &log_;
        data_.threads = threads;
    }

    bool run(int stage)
    {
        switch (stage) {
        case 0:
        case 1:
        case 2:
            return registration(stage);
        case 3:
            return statisticalFiltering();
        case 4:
            return isoSurfaceReconstruction();
        case 5:
            return filteringBySize();
        case 6:
            return remeshing();
        case 7:
            return simplification();
        case 8:
            return floorDetection();
        case 9:
            return texturing();
        case 10:
            return false; // the basement is made inside texturing
        case 11:
            return selectionTransfer();
        default:
            log_.error(("unknown processing stage " + std::to_string(stage)).c_str());
            return false;
        }
    }

private:
    bool registration(int stage);
    bool statisticalFiltering();
    bool isoSurfaceReconstruction();
    bool filteringBySize();
    bool remeshing();
    bool simplification();
    bool floorDetection();
    bool texturing();
    bool addBottom();
    bool selectionTransfer();

    int runAlgorithmOnRecord(qelta::algorithms::algorithmBase& algorithm)
    {
        lastCode_ = qelta::algorithms::runAlgorithm(algorithm, &data_);
        return lastCode_;
    }

public:
    // Why the stage failed: what its algorithm threw, else the first error it logged, else the
    // code its algorithm ended with.
    qelta::types::refusal failure(stageLog& log) const
    {
        if (data_.failure)
            return failureOf(data_.failure);
        const std::string logged = log.firstError();
        if (!logged.empty())
            return internalError(logged);
        if (lastCode_ != 0)
            return qelta::types::refusal(qelta::types::refusalKind::stageEndedWithCode,
                                         {qelta::types::refusalValue::number(lastCode_)});
        return internalError("the stage gave no result");
    }

private:
    bool unavailable(const char* stageText)
    {
        log_.error((std::string(stageText) + " is not available in this build").c_str());
        return false;
    }

    bool haveCallback()
    {
        if (callback_)
            return true;
        log_.error("no callback for the stage's settings and results");
        return false;
    }

    bool settingMissing(int index, const char* type)
    {
        log_.error(("setting " + std::to_string(index) + " cannot be read as " + type).c_str());
        return false;
    }
    bool readFloat(int index, float& value)
    {
        return (haveCallback() && callback_->GetFloatParameter(index, &value)) || settingMissing(index, "float");
    }
    bool readInt(int index, int& value)
    {
        return (haveCallback() && callback_->GetIntParameter(index, &value)) || settingMissing(index, "int");
    }
    bool readBool(int index, bool& value)
    {
        return (haveCallback() && callback_->GetBoolParameter(index, &value)) || settingMissing(index, "bool");
    }
    // Reads that may fail and keep the target's value.
    bool tryFloat(int index, float& value) { return callback_ && callback_->GetFloatParameter(index, &value); }
    bool tryInt(int index, int& value) { return callback_ && callback_->GetIntParameter(index, &value); }
    bool tryBool(int index, bool& value) { return callback_ && callback_->GetBoolParameter(index, &value); }

    // The one output scan stages 5-7 and 9 hand back, with the frame count they promise.
    bool singleOutput(std::size_t frames) const
    {
        return data_.output.size() == 1 && data_.output[0] &&
               static_cast<std::size_t>(data_.output[0]->frameCount()) == frames;
    }

    bool replaceTargetMeshes(std::shared_ptr<scan> result)
    {
        if (!haveCallback())
            return false;
        if (idsB_.empty() || !result) {
            log_.error("no object to hand the stage's result to");
            return false;
        }
        return callback_->ReplaceScanMeshes(idsB_.front(), std::move(result));
    }

    const StageAlgorithmFactory& algorithms_;
    const SdkScanList& scansA_;
    std::vector<std::uint64_t>& idsA_;
    const SdkScanList& scansB_;
    std::vector<std::uint64_t>& idsB_;
    double* transforms_;
    IAlgorithmCallback* callback_;
    consoleLog& log_;
    qelta::algorithms::algorithmData data_;
    int lastCode_ = 0;
};

bool SdkStageRun::registration(int stage)
{
    if (scansA_.empty())
        return false;
    data_.input = scansA_;
    bool markers = false;
    for (const auto& s : scansA_) {
        for (int j = 0; s && j < s->frameCount() && !markers; ++j)
            markers = s->frameAt(j) && s->frameAt(j)->hasMarkers();
    }

    AlgorithmPtr algorithm;
    if (stage == 2) {
        algorithm = algorithms_.hybridRegistration();
        if (!algorithm)
            return unavailable("complete registration");
    } else if (markers) {
        // Frames with scanner targets are placed by the scanner already.
        data_.output = data_.input;
    } else {
        algorithm = algorithms_.registration(stage);
        if (!algorithm)
            return unavailable(stage == 0 ? "coarse registration" : "precise registration");
    }
    if (algorithm && runAlgorithmOnRecord(*algorithm) != 0)
        return false;
    if (data_.output.size() != scansA_.size())
        return false;

    // Every pose is checked before the first one is written, so a malformed result leaves the
    // scans and the pose array as they were.
    for (std::size_t i = 0; i < scansA_.size(); ++i) {
        if (!scansA_[i] || !data_.output[i] || data_.output[i]->frameCount() != scansA_[i]->frameCount()) {
            log_.error("registration result does not match its input scans");
            return false;
        }
    }
    if (transforms_) {
        double* next = transforms_;
        for (std::size_t i = 0; i < scansA_.size(); ++i) {
            for (int j = 0; j < scansA_[i]->frameCount(); ++j) {
                double pose[16];
                std::copy_n(data_.output[i]->getFrameTransform(j), 16, pose);
                std::copy_n(pose, 16, next);
                next += 16;
                scansA_[i]->setFrameTransform(j, pose);
            }
        }
    }
    // The frames no registration placed go to the store, which keeps them for the window and makes
    // the surface without them.
    const auto* report = dynamic_cast<const qelta::algorithms::registrationReport*>(algorithm.get());
    if (report && callback_) {
        for (const auto& entry : report->unplaced())
            if (entry.scan < idsA_.size())
                callback_->ReportUnplacedFrames(
                    {idsA_[entry.scan], entry.frames, entry.wholeScan, entry.followsNeighbour, entry.apart, entry.leftOut});
    }
    return true;
}

bool SdkStageRun::statisticalFiltering()
{
    data_.input = scansA_;
    auto algorithm = algorithms_.statisticalOutlierRemoval();
    if (!algorithm)
        return unavailable("statistical filtering");
    return runAlgorithmOnRecord(*algorithm) == 0;
}

bool SdkStageRun::isoSurfaceReconstruction()
{
    log_.message("iso-surface reconstruction");
    qelta::algorithms::isoSurfaceSettings settings;
    settings.mode = 0;
    if (!readFloat(5, settings.IsoSurfaceResolution) || !readFloat(7, settings.MaxHoleRadius) ||
        !readInt(6, settings.FillHoles) || !readBool(17, settings.RemoveTargets) ||
        !readFloat(18, settings.TargetRadius) || !readFloat(19, settings.Sharpness))
        return false;
    if (scansA_.empty())
        return false;
    data_.input = scansA_;
    auto algorithm = algorithms_.isoSurface(settings);
    if (!algorithm)
        return unavailable("iso-surface reconstruction");
    if (runAlgorithmOnRecord(*algorithm) != 0)
        return false;
    if (!singleOutput(1))
        return false;
    if (!callback_->AddResults(idsA_, 4, &data_.output))
        return false;
    // A surface coarser than asked is told, with the reason.
    if (const auto* reconstruction = dynamic_cast<const qelta::algorithms::isoSurfaceAlgorithm*>(algorithm.get()))
        if (!reconstruction->coarserThanAsked().empty())
            callback_->ReportStageNote(reconstruction->coarserThanAsked());
    return true;
}

bool SdkStageRun::filteringBySize()
{
    log_.message("garbage filtration");
    qelta::algorithms::smallObjectsFilterSettings settings;
    if (!readInt(10, settings.filteringBySizeType))
        return false;
    settings.removePartsSmallerThan = 0;
    if (settings.filteringBySizeType == 1 && !readInt(11, settings.removePartsSmallerThan))
        return false;
    data_.input = scansB_;
    auto algorithm = algorithms_.smallObjectsFilter(settings);
    if (!algorithm)
        return unavailable("filtering by size");
    if (runAlgorithmOnRecord(*algorithm) != 0) {
        printStageLine("small filter algorithm failed. event code");
        return false;
    }
    if (data_.output.empty()) {
        log_.error("filtering by size gave no scan");
        return false;
    }
    // every selected mesh is filtered, so every one gets its filtered frames back
    bool ok = true;
    for (std::size_t i = 1; i < data_.output.size() && i < idsB_.size(); ++i)
        ok = callback_->ReplaceScanMeshes(idsB_[i], data_.output[i]) && ok;
    return replaceTargetMeshes(data_.output.front()) && ok;
}

bool SdkStageRun::remeshing()
{
    if (scansB_.size() != 1)
        return false;
    log_.message("remeshing");
    qelta::algorithms::remeshSettings settings;
    if (!readFloat(20, settings.edgeLength))
        return false;
    settings.mode = 0;
    data_.input = {scansB_.front()};
    auto algorithm = algorithms_.remesh(settings);
    if (!algorithm)
        return unavailable("remeshing");
    if (runAlgorithmOnRecord(*algorithm) != 0 || data_.output.size() != 1 || !data_.output[0]) {
        printStageLine("remeshing algorithm failed. event code");
        return false;
    }
    if (!singleOutput(1)) {
        printStageLine("remeshing algorithm failed. empty result");
        return false;
    }
    return replaceTargetMeshes(data_.output.front());
}

bool SdkStageRun::simplification()
{
    if (scansB_.size() != 1)
        return false;
    log_.message("simplifying");
    int absoluteTarget = 0;
    float coefficient = 0.f;
    if (!readInt(9, absoluteTarget) || !readFloat(8, coefficient))
        return false;

    const auto& source = scansB_.front();
    if (!source || source->frameCount() == 0) {
        log_.error("simplification needs a mesh");
        return false;
    }
    const auto& mesh = source->frameAt(0);
    const long long faces = mesh ? static_cast<long long>(mesh->getFaceCount()) : 0;

    int target = absoluteTarget;
    if (target == 0) {
        const float quotient = static_cast<float>(faces) / coefficient;
        // Also catches a zero coefficient (infinite quotient) and NaN: nothing to simplify then.
        target = (quotient < 2147483648.0f) ? static_cast<int>(std::max(quotient, -2147483648.0f)) : INT_MAX;
    }
    target = std::max(target, 10);

    if (target >= faces) {
        printStageLine("Skipping simplify step.");
        printStageLine("Source number of faces: " + std::to_string(faces));
        printStageLine("Destination number of faces: " + std::to_string(target));
        return replaceTargetMeshes(source);
    }

    qelta::algorithms::simplifySettings settings;
    settings.targetFaces = target;
    data_.input = {source};
    float resolution = 0.f;
    if (!readFloat(5, resolution))
        return false;
    qelta::algorithms::meshCleanupSettings cleanup;
    // The resolution is the reconstruction's, in millimetres; a model in other units (a mesh file
    // in metres) may have edges far shorter than a tenth of it, and the clean-up would then
    // collapse the whole model. A quarter of the model's own mean edge bounds it: what is shorter
    // is a sliver whatever the units, and the edges of a reconstructed or remeshed model keep
    // that bound above the tenth of the resolution, so it changes nothing there.
    const double edgeBound = 0.25 * meanEdgeLength(*mesh);
    cleanup.shortEdgeLength = std::min(0.1 * static_cast<double>(resolution), edgeBound);
    cleanup.generalFixingDistance = std::min(0.1 * static_cast<double>(resolution), edgeBound);
    cleanup.useGeneralFixing = false;
    auto algorithm = algorithms_.simplify(settings, cleanup);
    if (!algorithm)
        return unavailable("simplification");
    if (runAlgorithmOnRecord(*algorithm) != 0 || data_.output.size() != 1 || !data_.output[0]) {
        printStageLine("simplify algorithm failed. event code");
        return false;
    }
    if (!singleOutput(1)) {
        printStageLine("simplify algorithm failed. empty result");
        return false;
    }
    return replaceTargetMeshes(data_.output.front());
}

bool SdkStageRun::floorDetection()
{
    if (scansB_.size() != 1)
        return false;
    log_.message("floor detect");
    qelta::algorithms::floorAndBasement settings;
    if (!readFloat(16, settings.shift))
        return false;
    settings.band = 30.0;
    settings.inlierDistance = 15.0;
    settings.outlierLimit = 50;
    settings.pi = pi;
    settings.twoPi = twoPi;

    auto steps = algorithms_.floorSteps();
    if (!steps)
        return unavailable("floor detection");
    const auto& target = scansB_.front();
    if (!target || target->frameCount() == 0 || !target->frameAt(0)) {
        log_.error("floor detection needs a mesh");
        return false;
    }
    triMesh& mesh = *target->frameAt(0);
    float point[3] = {0.f, 0.f, 0.f};
    float normal[3] = {0.f, 0.f, 1.f};
    steps->detectFloor(settings, mesh, point, normal);
    steps->cutBelowFloor(settings, mesh, point, normal);
    mesh.updateFaceIndices();
    recomputeNormals(mesh);
    steps->removeSmallComponents(mesh, qelta::algorithms::smallObjectsFilterSettings{0, 0});
    std::copy_n(point, 3, callback_->floorPoint.begin());
    std::copy_n(normal, 3, callback_->floorNormal.begin());
    return true;
}

bool SdkStageRun::texturing()
{
    if (scansA_.empty() || scansB_.size() != 1)
        return false;
    log_.message("applying texture");
    if (!haveCallback())
        return false;
    qelta::algorithms::textureAtlasSettings atlas;
    qelta::algorithms::textureBlendSettings blend;
    data_.input.push_back(scansB_.front());
    data_.input.insert(data_.input.end(), scansA_.begin(), scansA_.end());

    int textureSize = 0;
    const bool sizeRead = tryInt(12, textureSize);
    const int edge = !sizeRead || textureSize == 0 ? 1024 : textureSize == 2 ? 4096 : 2048;
    blend.textureWidth = edge;
    blend.textureHeight = edge;

    auto algorithm = algorithms_.texture(atlas, blend);
    if (!algorithm)
        return unavailable("texturing");
    if (runAlgorithmOnRecord(*algorithm) != 0)
        return false;
    // The frames that gave no colour go to the store, which keeps them for the window. Input scan
    // s (from 1, after the surface) is the photo source under key s - 1.
    if (const auto* report = dynamic_cast<const qelta::algorithms::textureReport*>(algorithm.get()))
        for (const auto& entry : report->colourless())
            if (entry.scan >= 1 && entry.scan - 1 < idsA_.size())
                callback_->ReportColourlessFrame({idsA_[entry.scan - 1], entry.frame, entry.why});
    if (data_.output.empty() || !data_.output[0] || data_.output[0]->frameCount() == 0 ||
        !data_.output[0]->frameAt(0)) {
        log_.error("texturing gave no textured mesh");
        return false;
    }

    bool useFloor = false;
    tryBool(30, useFloor);
    if (useFloor && sizeRead && !addBottom())
        return false;
    return callback_->AddResults(idsB_, 9, &data_.output);
}

// Closes the textured mesh at the floor plane (flat cap or basement); the new faces all sample a
// marker colour written into the texture's first pixel.
bool SdkStageRun::addBottom()
{
    log_.message("adding basement");
    bool useBasement = false;
    tryBool(32, useBasement);
    auto steps = algorithms_.floorSteps();
    if (!steps)
        return unavailable(useBasement ? "basement creation" : "closing the bottom");

    triMesh& mesh = *data_.output[0]->frameAt(0);
    auto& photo = mesh.photo();
    // The new faces sample a texel of their own that no chart uses, so the mark never paints
    // over the texture; the first texel when the atlas has no free one.
    auto image = photo.getImage();
    int column = 0, row = 0;
    if (image && !image->empty() &&
        !qelta::algorithms::findFreeTexel(image->cols, image->rows, photo.texCoords(), photo.texCoordIndices(), column,
                                          row))
        column = row = 0;
    const auto n = static_cast<std::uint32_t>(photo.texCoords().size());
    photo.texCoords().push_back(image && !image->empty()
                                    ? qelta::types::point2f((column + 0.5f) / static_cast<float>(image->cols),
                                                            (row + 0.5f) / static_cast<float>(image->rows))
                                    : qelta::types::point2f(0.f, 0.f));

    qelta::algorithms::floorAndBasement settings;
    float point[3];
    float normal[3];
    std::copy_n(callback_->floorPoint.begin(), 3, point);
    std::copy_n(callback_->floorNormal.begin(), 3, normal);
    tryFloat(16, settings.shift);
    if (useBasement) {
        tryInt(13, settings.sides);
        tryFloat(14, settings.height);
        tryFloat(15, settings.radius);
        settings.pi = pi;
        settings.twoPi = twoPi;
        printStageLine("plane point: " + threeFloats(callback_->floorPoint));
        printStageLine("plane normal: " + threeFloats(callback_->floorNormal));
        steps->addBasement(settings, mesh, point, normal);
    } else {
        settings.pi = pi;
        settings.twoPi = twoPi;
        steps->closeBottom(settings, mesh, point, normal);
    }
    std::copy_n(point, 3, callback_->floorPoint.begin());

    mesh.updateFaceIndices();
    recomputeNormals(mesh);

    if (image && !image->empty() && image->elemSize() >= 3) {
        std::uint8_t* texel = image->ptr<std::uint8_t>(row) + static_cast<std::size_t>(column) * image->elemSize();
        texel[0] = 0x01;
        texel[1] = 0x40;
        texel[2] = 0xFF;
        // A photo that still holds its encoded bytes decodes a fresh image on every request; the
        // marked image has to become the photo's own for the mark to stay.
        if (!photo.getEncoded().empty())
            photo.setImage(image);
    }
    photo.texCoordIndices().resize(mesh.kernel().n_faces(), qelta::types::triangle{n, n, n});
    return true;
}

bool SdkStageRun::selectionTransfer()
{
    if (scansA_.empty() || scansB_.size() != 1)
        return false;
    data_.input.push_back(scansB_.front());
    data_.input.insert(data_.input.end(), scansA_.begin(), scansA_.end());
    auto algorithm = algorithms_.selectionTransferAndCut();
    if (!algorithm)
        return unavailable("selection transfer");
    // A failed or cancelled cut is a failed stage, not a finished one.
    return runAlgorithmOnRecord(*algorithm) == 0;
}

} // namespace

bool runSdkAlgorithmWith(const StageAlgorithmFactory& algorithms, int stage, const SdkScanList& scansA,
                         std::vector<std::uint64_t> idsA, const SdkScanList& scansB,
                         std::vector<std::uint64_t> idsB, double* transforms, int threads,
                         IAlgorithmCallback* callback, qelta::types::iProgress* progress,
                         qelta::types::iCancel* cancel)
{
    stageLog log;
    qelta::types::refusal why;
    // The mesh steps and the callbacks run outside the algorithm runner; whatever they throw ends
    // the stage as failed here instead of unwinding through the worker thread.
    try {
        SdkStageRun run(algorithms, scansA, idsA, scansB, idsB, transforms, threads, callback, progress, cancel, log);
        if (run.run(stage))
            return true;
        why = run.failure(log);
    } catch (const std::exception& e) {
        log.error(e.what());
        why = failureOf(std::current_exception());
    } catch (...) {
        log.error("unknown exception in processing stage");
        why = failureOf(std::current_exception());
    }
    // A stage stopped by the user failed for no reason the user needs to hear.
    if (callback && !(cancel && cancel->isCancelled())) {
        try {
            callback->ReportStageFailure(why);
        } catch (...) {
        }
    }
    return false;
}

bool runSdkAlgorithm(int stage, const SdkScanList& scansA, std::vector<std::uint64_t> idsA,
                     const SdkScanList& scansB, std::vector<std::uint64_t> idsB, double* transforms, int threads,
                     IAlgorithmCallback* callback, qelta::types::iProgress* progress, qelta::types::iCancel* cancel)
{
    return runSdkAlgorithmWith(builtInStageAlgorithms(), stage, scansA, std::move(idsA), scansB, std::move(idsB),
                               transforms, threads, callback, progress, cancel);
}
