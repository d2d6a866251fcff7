// core_inspect: the core's inner calls, for tests, benchmarks, fuzz targets and
// tools: a font's atlas, texture and pending quads, the text loop without a draw, a
// renderer's counts. Not installed: programs use ren_core.h alone.
#pragma once

#include <cstdint>

#include "ren_core.h"
#include "renderer.h"
#include "stack.h"

struct font_atlas;
struct font_glyph;

// The last failure's REN_ERR code, in any renderer.
[[nodiscard]] int ren_error();

// An open font's atlas and texture (null and 0 for any other handle).
[[nodiscard]] font_atlas *ren_font_atlas(ren_font *font);
[[nodiscard]] uintptr_t ren_font_texture(const ren_font *font);
// The texture of page of an open font's atlas; 0 for a page without one or a font not open.
[[nodiscard]] uintptr_t ren_font_page_texture(const ren_font *font, unsigned int page);

// A renderer's counts since it was made (all zero for a handle not live).
[[nodiscard]] ren_stats ren_renderer_stats(const ren_renderer *r);
// The bytes of the font files r's fonts read, each file counted once.
[[nodiscard]] long long ren_renderer_file_bytes(const ren_renderer *r);

// The text loop of ren_font_draw on its own: lays str out in font and its fallbacks
// into their pending quads (trace lines included) without drawing them, unless a new
// glyph needs them drawn first, clipped to clip then. They stay until a draw of the
// font draws them or ren_font_discard forgets them.
int ren_font_layout_clipped(ren_font *font, const char *str, int x, int y, const ren_rect *clip);
int ren_font_layout(ren_font *font, const char *str, int x, int y);
void ren_font_discard(ren_font *font);
// font's own pending quads (an empty stack for a font not open).
[[nodiscard]] const vtstack *ren_font_pending(const ren_font *font);
// The trace line of one glyph of font's atlas, as the text loop writes it.
void ren_font_print_trace(ren_font *font, const font_glyph *g);

// The lines ren_font_draw_paragraph would break str into at width, counted, without
// drawing them; -1 as ren_font_measure fails.
[[nodiscard]] int ren_font_paragraph_lines(ren_font *font, const char *str, int width);

// Kerning of font on (when the font kerns) or off, to compare the two.
void ren_font_set_kerning(ren_font *font, bool on);

// How many times a font's system fallbacks have asked fontconfig which font covers a
// code point, in this process.
[[nodiscard]] long ren_system_font_lookups();
// How many glyphs of str, laid out in font as drawing lays it out, are their font's
// missing glyph; -1 as ren_font_measure fails.
[[nodiscard]] long ren_font_missing_glyphs(ren_font *font, const char *str);
