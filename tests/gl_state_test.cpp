// The program's OpenGL state and objects around ren's calls. In the program's own
// context, compatibility 3.0 and core 3.3: each item of state that could change
// ren's text set to such a value before init, a font's open, draws that upload new
// glyphs, the font's close and ren_free, the text drawn as with GL's defaults and the
// state found as it was after every call; ren_free deleting ren's objects and no
// other. Contexts ren must keep out of: another of the program's current, the one it
// started in destroyed and another made (under a new pointer value or the old one),
// none current. In ren's own context: made current for each call while another of
// the program's, or none, is, and that one current again after.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl_contexts.h"
#include "ren_inspect.h"
#include "support.h"

namespace {

// SDL may give a context made anew the pointer value of one destroyed before it, as
// a heap allocator is free to. Told a pair, SDL_GL_GetCurrentContext below reports
// the real one current as the shown one, so a case meets that without waiting for
// the allocator to do it.
struct pointer_disguise {
    SDL_GLContext real;
    SDL_GLContext shown;
};
pointer_disguise disguise{};

} // namespace

// The process's SDL_GL_GetCurrentContext, for ren and the tests alike: SDL's own but
// for the disguise.
extern "C" SDL_GLContext SDL_GL_GetCurrentContext(void)
{
    using getter = SDL_GLContext (*)();
    static const auto sdls = reinterpret_cast<getter>(dlsym(RTLD_NEXT, "SDL_GL_GetCurrentContext"));
    SDL_GLContext current = sdls();
    return current != nullptr && current == disguise.real ? disguise.shown : current;
}

namespace {

constexpr int win_w = 300;
constexpr int win_h = 100;

// Everything of the program's state that ren's calls change or read, as glGet
// reads it: the bindings, capabilities and values ren saves and puts back, and some
// it leaves alone (the depth and stencil functions, the logic op, the viewport).
std::vector<double> state_of(const gl_profile &p)
{
    std::vector<double> v;
    auto ints = [&](GLenum what, int n) {
        GLint values[4] = {};
        glGetIntegerv(what, values);
        v.insert(v.end(), values, values + n);
    };
    for (GLenum what : {GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING, GL_ARRAY_BUFFER_BINDING, GL_ACTIVE_TEXTURE,
                        GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
                        GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_DEPTH_FUNC, GL_CULL_FACE_MODE,
                        GL_STENCIL_FUNC, GL_STENCIL_REF, GL_LOGIC_OP_MODE, GL_PIXEL_UNPACK_BUFFER_BINDING,
                        GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                        GL_DRAW_FRAMEBUFFER_BINDING})
        ints(what, 1);
    ints(GL_SCISSOR_BOX, 4);
    ints(GL_VIEWPORT, 4);
    ints(GL_COLOR_WRITEMASK, 4);
    ints(GL_POLYGON_MODE, 2);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    ints(GL_TEXTURE_BINDING_2D, 1);
    ints(GL_SAMPLER_BINDING, 1);
    glActiveTexture(static_cast<GLenum>(active));
    for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_CULL_FACE, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP,
                       GL_RASTERIZER_DISCARD, GL_FRAMEBUFFER_SRGB})
        v.push_back(glIsEnabled(cap));
    GLint clip_distances = 0;
    glGetIntegerv(GL_MAX_CLIP_DISTANCES, &clip_distances);
    for (GLint i = 0; i < clip_distances; ++i)
        v.push_back(glIsEnabled(static_cast<GLenum>(GL_CLIP_DISTANCE0 + i)));
    if (p.compatibility) {
        v.push_back(glIsEnabled(GL_ALPHA_TEST));
        for (GLenum what : {GL_RED_SCALE, GL_RED_BIAS, GL_MAP_COLOR}) {
            GLfloat value = 0;
            glGetFloatv(what, &value);
            v.push_back(value);
        }
    }
    return v;
}

