// engine_gl: which context each call works in and what the OpenGL engine's record
// does there. Owns ren's own GL context or the record of the program's it borrows,
// GLEW's start, and the draw state; turns texture operations and quads into the draw
// unit's GL calls. Never lays text out and never reads an atlas itself.
#include "engine_gl.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "builtin_shaders.h"
#include "util.h"

struct gl_engine {
    bool gl_loaded; // GLEW's entry points are there to release GL objects with
    SDL_Window *window;
    SDL_GLContext gl; // its own context; null when borrowed
    bool borrowed;
    // The program's context it started in, the only one its objects are in, and
    // whether it was found made anew under the same pointer value: then its names
    // name nothing of its own any more.
    SDL_GLContext host;
    bool host_lost;
    bool fixed_viewport; // the viewport size was fixed; else the drawable's
    draw_state gpu;
    // Entering: how deep, and what the outermost entry put aside to give back.
    int depth;
    draw_saved saved;
    SDL_GLContext callers;
    SDL_Window *callers_window;
    bool switched;
};

namespace {

// Whether the program's context the engine started in is current and still holds
// its objects. Any other context current, or none, is told by SDL's record alone,
// with no GL call. SDL may give a context made anew the pointer value of a destroyed
// one, so under the same pointer the names are checked to still be its objects; when
// they are not, the context is another for good.
bool in_host_context(gl_engine *e)
{
    if (e->host_lost || SDL_GL_GetCurrentContext() != e->host)
        return false;
    if (!draw_objects_are_ours(&e->gpu)) {
        e->host_lost = true;
        return false;
    }
    return true;
}

// GL names belong to one context: calls reach the engine's objects in its own,
// made current for them when another (or none) is and that one current again after
// the outermost leave, or in the program's, its state as it was after.
int enter(void *user)
{
    auto *e = static_cast<gl_engine *>(user);
    if (e->depth > 0) {
        ++e->depth;
        return REN_SUCCESS;
    }
    if (!e->gl_loaded)
        return REN_CONTEXT;
    if (e->borrowed) {
        if (!in_host_context(e))
            return REN_CONTEXT;
        e->saved = draw_take_over(e->gpu.features);
    } else {
        if (e->gl == nullptr)
            return REN_CONTEXT;
        e->callers = SDL_GL_GetCurrentContext();
        e->callers_window = SDL_GL_GetCurrentWindow();
        e->switched = e->callers != e->gl;
        if (e->switched && SDL_GL_MakeCurrent(e->window, e->gl) != 0)
            return REN_CONTEXT;
        // The viewport follows the window's drawable unless the program fixed one.
        if (!e->fixed_viewport)
            SDL_GL_GetDrawableSize(e->window, &e->gpu.width, &e->gpu.height);
    }
    e->depth = 1;
    return REN_SUCCESS;
}

void leave(void *user)
{
    auto *e = static_cast<gl_engine *>(user);
    if (e->depth == 0 || --e->depth > 0)
        return;
    if (e->borrowed)
        draw_give_back(&e->saved);
    else if (e->switched)
        SDL_GL_MakeCurrent(e->callers_window, e->callers);
}

// Texture names are GL's, below 2^32; the handle's top bit says a texture is of
// colour texels, which its updates and draws must know.
constexpr uintptr_t colour_bit = uintptr_t{1} << 63;

int create_texture(void *, int width, int height, int format, uintptr_t *texture)
{
    const bool colour = format == REN_FORMAT_RGBA8;
    unsigned int t = 0;
    if ((format != REN_FORMAT_COVERAGE8 && !colour) || draw_atlas_texture(width, height, colour, &t) != REN_SUCCESS)
        return -1;
    *texture = t | (colour ? colour_bit : 0);
    return 0;
}

int update_texture(void *, uintptr_t texture, int x, int y, int w, int h, const unsigned char *pixels, int stride)
{
    draw_atlas_update(static_cast<unsigned int>(texture & ~colour_bit), (texture & colour_bit) != 0, x, y, w, h,
                      pixels, stride);
    return 0;
}

void destroy_texture(void *, uintptr_t texture)
{
    const auto t = static_cast<GLuint>(texture & ~colour_bit);
    glDeleteTextures(1, &t);
}

int draw_quads_hook(void *user, uintptr_t texture, int format, int tex_w, int tex_h, const v_text *quads, int count,
                    const std::array<float, 4> &colour, const ren_rect *clip)
{
    auto *e = static_cast<gl_engine *>(user);
    e->gpu.text_color = colour;
    draw_clip box{};
    if (clip != nullptr)
        box = {clip->x, clip->y, clip->w, clip->h};
    const int code = draw_quads(&e->gpu, static_cast<unsigned int>(texture & ~colour_bit),
                                format == REN_FORMAT_RGBA8, tex_w, tex_h, quads, count,
                                clip == nullptr ? nullptr : &box);
    return code == REN_SUCCESS ? 0 : -1;
}

void release(void *user)
{
    gl_engine_free(static_cast<gl_engine *>(user));
}

// GLEW's entry points for the current context, which must be OpenGL 3.0 or later:
// buffers, vertex arrays, shaders and the one-channel GL_RED texture need it.
int start_glew(gl_engine *e, int *glew_code)
{
    // Core-profile contexts list their extensions one by one, which GLEW only reads
    // when told to; the way it probes first leaves an error behind, taken here in
    // ren's own context (in the program's, its pending errors are its own to read).
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        *glew_code = static_cast<int>(glew);
        return REN_GLEW;
    }
    if (!e->borrowed)
        while (glGetError() != GL_NO_ERROR) {
        }
    // GLEW's own version flags are set from the entry points it found once it is
    // told to look for all of them, so the context's version string is read here.
    const auto *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int major = 0;
    if (version == nullptr || sscanf(version, "%d", &major) != 1 || major < 3)
        return REN_CONTEXT;
    e->gpu.features = draw_features_of_current();
    e->gl_loaded = true;
    return REN_SUCCESS;
}

