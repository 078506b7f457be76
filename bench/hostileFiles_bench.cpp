// What hostile and unusual files cost the readers and decoders, against what they reckon before
// they build: each case runs in a child process of its own, under an address space of 4 GB as a
// careful user's machine would bound the program, and prints its peak resident memory (VmHWM),
// the estimate the reader or decoder refused or accepted it by, and what it said.
//
//   hostileFiles_bench            every case below
//   hostileFiles_bench triangles  what a surface built from a mesh file takes a triangle: one
//                                 the mesh joins to its neighbours, and one it keeps on copies of
//                                 its corners (the figures behind kBytesPerTriangle and
//                                 kBytesPerCopiedTriangle), through the surface store as a load
//                                 builds it (reader, normals, holes)
//   hostileFiles_bench photos     the photos of the reports through every way a photo is
//                                 decoded: whole (texturing, texture adjustment) and to fit a preview
//   hostileFiles_bench meshes     the mesh files: a PLY of 100,000 faces of 255 corners each, an
//                                 OBJ file of faces that repeat a corner, a PLY followed by zeros
//
// Each figure is of one process; run on a quiet machine and note `uptime` beside the figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "model/IModelStorage.h"
#include "project/SurfaceSrcDataProvider.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/hostilePhotos.h"
#include "support/processMemory.h"
#include "types/meshFileSupport.h"
#include "types/photoDecoding.h"
#include "types/refusal.h"
#include "types/transforms.h"

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t(4) << 30;

// Runs `body` in a child bounded to 4 GB of address space and prints what it printed, then the
// child's peak resident memory.
void bounded(const std::string& name, const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const struct rlimit limit = {kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
        testsupport::resetPeak();
        const double start = testsupport::statusMiB("VmRSS");
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("exception: ") + e.what();
        }
        char line[512];
        std::snprintf(line, sizeof line, " | peak %.0f MiB (from %.0f MiB)", testsupport::statusMiB("VmHWM"), start);
        said += line;
        ssize_t written = ::write(pipeEnds[1], said.data(), said.size());
        (void)written;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        got += " | ended by signal " + std::to_string(WTERMSIG(status));
    std::printf("%-58s %s\n", name.c_str(), got.c_str());
    std::fflush(stdout);
}

// A surface built from mesh file bytes as a load builds it; what it said.
std::string buildSurface(const QByteArray& bytes, const char* type, std::size_t* triangles = nullptr)
{
    SdkSurfaceStorage store(2, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {});
    store.addScan(1, 1);
    // a mesh file is a result: its holes are found as well
    SurfaceSrcDataProvider source(bytes, {}, {}, type, SdkResultFrame);
    const auto pose = qelta::types::identity4d();
    qelta::types::refusal why;
    const bool built = store.createSurface(1, 10, 0, &source, pose.data(), &why);
    SdkSurfaceInfo info;
    if (built && store.getSurfaceInfo(10, info) && triangles)
        *triangles = info.faceCount;
    return built ? "built, " + std::to_string(info.faceCount) + " triangles" : "refused: " + why.text();
}

std::string binaryPlyHeader(std::size_t vertices, std::size_t faces)
{
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// A grid of `side` x `side` vertices in two triangles a cell: every triangle joined.
QByteArray gridPly(int side)
{
    std::string out = binaryPlyHeader(std::size_t(side) * side, std::size_t(side - 1) * (side - 1) * 2);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float p[3] = {float(x), float(y), 0.f};
            out.append(reinterpret_cast<const char*>(p), sizeof p);
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const std::int32_t v = y * side + x;
            const std::int32_t triangles[2][3] = {{v, v + 1, v + side + 1}, {v, v + side + 1, v + side}};
            for (const auto& t : triangles) {
                out += char(3);
                out.append(reinterpret_cast<const char*>(t), sizeof t);
            }
        }
    return QByteArray(out.data(), static_cast<int>(out.size()));
}

// `count` triangles on the one edge of vertices 0 and 1: the mesh joins two, and keeps every
// other on copies of its corners.
QByteArray edgeFanPly(int count)
{
    std::string out = binaryPlyHeader(std::size_t(count) + 2, std::size_t(count));
    for (int i = 0; i < count + 2; ++i) {
        const float p[3] = {i == 1 ? 1.f : 0.5f, i < 2 ? 0.f : float(i), std::sin(float(i))};
        out.append(reinterpret_cast<const char*>(p), sizeof p);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t t[3] = {0, 1, i + 2};
        out += char(3);
        out.append(reinterpret_cast<const char*>(t), sizeof t);
    }
    return QByteArray(out.data(), static_cast<int>(out.size()));
}

