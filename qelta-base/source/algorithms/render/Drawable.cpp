/*
 * Gives the CPU access to the selection flags that a drawable keeps in a GL buffer, with vertex
 * flags taking precedence over face flags. Mapping and unmapping meet only through the
 * GL_ARRAY_BUFFER binding, so that target must not be rebound in between.
 */
#include "algorithms/render/Drawable.h"

#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

selectionView mapSelectionBuffer(std::uint32_t buffer, std::uint64_t count)
{
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    selectionView view;
    view.count = count;
    view.flags = static_cast<std::uint32_t*>(gl.MapBuffer(GL_ARRAY_BUFFER, GL_READ_WRITE));
    return view;
}

drawableWithSelection::~drawableWithSelection()
{
    // Only the selection buffers are deleted here, not the positions, normals or index buffer.
    if (vertexSelectionBuffer_)
        gl.DeleteBuffers(1, &vertexSelectionBuffer_);
    if (faceSelectionBuffer_)
        gl.DeleteBuffers(1, &faceSelectionBuffer_);
}

std::uint32_t drawableWithSelection::selectionBuffer() const
{
    return vertexSelectionBuffer() ? vertexSelectionBuffer() : faceSelectionBuffer();
}

std::uint64_t drawableWithSelection::selectionCount() const
{
    return vertexSelectionBuffer() ? vertexCount() : faceCount();
}

selectionView drawableWithSelection::mapSelection()
{
    return mapSelectionBuffer(selectionBuffer(), selectionCount());
}

void drawableWithSelection::unmapSelection()
{
    gl.UnmapBuffer(GL_ARRAY_BUFFER);
}

void drawableWithSelection::clearSelection()
{
    if (!selectionBuffer())
        return;
    gl.BindBuffer(GL_ARRAY_BUFFER, selectionBuffer());
    // With a null data pointer GL fills the whole buffer with zeros, so no mapping or upload is
    // needed.
    gl.ClearBufferData(GL_ARRAY_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace qelta::algorithms
