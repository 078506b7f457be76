// Small value types shared by the geometry records: float points, triangle index triples,
// row-major matrices of doubles and read-only spans over contiguous lists. Nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <OpenMesh/Core/Geometry/VectorT.hh>

namespace qelta::types {

using point3f = OpenMesh::Vec3f;
using point2f = OpenMesh::Vec2f;

// Three vertex indices of one face; lists of them are contiguous unsigned 32-bit triples.
using triangle = std::array<std::uint32_t, 3>;
static_assert(sizeof(triangle) == 3 * sizeof(std::uint32_t), "triangles must pack as triples");
static_assert(sizeof(point3f) == 3 * sizeof(float), "points must pack as float triples");

// 4x4 placement, row-major, applied to column vectors (translation in elements 3, 7, 11).
using matrix4d = std::array<double, 16>;
// 3x4 camera matrix, row-major.
using matrix34d = std::array<double, 12>;

inline matrix4d identity4d()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Read-only view of a list: the pointer is null exactly when the count is 0.
template <class T>
struct span {
    std::int64_t count = 0;
    const T* data = nullptr;

    span() = default;
    span(std::int64_t n, const T* p) : count(p ? n : 0), data(n > 0 ? p : nullptr) {}
    explicit span(const std::vector<T>& v) : span(static_cast<std::int64_t>(v.size()), v.data()) {}

    bool empty() const { return count == 0; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
    const T& operator[](std::int64_t i) const { return data[i]; }
};

} // namespace qelta::types
