// The texturing stage on a 200,000-face mesh (a bumpy sphere of radius 100) from 40 photos of
// 1280 x 960 pixels (JPEG, with a lens model to undistort), at the texture sizes given as
// arguments (default 2048 4096; the stage's default setting is 4096). Each size runs in a child
// process of its own, so its peak memory is its own. Prints the stage's steps (textureSteps.h)
// with their times, peak and resident memory, the atlas's time on its own thread, the visibility's
// split into OpenGL drawing and the processor's work around it, the PSNR of the texture at the
// face centroids against the true colour and the texture's digest.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "algorithms/Distortion.h"
#include "algorithms/texture/textureAlgorithm.h"
#include "support/shapeMeshes.h"
#include "support/syntheticProject.h"
#include "support/textureMeasures.h"
#include "textureSteps.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using Clock = std::chrono::steady_clock;

namespace {

cv::Vec3f colourOf(const point3f& p)
{
    const float n = p.norm();
    const point3f d = p / n;
    return cv::Vec3f(128.f + 90.f * std::sin(3.f * d[0] + d[2]), 128.f + 80.f * d[1],
                     128.f + 70.f * std::cos(4.f * d[2] - d[0]));
}

// The stage's log lines, to the steps' clock.
class stepLog : public qelta::types::iLog {
public:
    void message(const char* text) override
    {
        // "atlas generated" comes with a second line
        std::string t(text);
        steps.line(t.substr(0, t.find('\n')));
    }
    void error(const char* text) override { std::printf("error: %s\n", text); }
    void warning(const char*) override {}
    void verbose(const char* text) override { steps.line(text); }
    void debug(const char*) override {}
    bench::textureSteps steps;
};

int runOnce(int edge)
{
    const auto t0 = Clock::now();
    auto mesh = testsupport::makeSphere(100, 100.f, 0.01f);
    mesh->updateFaceIndices();
    const int width = 1280, height = 960;
    const double focal = 1100.0;
    const qelta::types::matrix34d P = {2 * focal / width, 0, 0, 0, 0, 2 * focal / height, 0, 0, 0, 0, 1, 0};
    auto photos = qelta::types::scan::create(1);
    const int count = 40;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - y * y);
        const cv::Vec3d eye(300.0 * r * std::cos(golden * i), 300.0 * y, 300.0 * r * std::sin(golden * i));
        const auto pose = testsupport::lookAt(eye, cv::Vec3d(0, 0, 0));
        const cv::Mat photo = testsupport::renderShapePhoto(*mesh, pose, P, width, height, colourOf);
        std::vector<std::uint8_t> jpeg;
        cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        auto frame = std::make_shared<qelta::types::triMesh>();
        frame->photo().set(P.data(), jpeg, 0);
        photos->addFrame(frame, pose.data());
    }
    // The scanner's lens model; these photos have none, so the undistortion only costs time.
    photos->setDistortion(scanner::Distortion::create(1000.f, width / 2.f, height / 2.f, {0.f, 0.f, 0.f}, {0.f, 0.f}));
    auto surface = qelta::types::scan::create(0);
    const auto identity = qelta::types::identity4d();
    surface->addFrame(mesh, identity.data());
    std::printf("texture %d x %d: %zu faces, %d photos of %d x %d (made in %.1f s)\n", edge, edge,
                mesh->kernel().n_faces(), count, width, height,
                std::chrono::duration<double>(Clock::now() - t0).count());

    textureBlendSettings blend;
    blend.textureWidth = blend.textureHeight = edge;
    stepLog log;
    textureAtlasSettings atlas;
    atlas.statistics = &log.steps.atlas;
    log.steps.atlasHandedOn = true;
    textureAlgorithm algorithm{atlas, blend};
    algorithmData d;
    d.input = {surface, photos};
    d.log = &log;
    const int code = runAlgorithm(algorithm, &d);
    log.steps.finish();
    if (code != 0) {
        std::printf("texturing failed with code %d\n", code);
        return 1;
    }
    log.steps.print();
    const double psnr = testsupport::centroidPsnr(*d.output[0]->frameAt(0), [](const point3f c[3], cv::Vec3f& colour) {
        colour = colourOf((c[0] + c[1] + c[2]) / 3.f);
        return true;
    });
    std::printf("  PSNR at the face centroids %.1f dB\n", psnr);
    // Equal digests before and after a change of the stage's speed show that it textures alike.
    const auto texture = d.output[0]->frameAt(0)->photo().getImage();
    std::uint64_t digest = 14695981039346656037ull; // FNV-1a over the texels
    for (int r = 0; r < texture->rows; ++r)
        for (std::size_t b = 0; b < texture->cols * texture->elemSize(); ++b)
            digest = (digest ^ texture->ptr<std::uint8_t>(r)[b]) * 1099511628211ull;
    std::printf("  texture digest %016llx\n", static_cast<unsigned long long>(digest));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> edges;
    for (int i = 1; i < argc; ++i)
        edges.push_back(std::atoi(argv[i]));
    if (edges.empty())
        edges = {2048, 4096};
    int failures = 0;
    for (const int edge : edges) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int code = runOnce(edge);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return failures;
}
