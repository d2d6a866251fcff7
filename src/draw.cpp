// draw: the GL side. Owns nothing of its own but what a draw_state names: the
// font program, the vertex buffer and array; makes textures for the caller to own.
// Uploads atlas images and draws batches of quads; error lines go to the trace
// stream. Reads what a context offers, and keeps a program's context as it was
// around ren's calls. Never lays text out, never touches SDL or the atlas's contents.
#include "draw.h"

#include <GL/glew.h>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ren_core.h"
#include "util.h"

// >>the context ---------------------------------------------------------------------

namespace {

bool has_extension(const char *name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto *each = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (each != nullptr && strcmp(each, name) == 0)
            return true;
    }
    return false;
}

// Only a context of 3.2 or later has a profile to ask for; a 3.1 context keeps the
// fixed functions when it offers GL_ARB_compatibility, a 3.0 one unless it was made
// forward-compatible.
bool is_compatibility(int version)
{
    if (version >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        return (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    }
    if (version == 31)
        return has_extension("GL_ARB_compatibility");
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    return (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) == 0;
}

} // namespace

draw_features draw_features_of_current()
{
    int major = 0, minor = 0;
    const auto *text = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (text == nullptr || sscanf(text, "%d.%d", &major, &minor) != 2)
        return {};
    const int version = major * 10 + minor;
    draw_features f{};
    f.samplers = version >= 33 || has_extension("GL_ARB_sampler_objects");
    f.compatibility = is_compatibility(version);
    GLint planes = 0;
    glGetIntegerv(GL_MAX_CLIP_DISTANCES, &planes);
    f.clip_planes = std::clamp(planes, 0, 32);
    return f;
}

// >>shaders ---------------------------------------------------------------------------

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
    auto *log_str = static_cast<char *>(xmalloc(static_cast<size_t>(log_length) + 1));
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
GLuint shader_compile(shader_text src, GLuint type, int *error)
{
    const char *shader = src.text;
    const int length = src.length;
    GLuint s = glCreateShader(type);
    if (s == 0) {
        *error = REN_VERTEX; // either stage: no separate code is recorded
        return 0;
    }
    const void *nul = memchr(shader, '\0', static_cast<size_t>(length));
    if (nul != nullptr) {
        fprintf(stderr, "Compile failure in %s shader:\nNUL byte at offset %ld of the source\n",
                stage_name(static_cast<GLint>(type)), static_cast<long>(static_cast<const char *>(nul) - shader));
        glDeleteShader(s);
        *error = REN_COMPILE;
        return 0;
    }
    const GLint len = length;
    glShaderSource(s, 1, &shader, &len);
    glCompileShader(s);
    if (shader_compile_error(s) != 0) {
        glDeleteShader(s);
        *error = REN_COMPILE;
        return 0;
    }
    return s;
}

} // namespace

unsigned int draw_shader(shader_text source, bool vertex, int *error)
{
    return shader_compile(source, vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, error);
}

int draw_program_link(unsigned int vs, unsigned int fs, draw_program *out)
{
    *out = {};
    int error = REN_SUCCESS;
    GLuint prog = glCreateProgram();
    if (prog == 0) {
        error = REN_PROGRAM;
    } else {
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        if (shader_link_error(prog) != 0) {
            error = REN_LINK;
            glDeleteProgram(prog);
            prog = 0;
        } else {
            glDetachShader(prog, vs);
            glDetachShader(prog, fs);
        }
    }
    // Detached shaders are no longer needed; attached ones go with their program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (prog == 0)
        return error;
    out->prog = prog;
    out->viewsize_loc = glGetUniformLocation(prog, "viewsize");
    out->texturesize_loc = glGetUniformLocation(prog, "texturesize");
    // Optional: a program of the caller's own may draw in one colour of its own.
    out->textcolor_loc = glGetUniformLocation(prog, "textcolor");
    if (out->viewsize_loc == -1 || out->texturesize_loc == -1) {
        glDeleteProgram(prog);
        *out = {};
        return REN_UNIFORM;
    }
    return REN_SUCCESS;
}

