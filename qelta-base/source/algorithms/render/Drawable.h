// Bases of the GPU drawables of the 3D view. A `Drawable` renders itself with the program that it
// or its caller made current. A `drawableWithSelection` also owns a selection buffer of one
// unsigned 32-bit flag per element (per vertex when its vertex buffer exists, else per face;
// 0 = not marked, non-zero = marked), through which the marking passes on the GPU hand their
// result to the surface store: the store maps the buffer with the view's context current, reads
// or writes the flags and unmaps it. Drawables own GL names and are neither copied nor moved;
// they are made, used and destroyed with their context current.
#pragma once

#include <cstdint>

namespace qelta::algorithms {

class Drawable {
public:
    Drawable() = default;
    virtual ~Drawable() = default;
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    virtual void draw() = 0;

    // The textured switch of a mesh drawable; false for the others.
    bool textured() const { return flag_; }

protected:
    bool flag_ = false;
};

// A mapped selection: the element count and the first flag (null when the map failed).
struct selectionView {
    std::uint64_t count = 0;
    std::uint32_t* flags = nullptr;
};

// Binds `buffer` to GL_ARRAY_BUFFER and maps it read-write; the binding stays until the unmap.
selectionView mapSelectionBuffer(std::uint32_t buffer, std::uint64_t count);

class drawableWithSelection : public Drawable {
public:
    ~drawableWithSelection() override;

    virtual std::uint32_t vertexSelectionBuffer() const { return vertexSelectionBuffer_; }
    virtual std::uint32_t faceSelectionBuffer() const { return faceSelectionBuffer_; }
    virtual std::uint32_t faceCount() const { return faceCount_; }
    virtual std::uint32_t vertexCount() const { return vertexCount_; }
    virtual std::uint32_t positionsBuffer() const { return positionsBuffer_; }
    virtual std::uint32_t indexBuffer() const { return indexBuffer_; }
    virtual std::uint32_t normalsBuffer() const { return normalsBuffer_; }

    // The selection buffer in use (vertex flags when present, else face flags) and its count.
    std::uint32_t selectionBuffer() const;
    std::uint64_t selectionCount() const;
    // Maps the selection buffer (left bound to GL_ARRAY_BUFFER); the caller tests the pointer,
    // keeps the binding and unmaps before any GPU pass uses the buffer again.
    selectionView mapSelection();
    void unmapSelection();
    // All flags to 0; GL_ARRAY_BUFFER is bound to 0 afterwards.
    void clearSelection();

protected:
    std::uint32_t vertexSelectionBuffer_ = 0;
    std::uint32_t faceSelectionBuffer_ = 0;
    std::uint32_t vertexCount_ = 0;
    std::uint32_t faceCount_ = 0;
    std::uint32_t positionsBuffer_ = 0;
    std::uint32_t normalsBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
};

} // namespace qelta::algorithms
