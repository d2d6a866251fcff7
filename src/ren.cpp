// ren: the renderer. Owns the GL context, every GL object (atlas texture, font
// program, vertex buffer), the two vertex stacks and the one font atlas, all in the
// record `ren`. Lays strings out as quads and draws them in one call. Leaves the
// window and SDL's lifetime to its caller; rasterising and caching to font.
#include "ren_inspect.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistr.h>

#include "builtin_shaders.h"
#include "cache.h"
#include "font.h"
#include "util.h"

namespace {

constexpr ren_options demo_options = {
    "./monospace.ttf", 20, "./font_vertshader.glsl", "./font_fragshader.glsl", "./atlas.png",
};
constexpr unsigned int atlas_cells = 512;

// Everything init makes; all zero before it and after ren_free.
struct renderer {
    bool ready;      // init succeeded and ren_free has not run since
    bool gl_loaded;  // GLEW's entry points are there to release GL objects with
    bool kerning;    // the font kerns and kerning is on
    SDL_Window *window;
    SDL_GLContext gl;
    char *atlas_png_path; // owned copy; null: the atlas image is never written
    font_atlas *font;
    GLuint font_texture;
    GLuint font_prog;
    GLuint box_prog;
    GLuint font_buffer;
    GLint viewsize_loc;
    GLint texturesize_loc;
    GLint textcolor_loc; // -1 when the program has no such uniform
    std::array<float, 4> text_color;
    vtstack font_stack;
    vcstack box_stack;
    int width;
    int height;
    int s_x;
    int s_y;
    int s_w;
    int s_h;
};
renderer ren;

// The atlas cells that quads waiting in font_stack sample, as read from the first
// batch_cells_read vertices; emptied with the batch. Only a newly rasterised glyph
// asks, so the cells are read back from the quads then rather than marked as each
// quad is pushed.
std::array<bool, atlas_cells> batch_cells;
int batch_cells_read;

// The slots the text loop has touched and not yet told the cache of; all clear
// between calls.
std::array<uint8_t, atlas_cells> touch_marks;
ren_stats stats;

int ren_errno = REN_SUCCESS;

} // namespace

// >>errors ---------------------------------------------------------------------------

namespace {

constexpr std::array<const char *, 14> ren_err_msg = {
    "Success",
    "Look at errno",
    "Invalid or NULL arguments",
    "Failed to create opengl vertex shader",
    "Failed to create opengl fragment shader",
    "Failed to create opengl program",
    "Failed to compile shaders",
    "Failed to link shaders",
    "Failed to create texture",
    "Failed to create SDL OpenGL context",
    "GLEW Error",
    "Font Error",
    "Failed to create opengl buffer",
    "Failed to get uniform location",
};

constexpr std::array<const char *, 1283> glerr = [] {
    std::array<const char *, 1283> names{};
    names[1280] = "GL_INVALID_ENUM";
    names[1281] = "GL_INVALID_VALUE";
    names[1282] = "GL_INVALID_OPERATION";
    return names;
}();

const char *gl_error_name(GLenum code)
{
    if (code < glerr.size() && glerr[code] != nullptr)
        return glerr[code];
    switch (code) {
    case 1283: return "GL_STACK_OVERFLOW";
    case 1284: return "GL_STACK_UNDERFLOW";
    case 1285: return "GL_OUT_OF_MEMORY";
    case 1286: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "unknown";
    }
}

// Reads exactly one pending error: several pending errors come out one per check.
void gl_check()
{
    GLenum e = glGetError();
    if (e != GL_NO_ERROR)
        printf("glError: %d %s\n", static_cast<int>(e), gl_error_name(e));
}

} // namespace

const char *ren_strerror_of(long code)
{
    auto wide = static_cast<uint64_t>(static_cast<int64_t>(code));
    return ren_err_msg[wide % ren_err_msg.size()];
}

const char *ren_strerror()
{
    return ren_strerror_of(ren_errno);
}

int ren_error()
{
    return ren_errno;
}

// >>stacks ---------------------------------------------------------------------------