// >>textures --------------------------------------------------------------------------

// The three texture kinds differ only in the pixel format, used both as the internal
// format and for the upload. Rows are tightly packed and GL's default unpack
// alignment of 4 is kept, so a row must be a multiple of 4 bytes.
unsigned int draw_texture_2d(unsigned int format, const char *buf, int w, int h, int upscale,
                             int downscale, int *error)
{
    if (buf == nullptr || w <= 0 || h <= 0) {
        *error = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    if (t == 0) {
        *error = REN_TEXTURE;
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

// Atlas pixels are read from client memory, rows of row_length texels packed
// tightly: whatever buffer or skips a program left set are put aside.
static void unpack_from_memory(GLint row_length)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

int draw_atlas_texture(int w, int h, bool colour, unsigned int *texture)
{
    *texture = 0;
    // A font with a wide box can ask for an atlas beyond the driver's largest
    // texture; GL would refuse it and every glyph would sample nothing.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (w <= 0 || h <= 0 || w > max_size || h > max_size)
        return REN_TEXTURE;
    GLuint t = 0;
    glGenTextures(1, &t);
    if (t == 0)
        return REN_TEXTURE;
    unpack_from_memory(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t);
    if (colour)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A refused image leaves the texture without one; asked this way rather than
    // through glGetError, which would also take errors that are not ours.
    GLint made_width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &made_width);
    if (made_width != w) {
        glDeleteTextures(1, &t);
        return REN_TEXTURE;
    }
    *texture = t;
    return REN_SUCCESS;
}

void draw_atlas_update(unsigned int texture, bool colour, int x, int y, int w, int h, const unsigned char *pixels,
                       int stride)
{
    // The changed cells are read out of the whole image's rows.
    unpack_from_memory(colour ? stride / 4 : stride);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, colour ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// >>drawing ---------------------------------------------------------------------------

namespace {

const char *gl_error_name(GLenum code)
{
    switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "unknown";
    }
}

} // namespace

// Several pending errors come out one per check.
unsigned int draw_check(FILE *trace)
{
    GLenum e = glGetError();
    if (e != GL_NO_ERROR && trace != nullptr)
        fprintf(trace, "glError: %d %s\n", static_cast<int>(e), gl_error_name(e));
    return e;
}

int draw_setup(draw_state *d, FILE *trace)
{
    d->trace = trace;
    d->text_color = {1.0f, 1.0f, 1.0f, 1.0f};
    glGenBuffers(1, &d->buffer);
    if (d->buffer == 0)
        return REN_BUFFER;
    // The attribute layout is fixed, so it is recorded once in a vertex array.
    glGenVertexArrays(1, &d->vertex_array);
    if (d->vertex_array == 0)
        return REN_BUFFER;
    glBindVertexArray(d->vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, d->buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, sizeof(v_text),
                          reinterpret_cast<const void *>(offsetof(v_text, pos)));
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, sizeof(v_text),
                          reinterpret_cast<const void *>(offsetof(v_text, uv)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return REN_SUCCESS;
}

void draw_teardown(draw_state *d)
{
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteVertexArrays(1, &d->vertex_array);
    glDeleteBuffers(1, &d->buffer);
    glDeleteProgram(d->program.prog);
    glDeleteProgram(d->colour_program.prog);
    *d = {};
}

// Asked in an order that raises no error whatever the names now are: a uniform is
// looked up only in a program that is linked.
bool draw_objects_are_ours(const draw_state *d)
{
    const GLuint prog = d->program.prog;
    if (glIsProgram(prog) == GL_FALSE || glIsBuffer(d->buffer) == GL_FALSE ||
        glIsVertexArray(d->vertex_array) == GL_FALSE)
        return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE && glGetUniformLocation(prog, "viewsize") == d->program.viewsize_loc &&
           glGetUniformLocation(prog, "texturesize") == d->program.texturesize_loc;
}

// The clip comes in layout space (top-left origin, y down); GL's scissor box
// counts from the viewport's lower-left corner. A negative size is an empty box,
// which GL would refuse (keeping the previous box) rather than clip everything. The
// sums wrap in 32 bits like the pen, so any coordinates are well defined.
static void apply_clip(const draw_state *d, const draw_clip *clip)
{
    if (clip == nullptr) {
        if (d->has_scissor)
            glScissor(d->s_x, d->s_y, d->s_w, d->s_h);
        else
            glScissor(d->x, d->y, d->width, d->height);
        return;
    }
    const int w = std::max(clip->w, 0);
    const int h = std::max(clip->h, 0);
    auto bottom = static_cast<uint32_t>(clip->y) + static_cast<uint32_t>(h);
    auto left = static_cast<uint32_t>(d->x) + static_cast<uint32_t>(clip->x);
    auto top_edge = static_cast<uint32_t>(d->y) + static_cast<uint32_t>(d->height);
    glScissor(static_cast<int>(left), static_cast<int>(top_edge - bottom), w, h);
}

// In the program's context every item of state that could hide, tint or reshape
// the text is set to what ren's own context has from the start. The stencil and depth
// tests are turned off rather than given functions: off, they neither discard nor
// write. A sampler object on unit 0 would override the atlas's filters (one wanting
// mipmaps leaves the texture incomplete, and it samples black).
static void set_text_state(const draw_features &f)
{
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_SCISSOR_TEST);
    for (GLenum cap : {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_COLOR_LOGIC_OP, GL_RASTERIZER_DISCARD,
                       GL_FRAMEBUFFER_SRGB})
        glDisable(cap);
    for (int i = 0; i < f.clip_planes; ++i)
        glDisable(static_cast<GLenum>(GL_CLIP_DISTANCE0 + i));
    if (f.samplers)
        glBindSampler(0, 0);
    if (f.compatibility)
        glDisable(GL_ALPHA_TEST);
}

int draw_quads(draw_state *d, unsigned int texture, bool colour, int tex_w, int tex_h, const v_text *quads,
               int count, const draw_clip *clip)
{
    if (d->borrowed) {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        d->x = viewport[0];
        d->y = viewport[1];
        d->width = viewport[2];
        d->height = viewport[3];
        set_text_state(d->features);
    } else {
        glViewport(0, 0, d->width, d->height);
    }
    // Colour texels are premultiplied: they are added over the window as they are.
    const draw_program &program = colour ? d->colour_program : d->program;
    if (colour)
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program.prog);
    glBindVertexArray(d->vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, d->buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    apply_clip(d, clip);
    glUniform2i(program.viewsize_loc, d->width, d->height);
    glUniform2i(program.texturesize_loc, tex_w, tex_h);
    if (program.textcolor_loc != -1)
        glUniform4fv(program.textcolor_loc, 1, d->text_color.data());
    draw_check(d->trace);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * GLsizeiptr{sizeof(v_text)}, quads,
                 GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, count);
    // The vertices did not reach the GPU: nothing of the batch was drawn.
    const bool stored = draw_check(d->trace) != GL_OUT_OF_MEMORY;
    if (colour)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    return stored ? REN_SUCCESS : REN_BUFFER;
}

// >>the program's state -----------------------------------------------------------------

namespace {

unsigned char enabled(GLenum cap)
{
    return glIsEnabled(cap) == GL_TRUE ? 1 : 0;
}

void set_enabled(GLenum cap, unsigned char on)
{
    if (on != 0)
        glEnable(cap);
    else
        glDisable(cap);
}

} // namespace

draw_saved draw_take_over(draw_features features)
{
    draw_saved s{};
    s.features = features;
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture_2d);
    if (features.samplers)
        glGetIntegerv(GL_SAMPLER_BINDING, &s.sampler);
    s.blend = enabled(GL_BLEND);
    s.scissor = enabled(GL_SCISSOR_TEST);
    s.depth = enabled(GL_DEPTH_TEST);
    s.cull = enabled(GL_CULL_FACE);
    s.stencil = enabled(GL_STENCIL_TEST);
    s.logic_op = enabled(GL_COLOR_LOGIC_OP);
    s.discard = enabled(GL_RASTERIZER_DISCARD);
    s.srgb = enabled(GL_FRAMEBUFFER_SRGB);
    for (int i = 0; i < features.clip_planes; ++i)
        s.clip_planes |= unsigned{enabled(static_cast<GLenum>(GL_CLIP_DISTANCE0 + i))} << i;
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend_src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blend_dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_dst_alpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blend_equation_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blend_equation_alpha);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    std::copy(mask, mask + 4, s.color_mask);
    glGetIntegerv(GL_POLYGON_MODE, s.polygon_mode);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpack_buffer);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpack_alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.unpack_row_length);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s.unpack_skip_rows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.unpack_skip_pixels);
    if (features.compatibility) {
        s.alpha_test = enabled(GL_ALPHA_TEST);
        glGetFloatv(GL_RED_SCALE, &s.red_scale);
        glGetFloatv(GL_RED_BIAS, &s.red_bias);
        GLboolean map_color = GL_FALSE;
        glGetBooleanv(GL_MAP_COLOR, &map_color);
        s.map_color = map_color;
        // Texels are coverage as the rasteriser made it, for every upload of the call.
        glPixelTransferf(GL_RED_SCALE, 1.0f);
        glPixelTransferf(GL_RED_BIAS, 0.0f);
        glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    }
    return s;
}

