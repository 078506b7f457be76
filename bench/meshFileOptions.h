// What the benchmarks that also run on a mesh file share: the value of a `--name=` option, the
// file read as the program reads it, and the same surface with its vertices and faces in another
// order (a fixed shuffle for each seed), to see how much of a result's figures the order of the
// elements alone decides. Header-only.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "types/plyMeshFile.h"
#include "types/triMesh.h"

namespace bench {

// The value of `--name=` among the arguments; empty when it is not there.
inline std::string option(int argc, char** argv, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return argv[i] + length + 1;
    return {};
}

inline std::shared_ptr<qelta::types::triMesh> shuffled(const qelta::types::triMesh& input, unsigned seed)
{
    using Kernel = qelta::types::triMeshKernel;
    const Kernel& k = input.kernel();
    std::mt19937_64 random(seed);
    std::vector<int> vertexOrder(k.n_vertices()), faceOrder(k.n_faces());
    std::iota(vertexOrder.begin(), vertexOrder.end(), 0);
    std::iota(faceOrder.begin(), faceOrder.end(), 0);
    std::shuffle(vertexOrder.begin(), vertexOrder.end(), random);
    std::shuffle(faceOrder.begin(), faceOrder.end(), random);
    auto out = std::make_shared<qelta::types::triMesh>();
    Kernel& o = out->kernel();
    std::vector<Kernel::VertexHandle> moved(k.n_vertices());
    for (int v : vertexOrder)
        moved[static_cast<std::size_t>(v)] = o.add_vertex(k.point(Kernel::VertexHandle(v)));
    for (int f : faceOrder) {
        std::vector<Kernel::VertexHandle> corners;
        for (auto v : k.fv_range(Kernel::FaceHandle(f)))
            corners.push_back(moved[static_cast<std::size_t>(v.idx())]);
        o.add_face(corners);
    }
    return out;
}

// The mesh in `file` (PLY), shuffled by `shuffle` when it is not empty; null, with the reason
// printed, when the file holds no mesh the program reads.
inline std::shared_ptr<qelta::types::triMesh> readMeshFile(const std::string& file, const std::string& shuffle)
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    std::ifstream in(file, std::ios::binary);
    if (!in || !qelta::types::readPly(in, *mesh) || mesh->kernel().n_faces() == 0) {
        std::fprintf(stderr, "%s is not a mesh the program reads\n", file.c_str());
        return nullptr;
    }
    if (!shuffle.empty())
        mesh = shuffled(*mesh, static_cast<unsigned>(std::atoi(shuffle.c_str())));
    return mesh;
}

} // namespace bench
