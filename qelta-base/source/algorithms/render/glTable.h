// The process-wide table of OpenGL 4.3 core entry points the render library calls, filled by
// loadGLFunctions (glFunctions.h). Calls read `gl.BindBuffer(...)`. Only the library's own sources
// include this header: it brings the core-profile declarations, which must not meet a toolkit's
// OpenGL headers in one source file.
#pragma once

#include <GL/glcorearb.h>

namespace qelta::algorithms {

// The single list from which both the table's members and their loading are generated. Each entry
// gives a pointer type from the OpenGL header and the function name without its "gl" prefix. The
// user passes a macro as X, which is applied to every pair: the struct below turns
// X(PFNGLBINDBUFFERPROC, BindBuffer) into a member, and loadGLFunctions turns it into a lookup of
// "glBindBuffer". To call another function, add one line here and nothing elsewhere. Every line
// but the last must end in a backslash, and a // comment inside the list would swallow the entries
// after it.
#define QELTA_GL_ENTRY_POINTS(X)                                         \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                             \
    X(PFNGLATTACHSHADERPROC, AttachShader)                               \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                   \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                           \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                         \
    X(PFNGLBINDIMAGETEXTUREPROC, BindImageTexture)                       \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                       \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                 \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                         \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                     \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                         \
    X(PFNGLBUFFERDATAPROC, BufferData)                                   \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                             \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)           \
    X(PFNGLCLEARPROC, Clear)                                             \
    X(PFNGLCLEARBUFFERDATAPROC, ClearBufferData)                         \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                   \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                             \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                             \
    X(PFNGLCREATESHADERPROC, CreateShader)                               \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                             \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                   \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                             \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                 \
    X(PFNGLDELETESHADERPROC, DeleteShader)                               \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                           \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                   \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                     \
    X(PFNGLDISABLEPROC, Disable)                                         \
    X(PFNGLDISPATCHCOMPUTEPROC, DispatchCompute)                         \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                   \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                                 \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)                               \
    X(PFNGLENABLEPROC, Enable)                                           \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)               \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                         \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                       \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                 \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                         \
    X(PFNGLGETERRORPROC, GetError)                                       \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                     \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                               \
    X(PFNGLGETPROGRAMSTAGEIVPROC, GetProgramStageiv)                     \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                       \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                 \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                   \
    X(PFNGLGETSUBROUTINEINDEXPROC, GetSubroutineIndex)                   \
    X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                 \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                   \
    X(PFNGLISENABLEDPROC, IsEnabled)                                     \
    X(PFNGLLINEWIDTHPROC, LineWidth)                                     \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                 \
    X(PFNGLMAPBUFFERPROC, MapBuffer)                                     \
    X(PFNGLMEMORYBARRIERPROC, MemoryBarrier)                             \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                 \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                   \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                 \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                               \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                             \
    X(PFNGLTEXSTORAGE2DPROC, TexStorage2D)                               \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                             \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                     \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                     \
    X(PFNGLUNIFORM1UIPROC, Uniform1ui)                                   \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                     \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                     \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                     \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                       \
    X(PFNGLUNIFORMSUBROUTINESUIVPROC, UniformSubroutinesuiv)             \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                 \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                   \
    X(PFNGLVALIDATEPROGRAMPROC, ValidateProgram)                         \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                 \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer)               \
    X(PFNGLVIEWPORTPROC, Viewport)

// Holds one typed pointer per listed function, so arguments are checked by the compiler as in a
// direct call. The flag at the end is set only after all lookups have run; it says that loading
// finished, not that each pointer was found. Code using a function that a context may lack has to
// test its pointer first, as reportGLErrors does with GetError. The pointers are plain data with
// no lock of their own: a thread should have returned from loadGLFunctions before it calls through
// them.
struct GLFunctionTable {
// Pastes each pair into a member declaration, so BindBuffer becomes "PFNGLBINDBUFFERPROC
// BindBuffer = nullptr;". The null start value is what lets a check tell a missing function from a
// loaded one. The semicolon belongs to this macro because the list itself has no separators
// between entries.
#define QELTA_GL_DECLARE_ENTRY(type, name) type name = nullptr;
    // The helper macro must be defined before this line and is removed right after it, so its name
    // does not leak into the sources that include this header.
    QELTA_GL_ENTRY_POINTS(QELTA_GL_DECLARE_ENTRY)
#undef QELTA_GL_DECLARE_ENTRY
    bool loaded = false;
};

// Only a declaration; the one definition is in glFunctions.cpp, so all sources share the same
// pointers. Dropping extern would define a separate object in each including source and break the
// link.
extern GLFunctionTable gl;

} // namespace qelta::algorithms