void draw_give_back(const draw_saved *s)
{
    glUseProgram(static_cast<GLuint>(s->program));
    glBindVertexArray(static_cast<GLuint>(s->vertex_array));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s->array_buffer));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s->texture_2d));
    glActiveTexture(static_cast<GLenum>(s->active_texture));
    if (s->features.samplers)
        glBindSampler(0, static_cast<GLuint>(s->sampler));
    set_enabled(GL_BLEND, s->blend);
    set_enabled(GL_SCISSOR_TEST, s->scissor);
    set_enabled(GL_DEPTH_TEST, s->depth);
    set_enabled(GL_CULL_FACE, s->cull);
    set_enabled(GL_STENCIL_TEST, s->stencil);
    set_enabled(GL_COLOR_LOGIC_OP, s->logic_op);
    set_enabled(GL_RASTERIZER_DISCARD, s->discard);
    set_enabled(GL_FRAMEBUFFER_SRGB, s->srgb);
    for (int i = 0; i < s->features.clip_planes; ++i)
        set_enabled(static_cast<GLenum>(GL_CLIP_DISTANCE0 + i), (s->clip_planes >> i) & 1u);
    glBlendFuncSeparate(static_cast<GLenum>(s->blend_src_rgb), static_cast<GLenum>(s->blend_dst_rgb),
                        static_cast<GLenum>(s->blend_src_alpha), static_cast<GLenum>(s->blend_dst_alpha));
    glBlendEquationSeparate(static_cast<GLenum>(s->blend_equation_rgb), static_cast<GLenum>(s->blend_equation_alpha));
    glColorMask(s->color_mask[0], s->color_mask[1], s->color_mask[2], s->color_mask[3]);
    // Core contexts take one mode for both faces (GL_FRONT alone is an error there),
    // and only a compatibility context can have set two.
    if (s->polygon_mode[0] == s->polygon_mode[1]) {
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(s->polygon_mode[0]));
    } else {
        glPolygonMode(GL_FRONT, static_cast<GLenum>(s->polygon_mode[0]));
        glPolygonMode(GL_BACK, static_cast<GLenum>(s->polygon_mode[1]));
    }
    glScissor(s->scissor_box[0], s->scissor_box[1], s->scissor_box[2], s->scissor_box[3]);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s->unpack_buffer));
    glPixelStorei(GL_UNPACK_ALIGNMENT, s->unpack_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s->unpack_row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, s->unpack_skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, s->unpack_skip_pixels);
    if (s->features.compatibility) {
        set_enabled(GL_ALPHA_TEST, s->alpha_test);
        glPixelTransferf(GL_RED_SCALE, s->red_scale);
        glPixelTransferf(GL_RED_BIAS, s->red_bias);
        glPixelTransferi(GL_MAP_COLOR, s->map_color);
    }
}