namespace {

constexpr int stack_step = 8;

template <typename T>
typed_stack<T> stack_init()
{
    return {nullptr, 0, 0};
}

// Adds step elements of capacity whose contents are left as they come; grow is
// this and zeroing them.
template <typename T>
int stack_enlarge(typed_stack<T> *s, int step)
{
    // A capacity counts fewer than 2^31 elements.
    if (s == nullptr || step < 1 || step > INT_MAX - s->size)
        return -1;
    // realloc into a temporary: on failure the old block is still the stack's.
    void *bigger = realloc(s->items, (static_cast<size_t>(s->size) + step) * sizeof(T));
    if (bigger == nullptr)
        return -1;
    s->items = static_cast<T *>(bigger);
    s->size += step;
    return 0;
}

template <typename T>
int stack_grow(typed_stack<T> *s, int step)
{
    if (stack_enlarge(s, step) != 0)
        return -1;
    memset(static_cast<void *>(s->items + s->size - step), 0, static_cast<size_t>(step) * sizeof(T));
    return 0;
}

template <typename T>
int stack_push(typed_stack<T> *s, const T *e)
{
    if (s == nullptr || e == nullptr)
        return -1;
    if (s->idx >= s->size && stack_grow(s, stack_step) != 0)
        return -1;
    s->items[s->idx++] = *e;
    return 0;
}

template <typename T>
T stack_pop(typed_stack<T> *s)
{
    if (s == nullptr || s->idx == 0)
        return T{};
    return s->items[--s->idx];
}

template <typename T>
int stack_clear(typed_stack<T> *s)
{
    if (s == nullptr)
        return -1;
    s->idx = 0;
    return 0;
}

template <typename T>
int stack_free(typed_stack<T> *s)
{
    if (s == nullptr)
        return 0;
    stack_clear(s);
    free(s->items);
    s->items = nullptr;
    s->size = 0;
    return 0;
}

} // namespace

// OpenGL reads the element arrays as they lie: 16 bytes, texel data at byte 8.
static_assert(sizeof(v_text) == 16 && offsetof(v_text, pos) == 0 && offsetof(v_text, uv) == 8);
static_assert(sizeof(v_col) == 16 && offsetof(v_col, pos) == 0 && offsetof(v_col, col) == 8);

vtstack vtstack_init() { return stack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return stack_grow(stack, step); }
int vtstack_push(vtstack *stack, const v_text *e) { return stack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return stack_pop(stack); }
int vtstack_clear(vtstack *stack) { return stack_clear(stack); }
int vtstack_free(vtstack *stack) { return stack_free(stack); }

vcstack vcstack_init() { return stack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return stack_grow(stack, step); }
int vcstack_push(vcstack *stack, const v_col *e) { return stack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return stack_pop(stack); }
int vcstack_clear(vcstack *stack) { return stack_clear(stack); }
int vcstack_free(vcstack *stack) { return stack_free(stack); }

// >>shaders and textures -------------------------------------------------------------

namespace {

const char *stage_name(GLint type)
{
    switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_FRAGMENT_SHADER: return "fragment";
    default: return "unknown";
    }
}

// The info log of a shader or program as a fresh zero-terminated string (empty
// when GL has none), for the caller to efree. GL counts the terminating zero in the
// length it reports.
char *info_log(GLuint obj, PFNGLGETSHADERIVPROC get_iv, PFNGLGETSHADERINFOLOGPROC get_log)
{
    GLint log_length = 0;
    get_iv(obj, GL_INFO_LOG_LENGTH, &log_length);
    auto *log_str = static_cast<char *>(emalloc(static_cast<size_t>(log_length) + 1));
    log_str[0] = '\0';
    get_log(obj, log_length, nullptr, log_str);
    return log_str;
}

int shader_compile_error(GLuint shader)
{
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return 0;
    char *log_str = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
    GLint shader_type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &shader_type);
    fprintf(stderr, "Compile failure in %s shader:\n%s\n", stage_name(shader_type), log_str);
    efree(log_str);
    return -1;
}

int shader_link_error(GLuint prog)
{
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status != 0)
        return 0;
    char *log_str = info_log(prog, glGetProgramiv, glGetProgramInfoLog);
    fprintf(stderr, "Linker failure: %s\n", log_str);
    efree(log_str);
    return -1;
}

// The whole file is the stage's source. GLSL has no NUL character, yet drivers
// read the source as a C string and would silently compile only the text before
// one, so a NUL is this stage's compile failure, reported as the compiler's are.
GLuint shader_compile(const char *shader, int length, GLuint type)
{
    GLuint s = glCreateShader(type);
    if (s == 0) {
        ren_errno = REN_VERTEX; // either stage: no separate code is recorded
        return 0;
    }
    const void *nul = memchr(shader, '\0', static_cast<size_t>(length));
    if (nul != nullptr) {
        fprintf(stderr, "Compile failure in %s shader:\nNUL byte at offset %ld of the source\n",
                stage_name(static_cast<GLint>(type)), static_cast<long>(static_cast<const char *>(nul) - shader));
        glDeleteShader(s);
        ren_errno = REN_COMPILE;
        return 0;
    }
    const GLint len = length;
    glShaderSource(s, 1, &shader, &len);
    glCompileShader(s);
    if (shader_compile_error(s) != 0) {
        glDeleteShader(s);
        ren_errno = REN_COMPILE;
        return 0;
    }
    return s;
}