void triangles()
{
    std::printf("bytes a triangle of a surface built from a binary PLY (reckoned: %llu joined, %llu more on copies)\n",
                static_cast<unsigned long long>(qelta::types::kBytesPerTriangle),
                static_cast<unsigned long long>(qelta::types::kBytesPerTriangle + qelta::types::kBytesPerCopiedTriangle));
    const auto perTriangle = [](const QByteArray& bytes) {
        return [bytes]() {
            const double before = testsupport::statusMiB("VmHWM");
            std::size_t count = 0;
            std::string said = buildSurface(bytes, "ply", &count);
            const double bytesEach = (testsupport::statusMiB("VmHWM") - before) * 1048576.0 / double(count ? count : 1);
            char line[96];
            std::snprintf(line, sizeof line, "; %.0f bytes a triangle at the peak", bytesEach);
            return said + line;
        };
    };
    bounded("grid of 2,000,000 joined triangles", perTriangle(gridPly(1001)));
    bounded("2,000,000 triangles on one edge, on copies", perTriangle(edgeFanPly(2000000)));
}

// Decodes `bytes` whole (as texturing and the texture adjustment do) and to fit a preview.
void photoCase(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    bounded(name + ", whole", [&]() {
        const std::uint64_t estimate = qelta::types::photoDecodingBytes(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED);
        const auto d = qelta::types::decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED);
        return "reckoned " + std::to_string(estimate >> 20) + " MiB; " +
               (d.why.empty() ? "decoded " + std::to_string(d.image.cols) + " x " + std::to_string(d.image.rows)
                              : d.why.text());
    });
    bounded(name + ", preview", [&]() {
        const auto d = qelta::types::decodePhotoToFit(bytes.data(), bytes.size(), cv::Size(480, 270));
        return d.why.empty() ? "decoded " + std::to_string(d.image.cols) + " x " + std::to_string(d.image.rows)
                             : d.why.text();
    });
}

void photos()
{
    photoCase("JPEG 2000 of 16384 x 16384 in code-blocks of 4 x 4", testsupport::jpeg2000CodeBlocks(16384, 16384, 4));
    photoCase("BMP core header, 1 bit, 16383 x 65535", testsupport::bmpCoreHeader(16383, 65535, 1));
    photoCase("PNG of 32768 x 8192", testsupport::packedPhoto(testsupport::photoKind::png, 32768, 8192));
    photoCase("PNG of 16384 x 16384", testsupport::packedPhoto(testsupport::photoKind::png, 16384, 16384));
}

void meshes()
{
    // 100,000 faces of 255 corners in ASCII, each naming vertices at random (a fixed sequence)
    bounded("ASCII PLY of 100,000 faces of 255 corners", [] {
        constexpr int kVertices = 100000;
        std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(kVertices) +
                           "\nproperty float x\nproperty float y\nproperty float z\nelement face 100000\n"
                           "property list uchar int vertex_indices\nend_header\n";
        for (int i = 0; i < kVertices; ++i)
            text += std::to_string(i % 317) + " " + std::to_string(i / 317) + " " + std::to_string(i % 7) + "\n";
        std::uint32_t x = 12345;
        for (int f = 0; f < 100000; ++f) {
            text += "255";
            for (int k = 0; k < 255; ++k) {
                x = x * 1103515245u + 12345u;
                text += " " + std::to_string((x >> 8) % kVertices);
            }
            text += "\n";
        }
        return "file of " + std::to_string(text.size() >> 20) + " MiB; " +
               buildSurface(QByteArray(text.data(), static_cast<int>(text.size())), "ply");
    });
    bounded("OBJ of 200 MiB of faces that repeat a corner", [] {
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        while (text.size() < (std::size_t(200) << 20))
            text += "f 1 1 2 2 1 1 2 2 1 1 2 2 1 1 2 2\n";
        text += "f 1 2 3\n";
        return buildSurface(QByteArray(text.data(), static_cast<int>(text.size())), "obj");
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what.empty() || what == "triangles")
        triangles();
    if (what.empty() || what == "photos")
        photos();
    if (what.empty() || what == "meshes")
        meshes();
    return 0;
}
