// ren_inspect: the renderer's inner calls, for tests, benchmarks, fuzz targets and
// tools: vertex stacks, texture makers, the default font's atlas and the text loop
// on its own. Not installed: programs use ren.h alone.
#pragma once

#include "draw.h"
#include "ren.h"
#include "stack.h"

struct font_atlas;
struct font_glyph;

// The message for any code: codes are reduced modulo the table's 14 entries.
[[nodiscard]] const char *ren_strerror_of(long code);

// The last failure's REN_ERR code.
[[nodiscard]] int ren_error();

// The default font's atlas (null before ren_init), and any open font's.
[[nodiscard]] font_atlas *ren_atlas();
[[nodiscard]] font_atlas *ren_font_atlas(ren_font *font);

// The draw counts of ren_stats since init.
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
// The same for any font: its glyphs and its fallbacks' laid out without a draw, then
// forgotten by ren_font_discard.
int ren_font_layout(ren_font *font, const char *str, int x, int y);
void ren_font_discard(ren_font *font);
[[nodiscard]] const vtstack *ren_batch();

// The lines ren_font_draw_paragraph would break str into at width, counted, without
// drawing them; -1 as ren_font_measure fails.
[[nodiscard]] int ren_font_paragraph_lines(ren_font *font, const char *str, int width);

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

// How many times a font's system fallbacks have asked fontconfig which font covers a
// code point, in this process.
[[nodiscard]] long ren_system_font_lookups();
// How many glyphs of str, laid out in font as drawing lays it out, are their font's
// missing glyph; -1 as ren_font_measure fails.
[[nodiscard]] long ren_font_missing_glyphs(ren_font *font, const char *str);