// How a resource that cannot be read is met: the demo's init ends the process
// with the reader's message, a program's init reports it.
enum class on_missing { exit, report };

// The whole file at path into *buf, as the policy says: false (errno set) only
// when reporting.
bool read_by(on_missing policy, const char *path, char **buf, int *len)
{
    if (policy == on_missing::exit) {
        dump_file(path, buf, len);
        return true;
    }
    return read_file(path, buf, len) == 0;
}

// The whole file at path, or the built-in text when path is null. False (errno set)
// only when reporting. *owned is the buffer to efree afterwards (null for built-in).
bool load_source(const char *path, shader_text builtin, on_missing policy, shader_text *src,
                 char **owned)
{
    *owned = nullptr;
    if (path == nullptr) {
        *src = builtin;
        return true;
    }
    int len = 0;
    if (!read_by(policy, path, owned, &len))
        return false;
    *src = {*owned, len};
    return true;
}

GLuint compile_stage(const char *path, shader_text builtin, GLuint type, on_missing policy)
{
    shader_text src{};
    char *owned = nullptr;
    if (!load_source(path, builtin, policy, &src, &owned)) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    GLuint shader = shader_compile(src.text, src.length, type);
    efree(owned);
    return shader;
}

GLuint ren_compile_program(const ren_options *o, on_missing policy)
{
    // A vertex stage that fails stops the build before the fragment file is read.
    GLuint gl_vertshader =
        compile_stage(o->vertex_shader_path, builtin_vertex_shader, GL_VERTEX_SHADER, policy);
    if (gl_vertshader == 0)
        return 0;
    GLuint gl_fragshader =
        compile_stage(o->fragment_shader_path, builtin_fragment_shader, GL_FRAGMENT_SHADER, policy);
    if (gl_fragshader == 0) {
        glDeleteShader(gl_vertshader);
        return 0;
    }

    GLuint prog = glCreateProgram();
    if (prog == 0) {
        ren_errno = REN_PROGRAM;
    } else {
        glAttachShader(prog, gl_vertshader);
        glAttachShader(prog, gl_fragshader);
        glLinkProgram(prog);
        if (shader_link_error(prog) != 0) {
            ren_errno = REN_LINK;
            glDeleteProgram(prog);
            prog = 0;
        } else {
            glDetachShader(prog, gl_vertshader);
            glDetachShader(prog, gl_fragshader);
        }
    }
    // Detached shaders are no longer needed; attached ones go with their program.
    glDeleteShader(gl_vertshader);
    glDeleteShader(gl_fragshader);
    return prog;
}

// The three texture kinds differ only in the pixel format, used both as the internal
// format and for the upload. Rows are tightly packed and GL's default unpack
// alignment of 4 is kept, so a row must be a multiple of 4 bytes.
GLuint texture_2d(GLenum format, const char *buf, int w, int h, int upscale, int downscale)
{
    if (buf == nullptr || w <= 0 || h <= 0) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, GL_UNSIGNED_BYTE,
                 buf);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, downscale);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, upscale);
    return t;
}

} // namespace

GLuint ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RED, buf, w, h, upscale, downscale);
}

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RGB, buf, w, h, upscale, downscale);
}

GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RGBA, buf, w, h, upscale, downscale);
}

// >>context --------------------------------------------------------------------------

