// One GLSL program of the render library: shader stages are compiled and attached one by one,
// then the program is linked, validated, made current and fed uniforms by name, with the
// locations cached per program (a name the program lacks is cached as -1 and its sets are
// skipped). Every failure throws std::runtime_error with a fixed text, followed by the GL info
// log where there is one. Made, used and destroyed on the thread whose context is current;
// move-only, so its GL names are deleted once.
//
// decodeShaderText restores a program text stored scrambled by a chained XOR; encodeShaderText
// is its inverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qelta::algorithms {

class ShaderProgram {
public:
    ShaderProgram() = default;
    ~ShaderProgram();
    ShaderProgram(ShaderProgram&& other) noexcept;
    ShaderProgram& operator=(ShaderProgram&& other) noexcept;
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // stage: GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER or GL_COMPUTE_SHADER.
    void addShader(const std::string& text, std::uint32_t stage);
    void link();
    void validate();
    void use();
    std::int32_t uniformLocation(const std::string& name);
    bool hasUniform(const std::string& name) { return uniformLocation(name) != -1; }

    // Set in the current program; `use` first.
    void setUniform(const std::string& name, std::uint32_t value);
    void setUniform(const std::string& name, std::int32_t value);
    void setUniform(const std::string& name, bool value);
    void setUniform(const std::string& name, float value);
    void setUniform(const std::string& name, float x, float y);
    void setUniform(const std::string& name, float x, float y, float z);
    void setUniform(const std::string& name, float x, float y, float z, float w);
    // 16 floats, column by column.
    void setUniformMatrix4(const std::string& name, const float* columns);

    std::uint32_t programId() const { return program_; }
    bool isLinked() const { return linked_; }

private:
    void release();

    std::uint32_t vertexShader_ = 0;
    std::uint32_t fragmentShader_ = 0;
    std::uint32_t geometryShader_ = 0;
    std::uint32_t computeShader_ = 0;
    std::uint32_t program_ = 0;
    bool linked_ = false;
    std::map<std::string, std::int32_t> locations_;
};

// Text byte i = stored byte i XOR stored byte i - 1 (a fixed value before the first).
std::string decodeShaderText(const std::uint8_t* stored, std::size_t length);
std::string encodeShaderText(const std::string& text);

} // namespace qelta::algorithms
