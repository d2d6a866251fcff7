// ren in contexts of either kind: its own or the program's, compatibility 3.0 or core
// 3.3; the program's GL state as it was after every call; contexts it must refuse;
// a resize in its own context.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 500;
constexpr int win_h = 500;
const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct profile {
    const char *name;
    int major, minor, mask;
};
constexpr profile compat_30 = {"compatibility 3.0", 3, 0, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY};
constexpr profile core_33 = {"core 3.3", 3, 3, SDL_GL_CONTEXT_PROFILE_CORE};

void ask_for(const profile &p)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, p.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, p.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, p.mask);
}

ren_options options(bool current)
{
    return {mono.c_str(), 20, nullptr, nullptr, nullptr, nullptr, current ? 1 : 0};
}

struct contexts : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    SDL_GLContext own = nullptr; // the program's, when a case makes one
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren contexts", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
    }
    // A context of the program's own, current, with GLEW's entry points.
    void make_programs_context(const profile &p)
    {
        ask_for(p);
        own = SDL_GL_CreateContext(win);
        ASSERT_NE(own, nullptr) << SDL_GetError();
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        ren_free();
        if (own != nullptr)
            SDL_GL_DeleteContext(own);
        SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

void clear_grey()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<unsigned char> demo_text_drawn()
{
    EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 100, 100, 12), 0) << ren_strerror();
    return support::read_back(win_w, win_h).px;
}

// What the program's state is, read item by item with glGet.
std::vector<int> programs_state()
{
    std::vector<int> v;
    auto get = [&](GLenum what, int n = 1) {
        GLint values[4] = {};
        glGetIntegerv(what, values);
        v.insert(v.end(), values, values + n);
    };
    get(GL_CURRENT_PROGRAM);
    get(GL_VERTEX_ARRAY_BINDING);
    get(GL_ARRAY_BUFFER_BINDING);
    get(GL_ACTIVE_TEXTURE);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    get(GL_TEXTURE_BINDING_2D);
    glActiveTexture(static_cast<GLenum>(active));
    for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_CULL_FACE})
        v.push_back(glIsEnabled(cap));
    get(GL_BLEND_SRC_RGB);
    get(GL_BLEND_DST_RGB);
    get(GL_BLEND_SRC_ALPHA);
    get(GL_BLEND_DST_ALPHA);
    get(GL_SCISSOR_BOX, 4);
    get(GL_VIEWPORT, 4);
    get(GL_PIXEL_UNPACK_BUFFER_BINDING);
    get(GL_UNPACK_ALIGNMENT);
    get(GL_UNPACK_ROW_LENGTH);
    get(GL_UNPACK_SKIP_ROWS);
    get(GL_UNPACK_SKIP_PIXELS);
    return v;
}

} // namespace

TEST_F(contexts, text_draws_the_same_pixels_in_either_profile_and_either_mode)
{
    const ren_options own_options = options(false);
    const ren_options current_options = options(true);
    // Today's demo path: ren's own context as SDL makes it by default.
    ASSERT_EQ(ren_init_with(win, &own_options), 0) << ren_strerror();
    const std::vector<unsigned char> want = demo_text_drawn();
    ren_free();
    for (const profile &p : {compat_30, core_33}) {
        ask_for(p);
        ASSERT_EQ(ren_init_with(win, &own_options), 0) << p.name << ren_strerror();
        EXPECT_EQ(demo_text_drawn(), want) << "own context, " << p.name;
        ren_free();

        make_programs_context(p);
        clear_grey();
        ASSERT_EQ(ren_init_with(nullptr, &current_options), 0) << p.name << ren_strerror();
        EXPECT_EQ(demo_text_drawn(), want) << "program's context, " << p.name;
        ren_free();
        SDL_GL_DeleteContext(own);
        own = nullptr;
    }
}