namespace {

void store_viewport(int w, int h)
{
    ren.width = w;
    ren.height = h;
}

void store_scissor(int x, int y, int w, int h)
{
    ren.s_x = x;
    ren.s_y = y;
    ren.s_w = w;
    ren.s_h = h;
}

// Before init and after ren_free the record is empty: nothing to draw with.
bool not_ready()
{
    if (ren.ready)
        return false;
    ren_errno = REN_INVAL;
    return true;
}

void empty_batch();
void forget_memos();

// Releases whatever the record holds, in any state init can leave it, and empties
// it. GL objects go before their context; the context takes the rest with it.
void release()
{
    // GL names belong to a context: with another one current, deleting ours by
    // name would delete the caller's objects instead. The caller's is current again
    // afterwards.
    SDL_GLContext callers = SDL_GL_GetCurrentContext();
    SDL_Window *callers_window = SDL_GL_GetCurrentWindow();
    if (callers == ren.gl)
        callers = nullptr;
    if (ren.gl != nullptr && callers != nullptr)
        SDL_GL_MakeCurrent(ren.window, ren.gl);
    if (ren.gl != nullptr && ren.gl_loaded) {
        glUseProgram(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteTextures(1, &ren.font_texture);
        glDeleteBuffers(1, &ren.font_buffer);
        glDeleteProgram(ren.font_prog);
    }
    if (ren.gl != nullptr)
        SDL_GL_DeleteContext(ren.gl);
    if (ren.gl != nullptr && callers != nullptr)
        SDL_GL_MakeCurrent(callers_window, callers);
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    font_free(ren.font);
    efree(ren.atlas_png_path);
    empty_batch();
    forget_memos();
    ren = renderer{};
}

void dump_atlas()
{
    if (ren.atlas_png_path != nullptr)
        font_dump(ren.font, ren.atlas_png_path);
}

char *copy_of(const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s) + 1;
    return static_cast<char *>(memcpy(emalloc(n), s, n));
}

// The font file, read as the policy says, loaded into a fresh atlas whose grid fits
// the driver's largest texture.
int load_font(const ren_options *o, on_missing policy)
{
    ren.font = font_init();
    char *file = nullptr;
    int file_size = 0;
    if (!read_by(policy, o->font_path, &file, &file_size)) {
        ren_errno = REN_ERRNO;
        return -1;
    }
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    const font_load_result loaded =
        font_load_file(ren.font, file, file_size, o->pixel_height, max_side);
    if (loaded != font_loaded) {
        ren_errno = loaded == font_too_large ? REN_TEXTURE : REN_FONT;
        return -1;
    }
    return 0;
}

// Every step of init; a failure returns at once and leaves its partial state for
// release. GLEW's failure returns GLEW's own code.
int bring_up(SDL_Window *w, const ren_options *o, on_missing policy)
{
    ren.window = w;
    ren.gl = SDL_GL_CreateContext(w);
    if (ren.gl == nullptr) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);

    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        ren_errno = REN_GLEW;
        return static_cast<int>(glew);
    }
    // Buffers, shaders and the one-channel GL_RED texture need OpenGL 3.0; an older
    // context would fail later on a missing entry point.
    if (!GLEW_VERSION_3_0) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    ren.gl_loaded = true;

    ren.atlas_png_path = copy_of(o->atlas_png_path);
    if (load_font(o, policy) != 0)
        return -1;
    ren.kerning = font_kerns(ren.font);
    dump_atlas();

    ren.font_texture = ren_texturer_2d(reinterpret_cast<const char *>(ren.font->atlas),
                                       static_cast<int>(ren.font->width),
                                       static_cast<int>(ren.font->height), GL_LINEAR, GL_LINEAR);
    if (ren.font_texture == 0)
        return -1;
    if (glGetError() != GL_NO_ERROR) {
        ren_errno = REN_TEXTURE;
        return -1;
    }
    ren.font_prog = ren_compile_program(o, policy);
    if (ren.font_prog == 0)
        return -1;

    ren.font_stack = vtstack_init();
    ren.box_stack = vcstack_init();
    glGenBuffers(1, &ren.font_buffer);
    if (ren.font_buffer == 0) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    ren.viewsize_loc = glGetUniformLocation(ren.font_prog, "viewsize");
    if (ren.viewsize_loc == -1) {
        ren_errno = REN_UNIFORM;
        return -1;
    }
    ren.texturesize_loc = glGetUniformLocation(ren.font_prog, "texturesize");
    if (ren.texturesize_loc == -1) {
        ren_errno = REN_UNIFORM;
        return -1;
    }

    // Optional: a program of the caller's own may draw in one colour of its own.
    ren.textcolor_loc = glGetUniformLocation(ren.font_prog, "textcolor");
    ren.text_color = {1.0f, 1.0f, 1.0f, 1.0f};

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w, &width, &height);
    store_viewport(width, height);

    // No scissor box has been applied yet, so GL's default (the whole window) holds.
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

int init(SDL_Window *w, const ren_options *o, on_missing policy)
{
    if (w == nullptr || o == nullptr || o->font_path == nullptr || o->pixel_height <= 0 ||
        ren.ready) {
        ren_errno = REN_INVAL;
        return -1;
    }
    int result = bring_up(w, o, policy);
    if (result != 0) {
        // The cause outlives the clean-up, errno included.
        const int saved = errno;
        release();
        errno = saved;
        return result;
    }
    ren.ready = true;
    return 0;
}

} // namespace

