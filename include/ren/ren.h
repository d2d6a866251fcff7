// ren: a small OpenGL text renderer on an SDL2 window. It owns the GL context, the
// glyph atlas and its texture, the font shader program and the vertex buffer, keeps
// all its state in one process-wide record, and reports failures as REN_ERR codes.
// Every call runs on the thread that called ren_init or ren_init_with.
#pragma once

#include <cstdint>

struct SDL_Window;

enum REN_ERR {
    REN_SUCCESS = 0,
    REN_ERRNO,
    REN_INVAL,
    REN_VERTEX,
    REN_FRAGMENT,
    REN_PROGRAM,
    REN_COMPILE,
    REN_LINK,
    REN_TEXTURE,
    REN_CONTEXT,
    REN_GLEW,
    REN_FONT,
    REN_BUFFER,
    REN_UNIFORM,
};

// What the renderer loads. The paths are read when ren_init_with runs; each
// shader file's whole text is its stage's source.
struct ren_options {
    const char *font_path;            // TrueType/OpenType font (or collection) to load
    int pixel_height;                 // the font's pixel height, above 0
    const char *vertex_shader_path;   // null: the built-in vertex shader
    const char *fragment_shader_path; // null: the built-in fragment shader
    const char *atlas_png_path;       // null: the atlas image is never written
};

// Brings the renderer up on w: GL context (OpenGL 3.0 or later), fixed GL state, GLEW,
// the atlas of the options' font at their pixel height (written as a PNG at
// atlas_png_path on every change), its texture, the shader program, the vertex
// buffer, and a grey clear. 0 on success; -1 on failure, or GLEW's own non-zero
// code when GLEW cannot start; ren_strerror() then names the cause. An unreadable
// resource is -1 with REN_ERRNO and errno set; null options, a null font path or a
// pixel height not above 0 are REN_INVAL. A failure releases everything the call
// made, so a later call may succeed on the same window. A second init without
// ren_free in between is REN_INVAL.
[[nodiscard]] int ren_init_with(SDL_Window *w, const ren_options *options);

// ren_init_with of "./monospace.ttf" at 20 px, "./font_vertshader.glsl" and
// "./font_fragshader.glsl", writing "./atlas.png", except that a missing or
// unreadable resource file ends the process with a message on stderr.
[[nodiscard]] int ren_init(SDL_Window *w);

// Releases everything init made, the GL context included, before the window is
// destroyed; with another context current, the renderer's is made current for it
// and the other one current again after.
// Safe before any init, after a failed one, and twice; a new init may follow.
// Always 0.
int ren_free();

// The message of the last failure ("Success" before any); never null. A later
// success does not reset it.
[[nodiscard]] const char *ren_strerror();

// Draws the UTF-8 text str (null draws nothing) into the back buffer in the text
// colour with its pen starting at (x, y), clipped to the rectangle x, y, w, h, and
// prints each glyph's trace line on stdout. Pen and clip rectangle are
// in window pixels, origin at the top-left corner, y down. Each glyph moves the pen
// right by its advance; a line feed is not drawn: it returns the pen to x and moves
// it down one line (the atlas's cell height). Malformed UTF-8 draws as U+FFFD.
// Coordinates sum in 32-bit two's complement, so any int values are well defined;
// a negative w or h is an empty clip box. Between two glyphs of a line the pen also
// moves by the pair's kerning, rounded to whole pixels, when the font kerns. size
// is accepted and not used. 0 when drawn; -1 with REN_INVAL before init or after
// ren_free (nothing drawn), or with REN_FONT or REN_TEXTURE when a glyph cannot be
// had, leaving the glyphs laid out so far in the batch, to be drawn ahead of the
// next call's own.
// One upload and one draw call per string, except when a glyph new to the atlas
// takes a cell that a glyph still waiting in the batch samples: the batch is then
// drawn first, so every glyph shows its own picture.
int ren_render_text(const char *str, int x, int y, int w, int h, int size);

