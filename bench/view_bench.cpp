// The 3D view on a 2,000,000-face mesh (a 1000 x 1000 grid of wavy squares): the time to upload it
// to the GPU as a mesh drawable, and frames per second of drawing it with the view's mesh program
// into a 1024 x 768 frame buffer, untextured, in wireframe mode, and through a plain program
// without the geometry stage for comparison. Needs an X display (the make
// target starts a virtual one); under Mesa's llvmpipe the figures are the software rasteriser's.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <cmath>
#include <cstdio>
#include <memory>

#include "algorithms/render/ShaderProgram.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/glFunctions.h"
#include "algorithms/render/meshPrograms.h"
#include "rendering/Model3DWidget.h"
#include "rendering/ModelScenePosition.h"
#include "support/testSupport.h"
#include "types/triMesh.h"

using namespace qelta::types;

namespace {

constexpr int kGrid = 1000;  // 1 002 001 vertices, 2 000 000 faces

// The mesh is built once, on the first call, and then shared by every benchmark. Callers fetch it
// before their timed loop, so building it is not measured.
std::shared_ptr<triMesh> bigMesh()
{
    static std::shared_ptr<triMesh> mesh = [] {
        auto m = std::make_shared<triMesh>();
        std::vector<point3f> points;
        points.reserve((kGrid + 1) * (kGrid + 1));
        for (int y = 0; y <= kGrid; ++y)
            for (int x = 0; x <= kGrid; ++x)
                points.emplace_back(x * 0.01f, y * 0.01f, 0.2f * std::sin(x * 0.05f) * std::cos(y * 0.05f));
        m->addVertices(points);
        std::vector<triangle> faces;
        faces.reserve(2 * kGrid * kGrid);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                // Vertices lie row by row, kGrid + 1 to a row, so a is the square's corner at (x,
                // y). For x = 2, y = 1 it is 1003, and the faces are {1003, 1004, 2005} and {1003,
                // 2005, 2004}: they share the diagonal and wind the same way.
                const std::uint32_t a = y * (kGrid + 1) + x;
                faces.push_back({a, a + 1, a + kGrid + 2});
                faces.push_back({a, a + kGrid + 2, a + kGrid + 1});
            }
        m->addFaces(faces);
        m->updateFaceIndices();
        m->computeNormals();
        return m;
    }();
    return mesh;
}

// Members are destroyed in reverse order of declaration: the frame buffer first, then the context,
// then the surface. Keep that order, because the frame buffer belongs to the context. An early
// return leaves ok false, which the benchmarks test before they touch GL.
struct GLSetup {
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    bool ok = false;
    GLSetup()
    {
        surface = std::make_unique<QOffscreenSurface>();
        surface->create();
        context = std::make_unique<QOpenGLContext>();
        if (!context->create() || !context->makeCurrent(surface.get()))
            return;
        // This needs the context made current just above.
        qelta::algorithms::loadGLFunctions();
        // The depth attachment is what gives the depth test in drawFrames something to work on.
        target = std::make_unique<QOpenGLFramebufferObject>(1024, 768, QOpenGLFramebufferObject::Depth);
        ok = target->isValid();
    }
};

// Handing out the pointer itself lets main destroy the GL objects early; left to static
// destruction, they would outlive the QGuiApplication.
std::unique_ptr<GLSetup>& glHolder()
{
    static std::unique_ptr<GLSetup> setup;
    return setup;
}

// Setup waits for the first benchmark that asks, by which time main has created the application. A
// failed setup is kept and not tried again, so later benchmarks skip as well.
GLSetup& gl()
{
    if (!glHolder())
        glHolder() = std::make_unique<GLSetup>();
    return *glHolder();
}