// One stage from the file at path, or from the built-in text when path is null.
// 0 with *error set on failure.
GLuint compile_stage(const char *path, shader_text builtin, bool vertex, on_missing policy, int *error)
{
    if (path == nullptr)
        return draw_shader(builtin, vertex, error);
    char *file = nullptr;
    int len = 0;
    if (policy == on_missing::exit) {
        dump_file(path, &file, &len);
    } else if (read_file(path, &file, &len) != 0) {
        *error = REN_ERRNO;
        return 0;
    }
    GLuint shader = draw_shader({file, len}, vertex, error);
    efree(file);
    return shader;
}

// Colour glyphs' program: the built-in vertex stage, and texels that are already
// premultiplied colour, scaled by the text colour's alpha alone.
constexpr char colour_fragment[] = R"(#version 130
uniform sampler2D atlas;
uniform vec4 textcolor;
in vec2 coord;
out vec4 colour;
void main()
{
    colour = texture(atlas, coord) * textcolor.a;
}
)";

int build_colour_program(draw_program *out)
{
    int error = REN_SUCCESS;
    GLuint vs = draw_shader(builtin_vertex_shader, true, &error);
    if (vs == 0)
        return error;
    GLuint fs = draw_shader({colour_fragment, static_cast<int>(sizeof colour_fragment - 1)}, false, &error);
    if (fs == 0) {
        glDeleteShader(vs);
        return error;
    }
    return draw_program_link(vs, fs, out);
}

} // namespace