GLuint programs_program()
{
    const char *vs_text = "#version 130\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char *fs_text = "#version 130\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &vs_text, nullptr);
    glShaderSource(fs, 1, &fs_text, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    return prog;
}

// The highest name of each kind of object in the current context: ren's, in a
// context of the program's that holds nothing else.
struct object_names {
    GLuint program, buffer, vertex_array, texture;
};
object_names names_in_use()
{
    object_names n{};
    for (GLuint name = 1; name < 64; ++name) {
        n.program = glIsProgram(name) ? name : n.program;
        n.buffer = glIsBuffer(name) ? name : n.buffer;
        n.vertex_array = glIsVertexArray(name) ? name : n.vertex_array;
        n.texture = glIsTexture(name) ? name : n.texture;
    }
    return n;
}

// Objects of the program's, each kind made until it has reached the name asked for
// (names count up from 1 in a fresh context): linked programs, buffers holding their
// name, vertex arrays bound once, 1 x 1 textures whose texel is their name.
struct programs_objects {
    std::vector<GLuint> programs, buffers, vertex_arrays, textures;
};
programs_objects objects_up_to(object_names up_to)
{
    programs_objects o;
    do
        o.programs.push_back(programs_program());
    while (o.programs.back() < up_to.program);
    do {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        const float value = static_cast<float>(b);
        glBufferData(GL_ARRAY_BUFFER, sizeof value, &value, GL_STATIC_DRAW);
        o.buffers.push_back(b);
    } while (o.buffers.back() < up_to.buffer);
    do {
        GLuint a = 0;
        glGenVertexArrays(1, &a);
        glBindVertexArray(a);
        o.vertex_arrays.push_back(a);
    } while (o.vertex_arrays.back() < up_to.vertex_array);
    glActiveTexture(GL_TEXTURE0);
    do {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        const unsigned char texel[4] = {static_cast<unsigned char>(t), 1, 2, 3};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        o.textures.push_back(t);
    } while (o.textures.back() < up_to.texture);
    return o;
}

// Whether every object still is what objects_up_to made; the buffer and texture
// bindings it reads through are put back.
bool intact(const programs_objects &o)
{
    bool all = true;
    for (GLuint p : o.programs) {
        GLint linked = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &linked);
        all = all && glIsProgram(p) && linked == GL_TRUE;
    }
    for (GLuint a : o.vertex_arrays)
        all = all && glIsVertexArray(a);
    GLint buffer = 0, texture = 0, active = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    for (GLuint b : o.buffers) {
        float value = 0;
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof value, &value);
        all = all && glIsBuffer(b) && value == static_cast<float>(b);
    }
    for (GLuint t : o.textures) {
        unsigned char texel[4] = {};
        glBindTexture(GL_TEXTURE_2D, t);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        all = all && glIsTexture(t) && texel[0] == static_cast<unsigned char>(t) && texel[3] == 3;
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active));
    return all;
}

