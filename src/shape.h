// shape: one line of text as HarfBuzz shapes it and the bidirectional algorithm
// orders it, for a font and its fallbacks. The line is split into runs of one
// embedding level, one script and one font, each run shaped over the font bytes the
// atlas holds (HarfBuzz's own OpenType functions), and the runs put in visual order.
// Knows nothing of atlases' cells, quads or GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glyph_run.h"
#include "utf8.h"

struct font_atlas;
struct hb_font_t;
struct hb_buffer_t;

// A HarfBuzz font over atlas's font bytes at its pixel height (the bytes must
// outlive it). Exhausted memory throws std::bad_alloc. Released with shape_font_free (null: ignored).
[[nodiscard]] hb_font_t *shape_font_make(const font_atlas *atlas);
void shape_font_free(hb_font_t *font);

// The fonts a code point may be shaped with: fonts[first, first + count), the first
// that maps it, or fonts[first] when none does.
struct shape_choice {
    int first, count;
};

// A line (no line feed in it) decoded as codes, shaped with fonts[0] and, for the code points it maps to no glyph, the first of
// fonts[1..] that maps each, into out: glyphs in visual order keyed by index, their
// kern 0 (HarfBuzz's kerning is in its advances), each with its embedding level.
// With choices (one per code), code i takes its font from choices[i] instead.
// atlases[i] is fonts[i]'s atlas. The base direction is that of the first strong
// character (left to right without one). buffer is the caller's HarfBuzz buffer to
// shape in (its contents are replaced).
// Marks in a row past 30 are cut by U+034F as Unicode's stream-safe format cuts
// them, so no cluster costs the shaper more than its share. Memory running out
// (HarfBuzz's buffer, FriBidi, the run) throws std::bad_alloc; a run the font's
// substitutions turn into more than shape_most_glyphs_per_code_point glyphs a code
// point throws shaping_refused, leaving out partial.
void shape_line(const std::vector<line_code> &codes, hb_font_t *const *fonts,
                font_atlas *const *atlases, int font_count, hb_buffer_t *buffer, glyph_run *out,
                const shape_choice *choices = nullptr);
constexpr unsigned int shape_most_glyphs_per_code_point = 8;
struct shaping_refused {};

// The font's ascent, descent (negative below the baseline) and line gap as HarfBuzz
// reads them (OS/2's typographic values when the font asks for them, else hhea's),
// in 1/64 px at font's scale.
struct shape_extents {
    int32_t ascent, descent, line_gap;
};
[[nodiscard]] shape_extents shape_font_extents(hb_font_t *font);

// The font's em in 1/64 px: the scale it shapes at.
[[nodiscard]] int shape_font_em_64(hb_font_t *font);
