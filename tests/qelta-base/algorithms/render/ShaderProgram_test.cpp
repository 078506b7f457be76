// GLSL programs of the render library: the failure texts with the compiler's and linker's logs,
// the order of the build steps, the uniform cache, and the scrambled-text codec.
#include <gtest/gtest.h>

#include <string>

#include "algorithms/render/ShaderProgram.h"
#include "algorithms/render/glTable.h"
#include "offscreenGL.h"

using qelta::algorithms::ShaderProgram;
using qelta::algorithms::gl;

namespace {

const char* const kVertex = R"(#version 430 core
layout(location = 0) in vec3 position;
uniform mat4 MVP;
void main() { gl_Position = MVP * vec4(position, 1.0); }
)";
// Declares a uniform that main() does not read, which lets the GLSL compiler drop it; the location
// test depends on this.
const char* const kFragment = R"(#version 430 core
uniform vec4 colour;
uniform float unused;
layout(location = 0) out vec4 FragColor;
void main() { FragColor = colour; }
)";

// Turns the outcome of a step into text that can be compared. Only std::runtime_error is caught,
// so an exception of another kind escapes and fails the test; a step that does not throw gives "no
// exception", which matches none of the expected texts.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

// A text shorter than the prefix compares as unequal and does not throw, because position 0 is
// valid even in an empty string.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The context is made anew for each test. A failed assertion in SetUp keeps the test body from
// running, so no GL call is made without a context.
struct ShaderProgramTest : ::testing::Test {
    OffscreenGL context;
    void SetUp() override { ASSERT_TRUE(context.valid()); }
};

TEST_F(ShaderProgramTest, BuildStepsFailWithTheirTextsAndLogs)
{
    {
        ShaderProgram p;
        const std::string e = failure([&] { p.addShader("#version 430 core\nvoid main() { nonsense; }\n", GL_VERTEX_SHADER); });
        EXPECT_TRUE(startsWith(e, "error compiling shader: ")) << e;
        EXPECT_GT(e.size(), std::string("error compiling shader: ").size()) << "the compiler's log follows";
    }
    {
        // Each stage compiles, but the fragment stage reads an input the vertex stage never writes.
        ShaderProgram p;
        p.addShader("#version 430 core\nvoid main() { gl_Position = vec4(0.0); }\n", GL_VERTEX_SHADER);
        p.addShader("#version 430 core\nin vec4 missing;\nout vec4 c;\nvoid main() { c = missing; }\n",
                    GL_FRAGMENT_SHADER);
        const std::string e = failure([&] { p.link(); });
        EXPECT_TRUE(startsWith(e, "error linking shader program: ")) << e;
    }
    // A program without shaders: each step must name its own unmet condition instead of passing
    // the call on to OpenGL.
    ShaderProgram empty;
    EXPECT_EQ(failure([&] { empty.use(); }), "shader program is not properly configured");
    EXPECT_EQ(failure([&] { empty.validate(); }), "program is not linked");
    EXPECT_EQ(failure([&] { empty.link(); }), "shader program is not created");
}

TEST_F(ShaderProgramTest, LinkedProgramCachesLocationsAndSkipsMissingUniforms)
{
    ShaderProgram p;
    p.addShader(kVertex, GL_VERTEX_SHADER);
    p.addShader(kFragment, GL_FRAGMENT_SHADER);
    p.link();
    EXPECT_NO_THROW(p.link()) << "a second link does nothing";
    p.validate();
    p.use();
    EXPECT_GE(p.uniformLocation("colour"), 0);
    EXPECT_EQ(p.uniformLocation("unused"), -1) << "removed by the compiler";
    EXPECT_EQ(p.uniformLocation("noSuchName"), -1);
    // GetError returns one recorded flag per call, hence the loop. Older errors must be gone
    // before the frames, or the check after them would blame setUniform.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    // The repeats cover the first use of a name and its later uses. A name without a location must
    // be skipped quietly each time.
    for (int frame = 0; frame < 3; ++frame) {
        p.setUniform("unused", 1.f);
        p.setUniform("noSuchName", 1.f, 2.f, 3.f);
        p.setUniform("colour", 0.f, 1.f, 0.f, 1.f);
    }
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Moving a program hands its names over: only the new owner deletes them.
    ShaderProgram moved(std::move(p));
    // The source is read after the move on purpose: with id 0 it no longer refers to a program,
    // and OpenGL ignores the deletion of program 0.
    EXPECT_EQ(p.programId(), 0u);
    EXPECT_TRUE(moved.isLinked());
    EXPECT_NO_THROW(moved.use());
}

TEST(ShaderTextCodec, DecodingTheEncodedTextGivesItBack)
{
    // Holds each byte value once, the zero byte included, so the codec must work by length and
    // cannot stop at a terminator.
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    for (const std::string& text : {std::string(), std::string(kVertex), allBytes}) {
        const std::string stored = qelta::algorithms::encodeShaderText(text);
        ASSERT_EQ(stored.size(), text.size());
        EXPECT_EQ(qelta::algorithms::decodeShaderText(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()),
                  text);
    }
    EXPECT_NE(qelta::algorithms::encodeShaderText(kVertex), std::string(kVertex)) << "stored texts are scrambled";
    EXPECT_EQ(qelta::algorithms::decodeShaderText(nullptr, 0), "");
}

} // namespace