int ren_update_viewport(int w, int h)
{
    if (not_ready())
        return -1;
    store_viewport(w, h);
    return 0;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    if (not_ready())
        return -1;
    store_scissor(x, y, w, h);
    return 0;
}

int ren_init_with(SDL_Window *w, const ren_options *options)
{
    return init(w, options, on_missing::report);
}

int ren_init(SDL_Window *w)
{
    return init(w, &demo_options, on_missing::exit);
}

int ren_free()
{
    release();
    return 0;
}

void ren_set_kerning(bool on)
{
    ren.kerning = on && ren.font != nullptr && font_kerns(ren.font);
}

font_atlas *ren_font()
{
    return ren.font;
}

ren_stats ren_get_stats()
{
    return stats;
}

// >>drawing --------------------------------------------------------------------------

namespace {

// One code point of NUL-terminated UTF-8: the bytes consumed (0 for a null string)
// and the code point in *cp. The terminating NUL decodes as code point 0; a malformed
// sequence as U+FFFD, with at least one byte consumed. The decoder is never shown a
// byte past the terminating NUL.
size_t decode_utf8(const char *s, ucs4_t *cp)
{
    if (s == nullptr) {
        *cp = 0;
        return 0;
    }
    auto lead = static_cast<unsigned char>(*s);
    if (lead < 0x80) { // ASCII, the terminating NUL included
        *cp = lead;
        return 1;
    }
    size_t avail = strnlen(s, 4);
    return static_cast<size_t>(u8_mbtouc(cp, reinterpret_cast<const uint8_t *>(s), avail));
}

int update_font_texture()
{
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(ren.font->width),
                    static_cast<GLsizei>(ren.font->height), GL_RED, GL_UNSIGNED_BYTE,
                    ren.font->atlas);
    ++stats.atlas_uploads;
    dump_atlas();
    return 0;
}

int ren_draw_font_stack()
{
    glUseProgram(ren.font_prog);
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glViewport(0, 0, ren.width, ren.height);
    glScissor(ren.s_x, ren.s_y, ren.s_w, ren.s_h);
    glUniform2i(ren.viewsize_loc, ren.width, ren.height);
    glUniform2i(ren.texturesize_loc, static_cast<GLint>(ren.font->width),
                static_cast<GLint>(ren.font->height));
    if (ren.textcolor_loc != -1)
        glUniform4fv(ren.textcolor_loc, 1, ren.text_color.data());
    gl_check();
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, sizeof(v_text),
                          reinterpret_cast<const void *>(offsetof(v_text, pos)));
    gl_check();
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, sizeof(v_text),
                          reinterpret_cast<const void *>(offsetof(v_text, uv)));
    gl_check();
    const GLsizei count = ren.font_stack.idx;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 16, ren.font_stack.items,
                 GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, count);
    gl_check();
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    ++stats.draws;
    stats.last_draw_vertices = static_cast<unsigned long>(count);
    return 0;
}

// What drawing a cached glyph takes, worked out once: the seven numbers of a glyph
// do not change while it keeps its cell, and formatting its trace line is most of
// what printing one costs. While one font is loaded a cell's record is fixed by the
// code point it holds (the cell gives u and v, the font the rest).
//
// There is a memo per cell, remade when its cell holds another code point, and one
// per ASCII code point, which the text loop reads first: one look-up by the byte
// finds all it needs. At most one slot holds a code point and the cache's search
// always answers with that slot, so a memo whose record still carries its code
// point is what the search would return; touching its slot is all the search would
// do besides. A new renderer starts with none.
using lanes = uint32_t __attribute__((vector_size(16))); // one v_text, wrapping sums

struct alignas(64) glyph_memo {
    // The quad's corners with the pen at (0, 0): bottom-left, bottom-right,
    // top-right, top-left. A quad is these moved by the pen.
    lanes corners[4];
    const font_glyph *g; // the cache's record; null for none
    uint32_t codepoint;
    uint16_t cell;
    uint16_t len;
    // "g: u=", seven numbers of at most 11 characters, six " v=", "\n" and the NUL
    char text[104];
};
static_assert(sizeof(lanes) == sizeof(v_text) && atlas_cells <= UINT16_MAX);
std::array<glyph_memo, atlas_cells> cell_memos;
std::array<glyph_memo, 128> ascii_memos;

