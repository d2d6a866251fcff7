// ren_inspect: the inner calls of ren.h's side, for tests, benchmarks, fuzz targets
// and tools: the default renderer's atlas, counts and text loop, and GL texture
// makers; the core's own are in core_inspect.h. Not installed: programs use ren.h.
#pragma once

#include "core_inspect.h"
#include "draw.h"
#include "ren.h"
#include "stack.h"

struct font_atlas;
struct font_glyph;

// The default font's atlas (null before ren_init).
[[nodiscard]] font_atlas *ren_atlas();

// The default renderer's counts since init.
[[nodiscard]] ren_stats ren_get_stats();

// The text loop of ren_render_text on its own, with the default font: decodes and
// lays out str into the batch (trace lines included) without drawing it, unless a
// new glyph needs the batch drawn first. The batch stays until ren_render_text draws
// it or ren_discard_batch empties it.
int ren_layout_text(const char *str, int x, int y, int w, int h);
// The trace line of one glyph of the default font (a record its atlas handed out),
// as the text loop writes it to the trace stream.
void ren_print_trace(const font_glyph *g);
void ren_discard_batch();
[[nodiscard]] const vtstack *ren_batch();

// Kerning of the default font on (after init, when the font kerns) or off, to
// compare the two.
void ren_set_kerning(bool on);

// 2D textures from tightly packed 8-bit pixels (GL_RED, GL_RGB, GL_RGBA), left bound
// to GL_TEXTURE_2D, level 0 only, wrap GL_REPEAT, with upscale as the magnification
// and downscale as the minification filter (GL_NEAREST or GL_LINEAR). Rows must be
// multiples of 4 bytes. 0 with REN_INVAL for a null buf or a size not above 0
// (no GL call made), or with REN_TEXTURE when no name is had.
[[nodiscard]] unsigned int ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale);
[[nodiscard]] unsigned int ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
[[nodiscard]] unsigned int ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);
