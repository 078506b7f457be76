/*
 * Builds a GL program from shader texts, sets its uniforms, and converts shader text to and from a
 * chained XOR form. The calls have an order: `addShader` for each stage, where the first call
 * creates the program, then `link`, then `use` or `validate`. Failures throw std::runtime_error,
 * with GL's log for compiling, linking and validating, and names already created stay in the
 * fields until `release` deletes them. The uniform setters share a cache of locations and write to
 * whichever program is current, so `use` must come before them.
 */
#include "algorithms/render/ShaderProgram.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// The value that stands before the first stored byte of a scrambled text.
constexpr std::uint8_t kScrambleSeed = 0x5A;

std::string shaderLog(GLuint shader)
{
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return std::string();
    // GL's reported length already counts the terminating zero; the additional byte keeps the
    // buffer terminated regardless, as the string below is read up to the first zero.
    std::vector<char> log(static_cast<std::size_t>(length) + 1, '\0');
    gl.GetShaderInfoLog(shader, length, nullptr, log.data());
    return std::string(log.data());
}

std::string programLog(GLuint program)
{
    GLint length = 0;
    gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return std::string();
    std::vector<char> log(static_cast<std::size_t>(length) + 1, '\0');
    gl.GetProgramInfoLog(program, length, nullptr, log.data());
    return std::string(log.data());
}

} // namespace

ShaderProgram::~ShaderProgram()
{
    release();
}

// Delegates to the move assignment, whose `release` reads the fields first, so the class has to
// initialise them to zero.
ShaderProgram::ShaderProgram(ShaderProgram&& other) noexcept
{
    *this = std::move(other);
}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& other) noexcept
{
    if (this != &other) {
        release();
        // Exchanging with 0 leaves the source owning nothing, so each name is deleted by one
        // object only.
        vertexShader_ = std::exchange(other.vertexShader_, 0);
        fragmentShader_ = std::exchange(other.fragmentShader_, 0);
        geometryShader_ = std::exchange(other.geometryShader_, 0);
        computeShader_ = std::exchange(other.computeShader_, 0);
        program_ = std::exchange(other.program_, 0);
        linked_ = std::exchange(other.linked_, false);
        locations_ = std::move(other.locations_);
        other.locations_.clear();
    }
    return *this;
}

void ShaderProgram::release()
{
    // Deleting the program detaches its shaders. GL merely flags a shader that is still attached,
    // so the deletes below can then take effect.
    if (program_)
        gl.DeleteProgram(program_);
    for (std::uint32_t* shader : {&vertexShader_, &fragmentShader_, &geometryShader_, &computeShader_})
        if (*shader) {
            gl.DeleteShader(*shader);
            *shader = 0;
        }
    // Clearing the fields makes a second `release` harmless, and the cached locations go because
    // they belong to the deleted program.
    program_ = 0;
    linked_ = false;
    locations_.clear();
}

void ShaderProgram::addShader(const std::string& text, std::uint32_t stage)
{
    // `slot` points at the field for the stage. An unknown stage throws before any GL object is
    // created.
    std::uint32_t* slot = nullptr;
    switch (stage) {
    case GL_VERTEX_SHADER: slot = &vertexShader_; break;
    case GL_FRAGMENT_SHADER: slot = &fragmentShader_; break;
    case GL_GEOMETRY_SHADER: slot = &geometryShader_; break;
    case GL_COMPUTE_SHADER: slot = &computeShader_; break;
    default: throw std::runtime_error("error compiling shader: unknown shader stage");
    }
    if (!program_) {
        program_ = gl.CreateProgram();
        if (!program_)
            throw std::runtime_error("unable to create shader program");
    }
    // A stage added twice replaces the earlier one, whose name would otherwise be lost.
    if (*slot) {
        gl.DeleteShader(*slot);
        *slot = 0;
    }
    *slot = gl.CreateShader(stage);
    const char* source = text.c_str();
    // The null length array tells GL that the text ends at its first zero byte.
    gl.ShaderSource(*slot, 1, &source, nullptr);
    gl.CompileShader(*slot);
    GLint compiled = GL_FALSE;
    gl.GetShaderiv(*slot, GL_COMPILE_STATUS, &compiled);
    // The failed shader stays in its slot, so its log can be read here and `release` deletes it
    // later.
    if (compiled != GL_TRUE)
        throw std::runtime_error("error compiling shader: " + shaderLog(*slot));
    gl.AttachShader(program_, *slot);
}