constexpr uint32_t no_glyph = UINT32_MAX; // no glyph before, at a line's start

// The pen's kerning before glyph, which follows *left on its line; glyph is then
// the one before the next.
[[gnu::always_inline]] inline int32_t kerning_after(uint32_t *left, uint32_t glyph)
{
    const int32_t k = *left == no_glyph ? 0 : font_kerning(ren.font, *left, glyph);
    *left = glyph;
    return k;
}

void forget_memos()
{
    cell_memos.fill({});
    ascii_memos.fill({});
}

void remember(glyph_memo *m, const font_glyph *g, unsigned int cell)
{
    uint32_t right = g->x + g->w;
    uint32_t bottom = g->y + g->h;
    uint32_t u1 = g->u + g->w;
    uint32_t v1 = g->v + g->h;
    m->corners[0] = lanes{g->x, bottom, g->u, v1};
    m->corners[1] = lanes{right, bottom, u1, v1};
    m->corners[2] = lanes{right, g->y, u1, g->v};
    m->corners[3] = lanes{g->x, g->y, g->u, g->v};
    m->g = g;
    m->codepoint = g->codepoint;
    m->cell = static_cast<uint16_t>(cell);
    int len = snprintf(m->text, sizeof m->text, "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n",
                       static_cast<int>(g->u), static_cast<int>(g->v), static_cast<int>(g->w),
                       static_cast<int>(g->h), static_cast<int>(g->a), static_cast<int>(g->x),
                       static_cast<int>(g->y));
    m->len = static_cast<uint16_t>(len);
}

// The memo of a record the cache has just returned: an ASCII code point's own, or
// its cell's.
const glyph_memo &memo_of(const font_glyph *g, unsigned int cell)
{
    glyph_memo &m = g->codepoint < ascii_memos.size() ? ascii_memos[g->codepoint] : cell_memos[cell];
    if (m.g != g || m.codepoint != g->codepoint)
        remember(&m, g, cell);
    return m;
}

// A call's trace lines gather here and reach stdout in one write, before anything
// else the call prints (a draw's glError lines), so the order on stdout is kept.
struct {
    size_t len;
    char text[65536];
} trace_out;

void flush_trace()
{
    if (trace_out.len == 0)
        return;
    // One thread writes stdout, so the stream's lock buys nothing.
    fwrite_unlocked(trace_out.text, 1, trace_out.len, stdout);
    trace_out.len = 0;
}

// Copies m's trace line to `to`, which has room for all of m.text, and returns the
// end of the line. Copies of a fixed size compile to a few moves; most lines fit
// the short one.
[[gnu::always_inline]] inline char *copy_trace(char *to, const glyph_memo &m)
{
    if (m.len <= 48)
        memcpy(to, m.text, 48);
    else
        memcpy(to, m.text, sizeof m.text);
    return to + m.len;
}

void queue_trace(const glyph_memo &m)
{
    if (trace_out.len + sizeof m.text > sizeof trace_out.text)
        flush_trace();
    trace_out.len = static_cast<size_t>(copy_trace(trace_out.text + trace_out.len, m) - trace_out.text);
}

void empty_batch()
{
    vtstack_clear(&ren.font_stack);
    batch_cells.fill(false);
    batch_cells_read = 0;
}

// Whether a waiting quad samples the cell. A quad's fifth vertex is its top-left
// corner, whose texel is its cell's corner.
bool batch_samples(unsigned int cell)
{
    const vtstack &s = ren.font_stack;
    for (; batch_cells_read + 6 <= s.idx; batch_cells_read += 6) {
        const vec2_i &corner = s.items[batch_cells_read + 4].uv;
        uint32_t column = static_cast<uint32_t>(corner.u) / ren.font->glyph_max_w;
        uint32_t row = static_cast<uint32_t>(corner.v) / ren.font->glyph_max_h;
        batch_cells[row * (ren.font->width / ren.font->glyph_max_w) + column] = true;
    }
    return batch_cells[cell];
}

// The clip rectangle comes in layout space (top-left origin, y down); GL's scissor
// box counts from the window's lower-left corner. A negative size is an empty box,
// which GL would refuse (keeping the previous box) rather than clip everything. The
// sums wrap in 32 bits like the pen, so any coordinates are well defined.
void store_clip(int x, int y, int w, int h)
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    auto bottom = static_cast<uint32_t>(y) + static_cast<uint32_t>(h);
    store_scissor(x, static_cast<int>(static_cast<uint32_t>(ren.height) - bottom), w, h);
}