TEST_F(contexts, the_programs_state_and_objects_are_as_they_were_after_every_call)
{
    make_programs_context(core_33);
    // State of the program's own, none of it ren's defaults.
    const char *vs_text = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char *fs_text = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &vs_text, nullptr);
    glShaderSource(fs, 1, &fs_text, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    GLuint vao = 0, buffer = 0, texture = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buffer);
    glGenTextures(1, &texture);
    glUseProgram(prog);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const float data[4] = {1, 2, 3, 4};
    glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {10, 20, 30, 40};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glActiveTexture(GL_TEXTURE3);
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_ALPHA, GL_SRC_COLOR);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 50, 60);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glViewport(10, 20, 400, 300);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    // A pixel buffer and skips of the program's: ren's uploads read its own memory.
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 100000);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
    GLuint pixels = 0;
    glGenBuffers(1, &pixels);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixels);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto objects_named = [] {
        int n = 0;
        for (GLuint name = 1; name < 200; ++name)
            n += glIsProgram(name) + glIsBuffer(name) + glIsVertexArray(name) + glIsTexture(name);
        return n;
    };
    const int objects_before = objects_named();
    const std::vector<int> before = programs_state();

    const ren_options o = options(true);
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    EXPECT_EQ(programs_state(), before) << "after init";
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);
    // New glyphs, so the draw uploads too.
    ASSERT_EQ(ren_render_text("ciao \xc3\xa9\xc3\xa8", 0, 0, 100, 100, 0), 0);
    EXPECT_EQ(programs_state(), before) << "after a draw";
    ren_font *f = ren_font_open(mono.c_str(), 30);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(programs_state(), before) << "after a font open";
    ASSERT_EQ(ren_font_draw(f, "big", 0, 0, nullptr), 0);
    ren_font_close(f);
    EXPECT_EQ(programs_state(), before) << "after a font's draw and close";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "an upload went wrong";
    ren_free();
    EXPECT_EQ(programs_state(), before) << "after ren_free";
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);
    EXPECT_EQ(objects_named(), objects_before) << "ren's objects are deleted with it";

    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsBuffer(buffer));
    EXPECT_TRUE(glIsProgram(prog));
    float back[4] = {};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    EXPECT_EQ(back[3], 4.0f);
    unsigned char texel_back[4] = {};
    glActiveTexture(GL_TEXTURE0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel_back);
    EXPECT_EQ(texel_back[2], 30);
}

TEST_F(contexts, no_current_context_is_refused_and_nothing_is_made)
{
    ASSERT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    const ren_options o = options(true);
    EXPECT_EQ(ren_init_with(win, &o), -1);
    EXPECT_EQ(ren_error(), REN_CONTEXT);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_EQ(ren_default_font(), nullptr);
}

TEST_F(contexts, an_opengl_2_1_context_is_refused)
{
    // Mesa gives 2.1 contexts only when the process starts with the override, which
    // the test list sets for a run of this case of its own.
    const char *override = getenv("MESA_GL_VERSION_OVERRIDE");
    if (override == nullptr || std::string(override) != "2.1")
        GTEST_SKIP() << "runs with MESA_GL_VERSION_OVERRIDE=2.1";
    ask_for({"2.1", 2, 1, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY});
    own = SDL_GL_CreateContext(win);
    ASSERT_NE(own, nullptr) << SDL_GetError();
    const ren_options o = options(true);
    EXPECT_EQ(ren_init_with(win, &o), -1);
    EXPECT_EQ(ren_error(), REN_CONTEXT);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);
    EXPECT_EQ(ren_default_font(), nullptr);
}

TEST_F(contexts, own_context_text_samples_its_atlas_and_stays_put_through_a_resize)
{
    const ren_options o = options(false);
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    const std::vector<unsigned char> want = demo_text_drawn();
    const char pixels[16] = {};
    GLuint t = ren_texturer_2d(pixels, 4, 4, GL_NEAREST, GL_NEAREST); // left bound
    ASSERT_NE(t, 0u);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(demo_text_drawn(), want) << "with another texture bound";
    glDeleteTextures(1, &t);

    // The text's rows from the window's top: the same after the window shrinks.
    auto top_rows = [](const std::vector<unsigned char> &px, int w, int h, int rows) {
        std::vector<unsigned char> out;
        for (int y = 0; y < rows; ++y) {
            const size_t row = static_cast<size_t>(y) * w * 3;
            out.insert(out.end(), px.begin() + row, px.begin() + row + 100 * 3);
        }
        (void)h;
        return out;
    };
    SDL_SetWindowSize(win, 320, 240);
    for (int i = 0; i < 50; ++i) {
        int w = 0, h = 0;
        SDL_PumpEvents();
        SDL_GL_GetDrawableSize(win, &w, &h);
        if (w == 320 && h == 240)
            break;
        SDL_Delay(20);
    }
    glScissor(0, 0, 320, 240);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_render_text("ciao mamma", 0, 0, 100, 100, 12), 0);
    const std::vector<unsigned char> after = support::read_back(320, 240).px;
    EXPECT_EQ(top_rows(after, 320, 240, 30), top_rows(want, win_w, win_h, 30));
}