void ShaderProgram::link()
{
    if (linked_)
        return;
    if (!program_)
        throw std::runtime_error("shader program is not created");
    gl.LinkProgram(program_);
    GLint status = GL_FALSE;
    gl.GetProgramiv(program_, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
        throw std::runtime_error("error linking shader program: " + programLog(program_));
    linked_ = true;
}

void ShaderProgram::validate()
{
    if (!linked_)
        throw std::runtime_error("program is not linked");
    // GL validates against the state current at this moment, so the call is meaningful only once
    // textures and other bindings are set up as for the draw.
    gl.ValidateProgram(program_);
    GLint status = GL_FALSE;
    gl.GetProgramiv(program_, GL_VALIDATE_STATUS, &status);
    if (status != GL_TRUE)
        throw std::runtime_error("program failed to validate: " + programLog(program_));
}

void ShaderProgram::use()
{
    if (!program_ || !linked_)
        throw std::runtime_error("shader program is not properly configured");
    gl.UseProgram(program_);
}

std::int32_t ShaderProgram::uniformLocation(const std::string& name)
{
    auto it = locations_.find(name);
    if (it != locations_.end())
        return it->second;
    // The result is cached even when it is -1, so an absent name costs one lookup. Ask only after
    // `link`: a -1 stored earlier would stay until `release`.
    const GLint location = program_ ? gl.GetUniformLocation(program_, name.c_str()) : -1;
    locations_.emplace(name, location);
    return location;
}

void ShaderProgram::setUniform(const std::string& name, std::uint32_t value)
{
    const GLint l = uniformLocation(name);
    // A uniform that the linker dropped as unused has location -1 and is skipped silently; the
    // other setters do the same.
    if (l != -1)
        gl.Uniform1ui(l, value);
}

void ShaderProgram::setUniform(const std::string& name, std::int32_t value)
{
    const GLint l = uniformLocation(name);
    if (l != -1)
        gl.Uniform1i(l, value);
}

void ShaderProgram::setUniform(const std::string& name, bool value)
{
    const GLint l = uniformLocation(name);
    // GL has no setter for bool uniforms, so the value goes in as the integer 1 or 0.
    if (l != -1)
        gl.Uniform1i(l, value ? 1 : 0);
}

void ShaderProgram::setUniform(const std::string& name, float value)
{
    const GLint l = uniformLocation(name);
    if (l != -1)
        gl.Uniform1f(l, value);
}

void ShaderProgram::setUniform(const std::string& name, float x, float y)
{
    const GLint l = uniformLocation(name);
    if (l != -1)
        gl.Uniform2f(l, x, y);
}

void ShaderProgram::setUniform(const std::string& name, float x, float y, float z)
{
    const GLint l = uniformLocation(name);
    if (l != -1)
        gl.Uniform3f(l, x, y, z);
}

void ShaderProgram::setUniform(const std::string& name, float x, float y, float z, float w)
{
    const GLint l = uniformLocation(name);
    if (l != -1)
        gl.Uniform4f(l, x, y, z, w);
}

void ShaderProgram::setUniformMatrix4(const std::string& name, const float* columns)
{
    const GLint l = uniformLocation(name);
    // `columns` must point to 16 floats in column order. GL_FALSE means GL does not transpose, so
    // a row-major matrix has to be transposed by the caller.
    if (l != -1)
        gl.UniformMatrix4fv(l, 1, GL_FALSE, columns);
}

std::string decodeShaderText(const std::uint8_t* stored, std::size_t length)
{
    std::string text(length, '\0');
    std::uint8_t previous = kScrambleSeed;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte is XORed with the stored byte before it, the first with the seed: 0x1B, 0x59
        // become 0x1B ^ 0x5A = 0x41 and 0x59 ^ 0x1B = 0x42, the text "AB".
        text[i] = static_cast<char>(stored[i] ^ previous);
        previous = stored[i];
    }
    return text;
}

std::string encodeShaderText(const std::string& text)
{
    std::string stored(text.size(), '\0');
    std::uint8_t previous = kScrambleSeed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `previous` takes the output byte, not the text byte, because that is the one
        // `decodeShaderText` has at hand. "AB" is stored as 0x1B, 0x59, at the same length as the
        // text.
        previous = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ previous);
        stored[i] = static_cast<char>(previous);
    }
    return stored;
}

} // namespace qelta::algorithms