// Makes room for every quad the rest of str can add, so a long string grows the
// batch once instead of eight vertices at a time. A byte gives at most one glyph;
// when even that bound does not fit a stack's capacity, pushing grows as it goes.
// Nothing reads the batch past its count, so the room is not zeroed first: the
// vertices are written once.
void reserve_batch(const char *str)
{
    if (str == nullptr)
        return;
    vtstack &s = ren.font_stack;
    size_t bound = strlen(str) * 6;
    size_t room = static_cast<size_t>(s.size - s.idx);
    if (bound > room && bound - room <= static_cast<size_t>(INT_MAX - s.size))
        stack_enlarge(&s, static_cast<int>(bound - room));
}

// Writes the quad of m with the pen at (x, y) to q, which has room for six
// vertices, and returns the end of the quad.
[[gnu::always_inline]] inline v_text *write_quad(v_text *q, const glyph_memo &m, uint32_t x, uint32_t y)
{
    const lanes pen = {x, y, 0, 0};
    const lanes bottom_left = m.corners[0] + pen;
    const lanes bottom_right = m.corners[1] + pen;
    const lanes top_right = m.corners[2] + pen;
    const lanes top_left = m.corners[3] + pen;
    memcpy(q + 0, &bottom_left, sizeof(v_text));
    memcpy(q + 1, &bottom_right, sizeof(v_text));
    memcpy(q + 2, &top_right, sizeof(v_text));
    memcpy(q + 3, &top_right, sizeof(v_text));
    memcpy(q + 4, &top_left, sizeof(v_text));
    memcpy(q + 5, &bottom_left, sizeof(v_text));
    return q + 6;
}

void push_quad(const glyph_memo &m, uint32_t x, uint32_t y)
{
    vtstack &s = ren.font_stack;
    if (s.size - s.idx < 6 && vtstack_grow(&s, 8) != 0)
        return;
    s.idx = static_cast<int>(write_quad(s.items + s.idx, m, x, y) - s.items);
}

void draw_batch(int x, int y, int w, int h)
{
    flush_trace();
    store_clip(x, y, w, h);
    ren_draw_font_stack();
    empty_batch();
}

// Where the next glyph goes, and the glyph before it on the line for kerning.
struct layout_pen {
    uint32_t x;
    uint32_t y;
    uint32_t left;
};

// Lays out the longest run at the start of str of ASCII glyphs whose memo the cache
// still holds, as the general loop would, and returns the bytes it took. A run
// stops early where the batch or the trace buffer is full or the next touch would
// wipe; the general loop takes that glyph.
//
// It is the loop's hot path, so it keeps its cursors in registers: the stores of
// vertices and trace text could alias any global. Touches are marked and handed to
// the cache at the end; no search runs in between.
size_t lay_out_remembered(const char *str, layout_pen *pen)
{
    vtstack &s = ren.font_stack;
    v_text *q = s.items + s.idx;
    v_text *const q_end = s.items + s.size;
    char *t = trace_out.text + trace_out.len;
    char *const t_end = trace_out.text + sizeof trace_out.text - sizeof(glyph_memo::text);
    const int touches = cache_touches_to_wipe(font_cache(ren.font)) - 1;
    const bool kerning = ren.kerning;
    uint32_t x = pen->x;
    const uint32_t y = pen->y;
    uint32_t left = pen->left;
    size_t n = 0;
    for (; n < static_cast<size_t>(touches) && q_end - q >= 6 && t <= t_end; ++n) {
        auto c = static_cast<unsigned char>(str[n]);
        if (c >= ascii_memos.size())
            break;
        const glyph_memo &m = ascii_memos[c];
        if (m.g == nullptr || m.g->codepoint != c)
            break;
        touch_marks[m.cell] = 1;
        if (kerning)
            x += static_cast<uint32_t>(kerning_after(&left, m.g->glyph));
        t = copy_trace(t, m);
        q = write_quad(q, m, x, y);
        x += m.g->a;
    }
    cache_touch_marked(font_cache(ren.font), touch_marks, static_cast<int>(n));
    s.idx = static_cast<int>(q - s.items);
    trace_out.len = static_cast<size_t>(t - trace_out.text);
    pen->x = x;
    pen->left = left;
    return n;
}

} // namespace