// The same triangles through a plain vertex and fragment program, to show what the mesh
// program's geometry stage costs.
std::unique_ptr<qelta::algorithms::ShaderProgram> plainProgram()
{
    auto p = std::make_unique<qelta::algorithms::ShaderProgram>();
    p->addShader("#version 430 core\nlayout(location = 0) in vec3 VertexPosition;\nuniform mat4 MVP;\n"
                 "void main() { gl_Position = MVP * vec4(VertexPosition, 1.0); }\n",
                 0x8B31 /* GL_VERTEX_SHADER */);
    p->addShader("#version 430 core\nlayout(location = 0) out vec4 FragColor;\n"
                 "void main() { FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n",
                 0x8B30 /* GL_FRAGMENT_SHADER */);
    p->link();
    return p;
}

void BM_UploadMesh(benchmark::State& state)
{
    if (!gl().ok) {
        state.SkipWithError("no OpenGL 4.3 context");
        return;
    }
    auto mesh = bigMesh();
    QOpenGLFunctions* f = gl().context->functions();
    for (auto _ : state) {
        qelta::algorithms::VBOMesh drawable(mesh);
        // GL calls may return before their work is done; waiting here puts the whole upload inside
        // the iteration. The drawable's destruction at the end of the body is timed too.
        f->glFinish();
        benchmark::DoNotOptimize(drawable.indexCount());
    }
    state.counters["faces"] = static_cast<double>(mesh->triangleIndices().count);
}
BENCHMARK(BM_UploadMesh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Mesh upload, program build and camera setup come before the loop and stay out of the frame time.
// Google Benchmark may call this several times while it looks for an iteration count, and each
// call repeats that setup.
void drawFrames(benchmark::State& state, bool wireframe, bool plain = false)
{
    if (!gl().ok) {
        state.SkipWithError("no OpenGL 4.3 context");
        return;
    }
    auto mesh = bigMesh();
    qelta::algorithms::VBOMesh drawable(mesh);
    auto program = plain ? plainProgram() : qelta::algorithms::buildMeshGroupProgram();
    ModelScenePosition camera;
    SceneBounds bounds;
    // The grid spans 0 to kGrid * 0.01 = 10 in x and y, so its centre is at 5. The radius of 7.5
    // covers the half diagonal of about 7.07.
    bounds.centre[0] = bounds.centre[1] = kGrid * 0.005f;
    bounds.radius = kGrid * 0.0075f;
    bounds.extent = 4 * bounds.radius;
    camera.SetBounds(bounds);
    camera.SetViewport(1024, 768);
    camera.ResetView();
    QOpenGLFunctions* f = gl().context->functions();
    gl().target->bind();
    f->glViewport(0, 0, 1024, 768);
    f->glEnable(GL_DEPTH_TEST);
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        program->use();
        program->setUniformMatrix4("MVP", camera.GetMvpMatrix(0).constData());
        program->setUniformMatrix4("NormalMatrix", camera.GetNormalMatrix(0).constData());
        program->setUniform("showWireframe", wireframe);
        drawable.draw();
        // Without this wait the loop would measure how fast frames are queued, not drawn.
        f->glFinish();
        camera.Rotate(QPoint(3, 1));
    }
    // The clock counts nanoseconds: 60 frames in 3e9 ns give 20 fps.
    state.counters["fps"] = static_cast<double>(state.iterations()) * 1e9 / static_cast<double>(clock.nsecsElapsed());
}

void BM_DrawFrame(benchmark::State& state)
{
    drawFrames(state, false);
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_DrawFrameWireframe(benchmark::State& state)
{
    drawFrames(state, true);
}
BENCHMARK(BM_DrawFrameWireframe)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_DrawFramePlainProgram(benchmark::State& state)
{
    drawFrames(state, false, true);
}
BENCHMARK(BM_DrawFramePlainProgram)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A QOpenGLContext takes the default surface format when it is constructed, so this must run
    // before gl() is first called.
    Model3DWidget::SetDefaultSurfaceFormat();
    QGuiApplication app(argc, argv);
    testsupport::useProgramNumberFormat();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // GL objects go while the application (and its display connection) still exists.
    glHolder().reset();
    return 0;
}
