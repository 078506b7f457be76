// The view's table of thirteen GLSL programs over the shader resources ":/shaders/" (compute
// passes of a single-model marking path and its drawing programs), with the locations of the
// table's 29 shader variables in each program. The main scene holds one but never builds it:
// the build runs only through SetContext, which answers false (with every program released and
// the GL info log kept) when a resource is missing or empty or a stage does not compile or link.
// GUI thread; the context must be current for the build and the release.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <string>
#include <vector>

class QOpenGLContext;
class QOpenGLShader;
class QOpenGLShaderProgram;
class QOpenGLFunctions_4_3_Core;

class IModelShaderProgram {
public:
    virtual ~IModelShaderProgram() = default;
    // Location of variable `variable` in the bound program, -1 when absent or nothing is bound.
    virtual int CurrentLocation(int variable) = 0;
    // -1 for program index 13 (none).
    virtual int Location(int program, int variable) = 0;
};

class ModelShaderProgram : public IModelShaderProgram {
public:
    static constexpr int kProgramCount = 13;
    static constexpr int kNoProgram = 13;
    static constexpr int kVariableCount = 29;
    static constexpr int kResourceCount = 24;
    static constexpr int kPairCount = 27;

    struct Resource {
        const char* path;
        int stage;  // QOpenGLShader stage bits: 1 vertex, 2 fragment, 4 geometry, 32 compute
    };
    struct Variable {
        const char* name;
        int type;  // index into the GLSL type-name table
        int kind;  // 0 attribute, 1 fixed, 2 uniform
    };
    static const std::array<Resource, kResourceCount>& resources();
    static const std::array<Variable, kVariableCount>& variables();
    // Program index and resource index of each of the 27 program/shader pairs, in build order.
    static const std::array<std::array<int, 2>, kPairCount>& pairs();

    ModelShaderProgram();
    ~ModelShaderProgram() override;

    bool SetContext(QOpenGLContext* context);
    void Release();
    // Binds program `index` (13 releases the bound one); null when it cannot be bound.
    QOpenGLShaderProgram* Bind(int index);
    int Unbind();
    int BoundIndex() const { return boundIndex_; }

    int CurrentLocation(int variable) override;
    int Location(int program, int variable) override;
    const std::string& ErrorText() const { return error_; }

private:
    bool Build();

    std::string error_;
    QOpenGLFunctions_4_3_Core* functions_ = nullptr;
    std::array<QOpenGLShaderProgram*, kProgramCount> programs_{};
    QOpenGLShaderProgram* bound_ = nullptr;
    int boundIndex_ = kNoProgram;
    std::array<QOpenGLShader*, kPairCount> shaders_{};
    std::array<std::array<int, kVariableCount>, kProgramCount> locations_{};
};