int gl_engine_start(SDL_Window *window, bool borrow, FILE *trace, gl_engine **out, int *glew_code)
{
    auto *e = static_cast<gl_engine *>(calloc(1, sizeof(gl_engine)));
    if (e == nullptr) {
        errno = ENOMEM;
        return REN_ERRNO;
    }
    e->window = window;
    e->borrowed = borrow;
    e->gpu.trace = trace;
    e->gpu.text_color = {1.0f, 1.0f, 1.0f, 1.0f};
    e->callers = SDL_GL_GetCurrentContext();
    e->callers_window = SDL_GL_GetCurrentWindow();
    int code = REN_SUCCESS;
    if (borrow) {
        e->host = e->callers;
        if (e->host == nullptr)
            code = REN_CONTEXT;
        if (code == REN_SUCCESS)
            code = start_glew(e, glew_code);
        if (code == REN_SUCCESS)
            e->saved = draw_take_over(e->gpu.features);
    } else {
        e->gl = SDL_GL_CreateContext(window);
        code = e->gl == nullptr ? REN_CONTEXT : start_glew(e, glew_code);
        if (code == REN_SUCCESS) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_CULL_FACE);
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_SCISSOR_TEST);
            SDL_GL_GetDrawableSize(window, &e->gpu.width, &e->gpu.height);
        }
        // Its context, made current by its making, stays so only when the program
        // had none current: programs that draw in ren's context count on that.
        e->switched = e->callers != nullptr;
    }
    if (code != REN_SUCCESS) {
        if (e->gl != nullptr)
            SDL_GL_DeleteContext(e->gl);
        if (!borrow && e->callers != nullptr)
            SDL_GL_MakeCurrent(e->callers_window, e->callers);
        free(e);
        return code;
    }
    e->gpu.borrowed = borrow;
    e->depth = 1;
    *out = e;
    return REN_SUCCESS;
}

int gl_engine_build(gl_engine *e, const char *vertex_path, const char *fragment_path, on_missing policy)
{
    // A vertex stage that fails stops the build before the fragment file is read.
    int error = REN_SUCCESS;
    GLuint vs = compile_stage(vertex_path, builtin_vertex_shader, true, policy, &error);
    if (vs == 0)
        return error;
    GLuint fs = compile_stage(fragment_path, builtin_fragment_shader, false, policy, &error);
    if (fs == 0) {
        glDeleteShader(vs);
        return error;
    }
    if (int code = draw_program_link(vs, fs, &e->gpu.program); code != REN_SUCCESS)
        return code;
    if (int code = build_colour_program(&e->gpu.colour_program); code != REN_SUCCESS)
        return code;
    FILE *trace = e->gpu.trace;
    if (int code = draw_setup(&e->gpu, trace); code != REN_SUCCESS)
        return code;
    e->gpu.borrowed = e->borrowed;
    return REN_SUCCESS;
}

void gl_engine_clear(gl_engine *e)
{
    if (e->borrowed)
        return;
    SDL_GL_GetDrawableSize(e->window, &e->gpu.width, &e->gpu.height);
    // No scissor box has been applied yet, so GL's default (the whole window) holds.
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void gl_engine_fill(gl_engine *e, ren_engine *engine, engine_hooks *hooks)
{
    *engine = {e, create_texture, update_texture, destroy_texture, nullptr};
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    *hooks = {enter, leave, draw_quads_hook, release, max_side};
}

void gl_engine_leave(gl_engine *e)
{
    leave(e);
}

void gl_engine_free(gl_engine *e)
{
    if (e == nullptr)
        return;
    if (e->depth > 0) {
        // Still entered from its start: the objects made so far are deleted now, as
        // the program's and ren's names cannot be told apart once its program is
        // missing.
        if (e->gl_loaded)
            draw_teardown(&e->gpu);
        e->depth = 1;
        leave(e);
    } else if (enter(e) == REN_SUCCESS) {
        draw_teardown(&e->gpu);
        leave(e);
    }
    // Its own context goes with whatever GL objects are left in it.
    if (e->gl != nullptr)
        SDL_GL_DeleteContext(e->gl);
    free(e);
}

void gl_engine_fix_viewport(gl_engine *e, int w, int h)
{
    e->fixed_viewport = true;
    e->gpu.width = w;
    e->gpu.height = h;
}

void gl_engine_set_scissor(gl_engine *e, int x, int y, int w, int h)
{
    e->gpu.has_scissor = true;
    e->gpu.s_x = x;
    e->gpu.s_y = y;
    e->gpu.s_w = w;
    e->gpu.s_h = h;
}
