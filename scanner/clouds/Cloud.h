// Point clouds behind one small interface: an ordered list of points, each with a normal, read
// through views, with one opaque owner pointer, that saves itself as one file into any output
// directory. Clouds are built complete and then only read, except for the owner pointer, so
// concurrent readers need no lock. Saving raises the errors listed by each class.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "types/Document.h"
#include "types/geometry.h"

namespace scanner {

using CloudPoint = qelta::types::point3f;
using CloudPoints = qelta::types::span<CloudPoint>;
// Three indices into the cloud's points; lists of them are contiguous signed 32-bit triples.
using CloudTriangle = std::array<std::int32_t, 3>;
using CloudTriangles = qelta::types::span<CloudTriangle>;

class Cloud : public document::Binary {
public:
    // Both views hold one element per point and stay valid while the cloud lives unchanged.
    virtual CloudPoints getPoints() const = 0;
    virtual CloudPoints getNormals() const = 0;
    // The cloud never reads through the pointer and never frees it.
    virtual void setUserData(void* data) = 0;
    virtual void* getUserData() const = 0;
};

class TriangulatedCloud : public Cloud {
public:
    virtual bool isTriangulated() const = 0;
    virtual CloudTriangles getTriangles() const = 0;
};

// A cloud without points: it keeps no owner pointer and saving writes nothing, whatever the name.
class EmptyCloud : public Cloud {
public:
    void save(OutputDir&, const boost::filesystem::path&) const override {}
    CloudPoints getPoints() const override { return {}; }
    CloudPoints getNormals() const override { return {}; }
    void setUserData(void*) override {}
    void* getUserData() const override { return nullptr; }
};

// The one empty cloud of the process, made on first use.
std::shared_ptr<EmptyCloud> sharedEmptyCloud();

} // namespace scanner