// Size of the box str would cover if drawn now: *width = the pen advance of its
// widest line (advances and kerning as drawing uses them), *height = line height x
// (1 + line feeds); 0 x 0 for an empty or null string. Malformed UTF-8 measures as
// U+FFFD, as it draws. Sizes past INT_MAX saturate there. Prints nothing, draws
// nothing, changes no atlas cell and no glyph's age. 0; -1 with REN_INVAL before
// init, after ren_free, or for a null output pointer.
[[nodiscard]] int ren_measure_text(const char *str, int *width, int *height);

// The longest start of str's first line, in whole code points, whose advance is at
// most max_width: its length in bytes (*bytes) and its advance (*width). Stops
// before a line feed; a malformed sequence counts as one code point; a max_width
// below the first code point's advance, or negative, fits 0 bytes. 0; -1 with
// REN_INVAL as for ren_measure_text.
[[nodiscard]] int ren_fit_text(const char *str, int max_width, int *bytes, int *width);

// The colour of the text drawn by later calls, 0..255 a channel, alpha scaling the
// glyphs' coverage; white and opaque after init. It reaches the built-in fragment
// shader as the uniform "textcolor"; a shader of the caller's own without that
// uniform draws as it always does. 0; -1 with REN_INVAL before init or after ren_free.
int ren_set_text_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

// The distance between lines in pixels (the atlas's cell height); -1 with
// REN_INVAL before init or after ren_free.
[[nodiscard]] int ren_line_height();

// Store the viewport size and the scissor rectangle (GL window coordinates, origin
// at the lower-left corner, unconverted) that the next draw applies. 0; -1 with
// REN_INVAL before init or after ren_free.
int ren_update_viewport(int w, int h);
int ren_set_scissor(int x, int y, int w, int h);

// ---- vertices and vertex stacks -------------------------------------------------

struct vec2_i {
    union { int32_t x; int32_t u; };
    union { int32_t y; int32_t v; };
};

// One text vertex: position in layout pixels, texel position in atlas pixels.
struct v_text {
    vec2_i pos;
    vec2_i uv;
};

// One coloured vertex.
struct v_col {
    vec2_i pos;
    vec2_i col;
};

// A growable array handed to GL as vertex data. items is null until the first
// growth; idx elements are stored, size fit; it grows by 8 elements at a time and
// a failed enlargement leaves storage, capacity and elements as they were.
template <typename T>
struct typed_stack {
    T *items;
    int size;
    int idx;
};
using vtstack = typed_stack<v_text>;
using vcstack = typed_stack<v_col>;

// init: an empty stack, no storage. grow: add step (>= 1) zeroed elements; -1 for a
// null stack or no memory. push: copy *e on top; -1 for null arguments or no memory.
// pop: the top element, taken off; all zero when null or empty. clear: count to 0,
// storage kept; -1 for null. free: release the storage; always 0.
[[nodiscard]] vtstack vtstack_init();
int vtstack_grow(vtstack *stack, int step);
int vtstack_push(vtstack *stack, const v_text *e);
[[nodiscard]] v_text vtstack_pop(vtstack *stack);
int vtstack_clear(vtstack *stack);
int vtstack_free(vtstack *stack);

[[nodiscard]] vcstack vcstack_init();
int vcstack_grow(vcstack *stack, int step);
int vcstack_push(vcstack *stack, const v_col *e);
[[nodiscard]] v_col vcstack_pop(vcstack *stack);
int vcstack_clear(vcstack *stack);
int vcstack_free(vcstack *stack);

// 2D textures from tightly packed 8-bit pixels (GL_RED, GL_RGB, GL_RGBA), left bound
// to GL_TEXTURE_2D, level 0 only, wrap GL_REPEAT, with upscale as the magnification
// and downscale as the minification filter (GL_NEAREST or GL_LINEAR). Rows must be
// multiples of 4 bytes. 0 with REN_INVAL for a null buf or a size not above 0
// (no GL call made), or with REN_TEXTURE when no name is had.
[[nodiscard]] unsigned int ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale);
[[nodiscard]] unsigned int ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
[[nodiscard]] unsigned int ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);
