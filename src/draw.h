// draw: the GL side of the renderer. Builds the font program, makes textures and
// keeps atlas textures up to date, and draws a batch of quads with the viewport,
// clip and colour asked for, reporting GL errors on the trace stream. In a context
// of the program's it saves and gives back the state its calls change, and tells
// whether ren's objects are still there. Lays nothing out and never touches SDL;
// the caller makes its context current first.
#pragma once

#include <array>
#include <cstdio>

#include "builtin_shaders.h"
#include "stack.h"

struct draw_program {
    unsigned int prog; // 0: none
    int viewsize_loc;
    int texturesize_loc;
    int textcolor_loc; // -1 when the program has no such uniform
};

// What the context ren draws in has beyond OpenGL 3.0, read once when ren starts
// in it: sampler objects (3.3, or GL_ARB_sampler_objects), its user clip planes
// (GL_MAX_CLIP_DISTANCES of them, at most 32 counted), and whether it is a
// compatibility context, whose fixed-function state (the alpha test, pixel transfer)
// reaches ren's draws and uploads; core and forward-compatible contexts have none.
struct draw_features {
    bool samplers;
    bool compatibility;
    int clip_planes;
};
[[nodiscard]] draw_features draw_features_of_current();

// Everything drawing needs besides the quads and their atlas; all zero before
// draw_setup (but for the features, read first) and after draw_teardown.
struct draw_state {
    draw_features features;
    draw_program program;
    draw_program colour_program; // ren's own, for textures of premultiplied colour texels
    unsigned int buffer;
    unsigned int vertex_array;
    // Drawing in a context of the program's own: the viewport is the program's,
    // read at each draw, and every GL state a draw changes is put back after it.
    bool borrowed;
    int x, y; // the viewport: origin in window coordinates, size in pixels
    int width;
    int height;
    bool has_scissor; // a box of ren_set_scissor's, GL window coordinates
    int s_x, s_y, s_w, s_h;
    std::array<float, 4> text_color;
    FILE *trace; // glError lines; null: none
};

// One compiled stage of source (vertex or fragment); 0 with *error REN_VERTEX or
// REN_COMPILE, the compiler's log on stderr.
[[nodiscard]] unsigned int draw_shader(shader_text source, bool vertex, int *error);
// The program linked from two compiled stages, which it deletes, its uniforms looked
// up. REN_SUCCESS, or REN_PROGRAM, REN_LINK (the log on stderr) or REN_UNIFORM with
// nothing left made.
[[nodiscard]] int draw_program_link(unsigned int vertex, unsigned int fragment, draw_program *out);

// The buffer and vertex array the quads travel through, bound to program's
// attributes; white text; trace as the glError stream. REN_SUCCESS or REN_BUFFER.
[[nodiscard]] int draw_setup(draw_state *d, FILE *trace);
// Deletes what draw_setup and draw_program_build made (names 0 are skipped) and
// empties d.
void draw_teardown(draw_state *d);
// Whether the names d holds still are the objects draw_setup and draw_program_link
// made, in the context now current: a linked program under ren's name with ren's
// uniforms where the link put them, and the buffer and vertex array. A context made
// anew holds objects of its own under those names, or none. Only asks: no state is
// changed and no GL error raised.
[[nodiscard]] bool draw_objects_are_ours(const draw_state *d);

// A 2D texture of w x h tightly packed 8-bit pixels of format (GL_RED, GL_RGB or
// GL_RGBA), as the ren_texture*_2d makers describe it: 0 with *error REN_INVAL or
// REN_TEXTURE on failure.
[[nodiscard]] unsigned int draw_texture_2d(unsigned int format, const char *buf, int w, int h,
                                           int upscale, int downscale, int *error);

// An atlas texture of w x h one-channel texels, or RGBA ones when colour, contents
// undefined, left bound to unit 0. REN_SUCCESS, or REN_TEXTURE when it is larger
// than the driver's largest texture or the driver refuses it (*texture is then 0).
[[nodiscard]] int draw_atlas_texture(int w, int h, bool colour, unsigned int *texture);
// Replaces the w x h texels at (x, y) of an atlas texture (colour: of RGBA texels)
// with pixels, rows stride bytes apart.
void draw_atlas_update(unsigned int texture, bool colour, int x, int y, int w, int h, const unsigned char *pixels,
                       int stride);

// A clip box in layout pixels (origin top-left, y down); a negative size is empty.
struct draw_clip {
    int x, y, w, h;
};

// Draws the quads sampling texture (the atlas's) in one call, with the font program,
// or for a colour texture ren's colour program (the texels, premultiplied, times the
// text colour's alpha, added over the window), clipped to clip, or
// with a null clip to the ren_set_scissor box when one is set and else not at all.
// In a borrowed context the viewport is read first and the state the text needs set:
// blending of the source's alpha over the window by addition, every colour channel
// written, polygons filled, the scissor test on; the depth and stencil tests, face
// culling, the logic op, rasterizer discard, sRGB writes, every user clip plane and a
// compatibility context's alpha test off; no sampler object on unit 0. The caller
// restores (draw_give_back). GL errors
// between the steps are reported on the trace stream. REN_SUCCESS, or REN_BUFFER when
// the driver had no memory for the vertices.
[[nodiscard]] int draw_quads(draw_state *d, unsigned int texture, bool colour, int tex_w, int tex_h,
                             const v_text *quads, int count, const draw_clip *clip);

// Reads exactly one pending GL error, writes its "glError:" line to trace and returns
// it (GL_NO_ERROR when none was pending).
unsigned int draw_check(FILE *trace);

// The program's GL state a call of ren's may change, as it was: current program,
// vertex array, array buffer, active texture unit and unit 0's 2D texture and sampler
// object; blending (enable, the four factors, the colour and alpha equations); the
// colour write mask; the polygon mode of front and back faces; the scissor test and
// box; the depth and stencil tests, face culling, the logic op, rasterizer discard,
// sRGB writes and each user clip plane (enables only: with a test off its function
// and values change nothing); the pixel unpack buffer and the unpack alignment, row
// length and skipped rows and pixels; in a compatibility context the alpha test and
// the red scale, red bias and colour mapping of pixel transfer (a one-channel image
// keeps only red, so the others' scales and biases never reach the atlas).
struct draw_saved {
    draw_features features;
    int program, vertex_array, array_buffer, active_texture, texture_2d, sampler;
    unsigned char blend, scissor, depth, cull, stencil, logic_op, discard, srgb, alpha_test;
    unsigned int clip_planes; // bit i: GL_CLIP_DISTANCE0 + i enabled
    int blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha;
    int blend_equation_rgb, blend_equation_alpha;
    unsigned char color_mask[4];
    int polygon_mode[2]; // front, back
    int scissor_box[4];
    int unpack_buffer, unpack_alignment, unpack_row_length, unpack_skip_rows, unpack_skip_pixels;
    float red_scale, red_bias;
    unsigned char map_color;
};
// Saves that state in a context with these features, and sets what uploads read but
// do not set themselves: a compatibility context's pixel transfer then passes texels
// unchanged (red scale 1, bias 0, no colour map) until draw_give_back.
[[nodiscard]] draw_saved draw_take_over(draw_features features);
void draw_give_back(const draw_saved *saved);