int ren_layout_text(const char *str, int x, int y, int w, int h)
{
    if (not_ready())
        return -1;
    reserve_batch(str);
    // The pen wraps in 32 bits: text laid out past INT_MAX is off any window anyway.
    layout_pen pen = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), no_glyph};
    size_t off = 0;
    int result = 0;
    for (;;) {
        if (str != nullptr)
            off += lay_out_remembered(str + off, &pen);
        ucs4_t cp = 0;
        size_t ret = decode_utf8(str == nullptr ? nullptr : str + off, &cp);
        if (ret == 0 || cp == 0)
            break;
        off += ret;
        if (cp == '\n') {
            pen.x = static_cast<uint32_t>(x);
            pen.y += ren.font->glyph_max_h;
            pen.left = no_glyph;
            continue;
        }
        int updated = 0;
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
        if (g == nullptr) {
            ren_errno = REN_FONT;
            result = -1;
            break;
        }
        unsigned int cell = font_glyph_cell(ren.font, g);
        if (updated != 0) {
            // The new glyph may have taken a cell that a waiting quad samples; the
            // texture still holds that cell's old glyph, so draw those quads first.
            if (batch_samples(cell))
                draw_batch(x, y, w, h);
            if (update_font_texture() != 0) {
                ren_errno = REN_TEXTURE;
                result = -1;
                break;
            }
        }
        if (ren.kerning)
            pen.x += static_cast<uint32_t>(kerning_after(&pen.left, g->glyph));
        const glyph_memo &m = memo_of(g, cell);
        queue_trace(m);
        push_quad(m, pen.x, pen.y);
        pen.x += g->a;
    }
    flush_trace();
    return result;
}

void ren_print_trace(const font_glyph *g)
{
    queue_trace(memo_of(g, font_glyph_cell(ren.font, g)));
    flush_trace();
}

void ren_discard_batch()
{
    empty_batch();
}

const vtstack *ren_batch()
{
    return &ren.font_stack;
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size;
    if (ren_layout_text(str, x, y, w, h) != 0)
        return -1;
    draw_batch(x, y, w, h);
    return 0;
}

// >>measuring ------------------------------------------------------------------------

namespace {

// Walks str's code points as the text loop does, from the font's metrics alone.
// visit(end, pen) sees each code point that is not a line feed: the offset of the
// byte after it and the pen's advance after it (kerning included). line_end(pen)
// sees the end of each line, the last included. Either returning false stops the
// walk.
template <typename Visit, typename LineEnd>
void walk_text(const char *str, Visit visit, LineEnd line_end)
{
    uint32_t left = no_glyph;
    int64_t pen = 0;
    size_t off = 0;
    for (;;) {
        ucs4_t cp = 0;
        size_t ret = decode_utf8(str + off, &cp);
        if (ret == 0 || cp == 0)
            break;
        off += ret;
        if (cp == '\n') {
            if (!line_end(pen))
                return;
            pen = 0;
            left = no_glyph;
            continue;
        }
        const font_metrics m = font_code_metrics(ren.font, cp);
        if (ren.kerning)
            pen += kerning_after(&left, m.glyph);
        pen += m.advance;
        if (!visit(off, pen))
            return;
    }
    line_end(pen);
}

int saturated(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX));
}

} // namespace

int ren_measure_text(const char *str, int *width, int *height)
{
    if (not_ready())
        return -1;
    if (width == nullptr || height == nullptr) {
        ren_errno = REN_INVAL;
        return -1;
    }
    *width = 0;
    *height = 0;
    if (str == nullptr || *str == '\0')
        return 0;
    int64_t widest = 0;
    int64_t lines = 0;
    walk_text(
        str, [](size_t, int64_t) { return true; },
        [&](int64_t pen) {
            widest = std::max(widest, pen);
            ++lines;
            return true;
        });
    *width = saturated(widest);
    *height = saturated(lines * ren.font->glyph_max_h);
    return 0;
}

int ren_fit_text(const char *str, int max_width, int *bytes, int *width)
{
    if (not_ready())
        return -1;
    if (bytes == nullptr || width == nullptr) {
        ren_errno = REN_INVAL;
        return -1;
    }
    *bytes = 0;
    *width = 0;
    if (str == nullptr || max_width < 0)
        return 0;
    walk_text(
        str,
        [&](size_t end, int64_t pen) {
            if (pen > max_width)
                return false;
            *bytes = saturated(static_cast<int64_t>(end));
            *width = static_cast<int>(pen);
            return true;
        },
        [](int64_t) { return false; }); // the first line only
    return 0;
}

int ren_set_text_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    if (not_ready())
        return -1;
    ren.text_color = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    return 0;
}

int ren_line_height()
{
    if (not_ready())
        return -1;
    return static_cast<int>(ren.font->glyph_max_h);
}
