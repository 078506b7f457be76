/*
 * Builds the shader programs from embedded sources, records where their variables live, and binds
 * one program at a time. Three fixed tables drive this: pairs() joins a program number to rows of
 * resources(), and variables() names what to look up after linking. SetContext() drops the old
 * objects and builds again; a failed build leaves nothing behind. The GL context must be current
 * for building, binding and releasing.
 */
#include "rendering/ModelShaderProgram.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLShader>
#include <QOpenGLShaderProgram>

const std::array<ModelShaderProgram::Resource, ModelShaderProgram::kResourceCount>& ModelShaderProgram::resources()
{
    // The numbers are QOpenGLShader type bits: 1 vertex, 2 fragment, 4 geometry, 32 compute.
    // pairs() refers to rows by position, so a row inserted in the middle shifts its references.
    static const std::array<Resource, kResourceCount> table{{
        {":/shaders/calc_shader_clear_highlight_under_cursor.shader", 32},
        {":/shaders/calc_shader_find_line_mesh_intersection.shader", 32},
        {":/shaders/calc_shader_mark_triangles.shader", 32},
        {":/shaders/calc_shader_transform_vertexes.shader", 32},
        {":/shaders/calc_normalize_point_normals_array.shader", 32},
        {":/shaders/calc_normalize_point_normals_array_sel.shader", 32},
        {":/shaders/fragment_shader_flat.shader", 2},
        {":/shaders/fragment_shader_smooth.shader", 2},
        {":/shaders/fragment_shader_wireframe.shader", 2},
        {":/shaders/fragment_shader_flat_texture.shader", 2},
        {":/shaders/fragment_shader_smooth_texture.shader", 2},
        {":/shaders/fragment_shader_polyline.shader", 2},
        {":/shaders/geometry_shader_mono.shader", 4},
        {":/shaders/geometry_shader_flat.shader", 4},
        {":/shaders/geometry_shader_smooth.shader", 4},
        {":/shaders/geometry_shader_wireframe.shader", 4},
        {":/shaders/geometry_shader_texture.shader", 4},
        {":/shaders/geometry_shader_polyline.shader", 4},
        {":/shaders/vertex_shader_mono.shader", 1},
        {":/shaders/vertex_shader_flat.shader", 1},
        {":/shaders/vertex_shader_smooth.shader", 1},
        {":/shaders/vertex_shader_wireframe.shader", 1},
        {":/shaders/vertex_shader_texture.shader", 1},
        {":/shaders/vertex_shader_polyline.shader", 1},
    }};
    return table;
}

const std::array<ModelShaderProgram::Variable, ModelShaderProgram::kVariableCount>& ModelShaderProgram::variables()
{
    // The row position is the variable number callers pass to Location(): row 18 is MVP and row 28
    // is TextureArr.
    static const std::array<Variable, kVariableCount> table{{
        {"FragColor", 6, 0},         {"VertexPosition", 5, 0},      {"VertexNormal", 5, 0},
        {"VertexAttr", 0, 0},        {"VertexStartIndex", 0, 2},    {"VertexCount", 0, 2},
        {"TriangleCount", 0, 2},     {"vertexTransformMatrix", 7, 2}, {"normalTransformMatrix", 7, 2},
        {"intersectionMaxCount", 0, 2}, {"meshTriangleCount", 0, 2}, {"mouseProjection", 5, 2},
        {"screenNormal", 5, 2},      {"mousePositionStart", 5, 2},  {"mousePositionEnd", 5, 2},
        {"markRadius", 2, 2},        {"markFrontSideOnly", 0, 2},   {"NormalMatrix", 7, 2},
        {"MVP", 7, 2},               {"ShowFrontSide", 0, 2},       {"FrontColor", 5, 2},
        {"ShowBackSide", 0, 2},      {"BackColor", 5, 2},           {"UseColorSolid", 5, 2},
        {"ColorSolid", 5, 2},        {"PolylineColor", 5, 2},       {"PolylineHalfwidth", 2, 2},
        {"WireframeEdgeHalfwidth", 2, 2}, {"TextureArr", 8, 2},
    }};
    return table;
}