// A value of the program's for one item of state, each one that changes ren's text
// unless ren sets or puts aside the item for its own calls.
struct odd_state {
    const char *what;
    bool compatibility_only;
    void (*set)();
};
const odd_state odd_states[] = {
    {"its own program, vertex array, buffer and texture bound, unit 3 active", false,
     [] {
         const programs_objects o = objects_up_to({1, 1, 1, 1});
         glUseProgram(o.programs.back());
         glActiveTexture(GL_TEXTURE3);
     }},
    {"blending off", false, [] { glDisable(GL_BLEND); }},
    {"blend factors that keep the window", false, [] { glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ZERO); }},
    {"blend equations reverse subtract and max", false,
     [] { glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX); }},
    {"blend equation min", false, [] { glBlendEquation(GL_MIN); }},
    {"a scissor box of one pixel", false,
     [] {
         glEnable(GL_SCISSOR_TEST);
         glScissor(1, 1, 1, 1);
     }},
    {"a depth test that passes nothing", false,
     [] {
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_NEVER);
     }},
    {"culling of front and back faces", false,
     [] {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT_AND_BACK);
     }},
    {"a stencil test that passes nothing", false,
     [] {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xff);
     }},
    {"colour writes to green and alpha only", false, [] { glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE); }},
    {"polygons drawn as lines", false, [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
    {"front faces drawn as points, back faces as lines", true,
     [] {
         glPolygonMode(GL_FRONT, GL_POINT);
         glPolygonMode(GL_BACK, GL_LINE);
     }},
    {"a sampler on unit 0 that wants mipmaps", false,
     [] {
         GLuint s = 0;
         glGenSamplers(1, &s);
         glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
         glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
         glBindSampler(0, s);
     }},
    {"a logic op that inverts", false,
     [] {
         glEnable(GL_COLOR_LOGIC_OP);
         glLogicOp(GL_COPY_INVERTED);
     }},
    {"rasterizer discard", false, [] { glEnable(GL_RASTERIZER_DISCARD); }},
    {"sRGB writes", false, [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
    {"unpacking from a pixel buffer with skips, alignment 2 and rows of 7", false,
     [] {
         GLuint pixels = 0;
         glGenBuffers(1, &pixels);
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixels);
         glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
         glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
         glPixelStorei(GL_UNPACK_SKIP_ROWS, 100000);
         glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
     }},
    {"pixel transfer scaling red to 0", true, [] { glPixelTransferf(GL_RED_SCALE, 0.0f); }},
    {"pixel transfer adding 1 to red", true, [] { glPixelTransferf(GL_RED_BIAS, 1.0f); }},
    {"pixel transfer mapping colours (the maps give 0)", true, [] { glPixelTransferi(GL_MAP_COLOR, GL_TRUE); }},
    {"an alpha test that passes nothing", true,
     [] {
         glEnable(GL_ALPHA_TEST);
         glAlphaFunc(GL_NEVER, 0.0f);
     }},
    {"a user clip plane that clips everything", true,
     [] {
         const double everything[4] = {0, 0, 0, -1};
         glClipPlane(GL_CLIP_PLANE0 + 5, everything);
         glEnable(GL_CLIP_PLANE0 + 5);
     }},
};

size_t pixels_differing(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n;
}

struct gl_state : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    SDL_GLContext reader = nullptr; // GL's defaults throughout: reads the window back
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // A stencil buffer, so that a stencil test can hide text.
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        win = SDL_CreateWindow("ren gl state", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        ask_for(compat_30);
        reader = SDL_GL_CreateContext(win);
        ASSERT_NE(reader, nullptr) << SDL_GetError();
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
    }
    void TearDown() override
    {
        disguise = {};
        ren_free();
        SDL_GL_DeleteContext(reader);
        SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
    // A fresh context of the program's, current, its errors taken, with the window
    // cleared to the demo's grey and the clear colour GL's default again.
    SDL_GLContext programs_context(const gl_profile &p)
    {
        ask_for(p);
        SDL_GLContext c = SDL_GL_CreateContext(win);
        EXPECT_NE(c, nullptr) << SDL_GetError();
        while (glGetError() != GL_NO_ERROR) {
        }
        glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        return c;
    }
    // The window's back buffer, read in the reader's context; the current one is
    // current again after.
    std::vector<unsigned char> window_pixels()
    {
        SDL_GLContext was = SDL_GL_GetCurrentContext();
        SDL_GL_MakeCurrent(win, reader);
        std::vector<unsigned char> px = support::read_back(win_w, win_h).px;
        SDL_GL_MakeCurrent(win, was);
        return px;
    }
    // ren's calls that reach GL, in the program's context now current, each leaving
    // the state as it found it: init, a font's open, draws of both fonts with glyphs
    // new to their atlases, the font's close and ren_free. What the program set
    // before init is there again before each later call because the one before put
    // it back, as the check after each says. The window after the draws.
    std::vector<unsigned char> every_call(const gl_profile &p)
    {
        const std::vector<double> before = state_of(p);
        const ren_options o = options(true);
        EXPECT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        EXPECT_EQ(state_of(p), before) << "after init";
        ren_font *big = ren_font_open(mono.c_str(), 30);
        EXPECT_NE(big, nullptr) << ren_strerror();
        EXPECT_EQ(state_of(p), before) << "after a font's open";
        EXPECT_EQ(ren_render_text("ciao \xc3\xa9\xc3\xa8", 0, 0, 100, 100, 0), 0) << ren_strerror();
        EXPECT_EQ(ren_font_draw(big, "Big \xc3\xa0", 120, 20, nullptr), 0) << ren_strerror();
        EXPECT_EQ(state_of(p), before) << "after draws with new glyphs";
        const std::vector<unsigned char> px = window_pixels();
        ren_font_close(big);
        EXPECT_EQ(state_of(p), before) << "after the font's close";
        ren_free();
        EXPECT_EQ(state_of(p), before) << "after ren_free";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return px;
    }
};

} // namespace

TEST_F(gl_state, text_is_drawn_as_with_gls_defaults_and_the_state_kept_whatever_the_program_set)
{
    for (const gl_profile &p : {compat_30, core_33}) {
        SDL_GLContext defaults = programs_context(p);
        const std::vector<unsigned char> want = every_call(p);
        SDL_GL_DeleteContext(defaults);
        for (const odd_state &odd : odd_states) {
            if (odd.compatibility_only && !p.compatibility)
                continue;
            SCOPED_TRACE(std::string(p.name) + ": " + odd.what);
            SDL_GLContext c = programs_context(p);
            odd.set();
            ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            const std::vector<unsigned char> got = every_call(p);
            EXPECT_EQ(pixels_differing(got, want), 0u) << "of the text's bytes differ";
            SDL_GL_DeleteContext(c);
        }
    }
}

TEST_F(gl_state, ren_free_deletes_rens_objects_and_no_other)
{
    SDL_GLContext c = programs_context(core_33);
    const programs_objects mine = objects_up_to({3, 3, 3, 3});
    const object_names before = names_in_use();
    const ren_options o = options(true);
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    ren_font *big = ren_font_open(mono.c_str(), 30);
    ASSERT_NE(big, nullptr) << ren_strerror();
    EXPECT_EQ(ren_render_text("ciao \xc3\xa9\xc3\xa8", 0, 0, 100, 100, 0), 0);
    EXPECT_EQ(ren_font_draw(big, "Big", 120, 20, nullptr), 0);
    const object_names with_ren = names_in_use();
    EXPECT_GT(with_ren.texture, before.texture + 1) << "a texture for each font";
    ren_font_close(big);
    EXPECT_FALSE(glIsTexture(with_ren.texture)) << "the font's texture goes with it";
    ren_free();
    const object_names after = names_in_use();
    EXPECT_EQ(after.program, before.program);
    EXPECT_EQ(after.buffer, before.buffer);
    EXPECT_EQ(after.vertex_array, before.vertex_array);
    EXPECT_EQ(after.texture, before.texture);
    EXPECT_TRUE(intact(mine));
    SDL_GL_DeleteContext(c);
}

namespace {

// What becomes of the context ren started in before the next calls.
enum class context_fate { another_current, remade, remade_under_its_pointer, none_current };

struct lost_case {
    const char *what;
    context_fate fate;
};
const lost_case lost_cases[] = {
    {"another of the program's contexts current", context_fate::another_current},
    {"destroyed, another made", context_fate::remade},
    {"destroyed, another made under its pointer value", context_fate::remade_under_its_pointer},
    {"destroyed, none current", context_fate::none_current},
};

void expect_refused(const char *what, int result)
{
    EXPECT_EQ(result, -1) << what;
    EXPECT_EQ(ren_error(), REN_CONTEXT) << what;
}

} // namespace

TEST_F(gl_state, calls_in_a_context_other_than_the_one_ren_started_in_are_refused_and_touch_nothing)
{
    for (const lost_case &c : lost_cases) {
        SCOPED_TRACE(c.what);
        SDL_GLContext started = programs_context(core_33);
        const ren_options o = options(true);
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        ren_font *big = ren_font_open(mono.c_str(), 30);
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(ren_render_text("ciao \xc3\xa9", 0, 0, 100, 100, 0), 0);
        const object_names rens = names_in_use();

        SDL_GLContext other = nullptr;
        if (c.fate != context_fate::another_current)
            SDL_GL_DeleteContext(started);
        if (c.fate != context_fate::none_current)
            other = programs_context(core_33);
        if (c.fate == context_fate::remade_under_its_pointer)
            disguise = {other, started};
        // The program's objects under ren's names, where there is a context for them.
        const programs_objects mine = other == nullptr ? programs_objects{} : objects_up_to(rens);
        const std::vector<double> before = state_of(core_33);
        auto untouched = [&](const char *after) {
            EXPECT_EQ(state_of(core_33), before) << after;
            EXPECT_TRUE(intact(mine)) << after;
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << after;
        };

        expect_refused("a draw", ren_render_text("ciao \xc3\xa8", 0, 0, 100, 100, 0));
        expect_refused("a font's draw", ren_font_draw(big, "Big", 0, 0, nullptr));
        expect_refused("a layout", ren_font_layout(big, "\xc3\xa0", 0, 0));
        expect_refused("a font's open", ren_font_open(mono.c_str(), 12) == nullptr ? -1 : 0);
        untouched("the refused calls");
        int width = 0, height = 0;
        EXPECT_EQ(ren_font_measure(big, "Big", &width, &height), 0) << "measuring needs no context";
        if (c.fate == context_fate::another_current) {
            // ren's context is as it was: current again, it draws there.
            SDL_GL_MakeCurrent(win, started);
            EXPECT_EQ(ren_render_text("ciao \xc3\xa8", 0, 0, 100, 100, 0), 0) << ren_strerror();
            SDL_GL_MakeCurrent(win, other);
        }
        ren_font_close(big);
        untouched("the font's close");
        ren_free();
        untouched("ren_free");
        EXPECT_EQ(SDL_GL_GetCurrentContext(), c.fate == context_fate::remade_under_its_pointer ? started : other);
        disguise = {};
        if (other != nullptr)
            SDL_GL_DeleteContext(other);
        if (c.fate == context_fate::another_current)
            SDL_GL_DeleteContext(started);
    }
}

namespace {

// What the program has current when it calls ren, which works in its own context.
struct own_case {
    const char *what;
    bool programs_current; // else none
};
const own_case own_cases[] = {
    {"a context of the program's on the same window", true},
    {"no context", false},
};

} // namespace

TEST_F(gl_state, rens_own_context_is_current_for_each_of_its_calls_and_the_programs_again_after)
{
    const ren_options o = options(false);
    auto draw_both = [](ren_font *big) {
        EXPECT_EQ(ren_render_text("ciao \xc3\xa9\xc3\xa8", 0, 0, 100, 100, 0), 0) << ren_strerror();
        EXPECT_EQ(ren_font_draw(big, "Big \xc3\xa0", 120, 20, nullptr), 0) << ren_strerror();
    };
    SDL_GL_MakeCurrent(win, nullptr);
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    ren_font *big = ren_font_open(mono.c_str(), 30);
    ASSERT_NE(big, nullptr) << ren_strerror();
    draw_both(big);
    const std::vector<unsigned char> want = window_pixels();
    ren_free();

    for (const own_case &c : own_cases) {
        SCOPED_TRACE(c.what);
        SDL_GLContext mine_current = c.programs_current ? programs_context(core_33) : nullptr;
        SDL_GL_MakeCurrent(win, mine_current);
        const programs_objects mine = c.programs_current ? objects_up_to({1, 1, 1, 1}) : programs_objects{};
        const std::vector<double> before = c.programs_current ? state_of(core_33) : std::vector<double>{};
        auto as_it_was = [&](const char *after) {
            EXPECT_EQ(SDL_GL_GetCurrentContext(), mine_current) << after;
            if (!c.programs_current)
                return;
            EXPECT_EQ(state_of(core_33), before) << after;
            EXPECT_TRUE(intact(mine)) << after;
        };
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        // With none current before, ren's own stays current after init, as programs
        // that draw in it expect; the case then has none current again.
        if (!c.programs_current) {
            EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr) << "ren's own after init";
            SDL_GL_MakeCurrent(win, nullptr);
        }
        as_it_was("init");
        big = ren_font_open(mono.c_str(), 30);
        ASSERT_NE(big, nullptr) << ren_strerror();
        as_it_was("a font's open");
        draw_both(big);
        as_it_was("draws with new glyphs");
        EXPECT_EQ(pixels_differing(window_pixels(), want), 0u) << "of the text's bytes differ";
        ren_font_close(big);
        as_it_was("the font's close");
        ren_free();
        as_it_was("ren_free");
        if (mine_current != nullptr)
            SDL_GL_DeleteContext(mine_current);
    }
}