const std::array<std::array<int, 2>, ModelShaderProgram::kPairCount>& ModelShaderProgram::pairs()
{
    // Entries are {program, resource} and must stay sorted by program, because Build() walks them
    // once. Program 6, for example, joins resources 18, 12 and 7: the mono vertex, mono geometry
    // and smooth fragment shaders.
    static const std::array<std::array<int, 2>, kPairCount> table{{
        {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
        {6, 18}, {6, 12}, {6, 7},
        {7, 19}, {7, 13}, {7, 6},
        {8, 20}, {8, 14}, {8, 7},
        {9, 21}, {9, 15}, {9, 8},
        {10, 22}, {10, 16}, {10, 9},
        {11, 22}, {11, 16}, {11, 10},
        {12, 23}, {12, 17}, {12, 11},
    }};
    return table;
}

ModelShaderProgram::ModelShaderProgram()
{
    // -1 marks a variable the program lacks, so lookups before a build find nothing.
    for (auto& row : locations_)
        row.fill(-1);
}

ModelShaderProgram::~ModelShaderProgram()
{
    Release();
}

bool ModelShaderProgram::SetContext(QOpenGLContext* context)
{
    // Nothing was attached and nothing is asked for, which counts as success. Detaching later with
    // null releases everything, and Build() then returns false.
    if (!functions_ && !context)
        return true;
    // Must precede the switch of functions_, as the programs and shaders belong to the earlier
    // context.
    Release();
    // Null when the context cannot offer 4.3 core. The context owns the returned object, so it is
    // not deleted here.
    functions_ = context ? context->versionFunctions<QOpenGLFunctions_4_3_Core>() : nullptr;
    if (functions_ && !functions_->initializeOpenGLFunctions())
        functions_ = nullptr;
    return Build();
}

void ModelShaderProgram::Release()
{
    // Goes first because bound_ points at one of the programs deleted next.
    Unbind();
    for (auto*& p : programs_) {
        delete p;
        p = nullptr;
    }
    // addShader() does not take ownership, so deleting the programs leaves the shaders to be freed
    // here.
    for (auto*& s : shaders_) {
        delete s;
        s = nullptr;
    }
    for (auto& row : locations_)
        row.fill(-1);
}

bool ModelShaderProgram::Build()
{
    if (!functions_)
        return false;
    auto keepLog = [this](const QString& log) {
        if (!log.isEmpty())
            error_ = log.toStdString();
    };
    bool ok = true;
    // Kept outside the loop so that each program resumes where the one before stopped: program 6
    // starts at pair 6, program 7 at pair 9.
    int pair = 0;
    for (int i = 0; i < kProgramCount && ok; ++i) {
        programs_[i] = new QOpenGLShaderProgram();
        for (; pair < kPairCount && pairs()[pair][0] == i; ++pair) {
            const Resource& r = resources()[pairs()[pair][1]];
            QFile file(QString::fromLatin1(r.path));
            QByteArray text;
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
            // A missing or empty resource fails the whole build without setting a log text.
            if (text.isEmpty()) {
                ok = false;
                break;
            }
            auto* shader = new QOpenGLShader(QOpenGLShader::ShaderType(r.stage));
            // Stored before compiling, so that Release() also frees a shader that fails.
            shaders_[pair] = shader;
            if (!shader->compileSourceCode(text)) {
                keepLog(shader->log());
                ok = false;
                break;
            }
            programs_[i]->addShader(shader);
        }
        // ok is tested first because the inner break leaves just its own loop, with this program
        // incomplete.
        if (ok && !programs_[i]->link()) {
            keepLog(programs_[i]->log());
            ok = false;
        }
    }
    if (!ok) {
        Release();
        return false;
    }
    // Locations exist once a program is linked, so the lookup waits until the whole set has
    // succeeded.
    for (int j = 0; j < kProgramCount; ++j)
        for (int k = 0; k < kVariableCount; ++k) {
            const Variable& v = variables()[k];
            int location = -1;
            // Kind 0 is looked up as a vertex attribute, kind 1 stores the row number itself, and
            // other kinds are looked up as uniforms.
            if (v.kind == 0)
                location = programs_[j]->attributeLocation(v.name);
            else if (v.kind == 1)
                location = k;
            else
                location = programs_[j]->uniformLocation(v.name);
            // Rejected values leave the -1 already in the table.
            if (location >= 0 && location != 1281 && location != 1282)
                locations_[j][k] = location;
        }
    return true;
}

QOpenGLShaderProgram* ModelShaderProgram::Bind(int index)
{
    // Asking for the same index again makes no GL call. An index outside the table releases the
    // current program and returns null.
    if (index != boundIndex_) {
        if (bound_)
            bound_->release();
        bound_ = nullptr;
        boundIndex_ = index;
        if (index >= 0 && index < kProgramCount && programs_[index]) {
            bound_ = programs_[index];
            if (!bound_->bind()) {
                bound_ = nullptr;
                return nullptr;
            }
            // Programs 0 to 5 consist of a single compute shader and have no fragment output.
            if (index > 5 && functions_)
                functions_->glBindFragDataLocation(bound_->programId(), 0, "FragColor");
            // Row 28 is TextureArr, pointed at texture unit 0. The write needs the program bound,
            // so it follows bind().
            if (locations_[index][28] != -1)
                bound_->setUniformValue(locations_[index][28], 0);
        }
    }
    return bound_;
}

int ModelShaderProgram::Unbind()
{
    if (!bound_)
        return kNoProgram;
    bound_->release();
    bound_ = nullptr;
    // Saved before the reset so the caller gets the index back and can pass it to Bind() to
    // restore the program.
    const int index = boundIndex_;
    boundIndex_ = kNoProgram;
    return index;
}

int ModelShaderProgram::CurrentLocation(int variable)
{
    return Location(boundIndex_, variable);
}

int ModelShaderProgram::Location(int program, int variable)
{
    // Checks both indices before touching the table, so an out-of-range number reads as "not
    // present", like a variable the program lacks.
    if (program < 0 || program >= kProgramCount || variable < 0 || variable >= kVariableCount)
        return -1;
    return locations_[program][variable];
}
