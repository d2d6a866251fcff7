// shape: one line of text as HarfBuzz shapes it and the bidirectional algorithm
// orders it, for a font and its fallbacks. The line is split into runs of one
// embedding level, one script and one font, each run shaped over the font bytes the
// atlas holds (HarfBuzz's own OpenType functions), and the runs put in visual order.
// Knows nothing of atlases' cells, quads or GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct font_atlas;
struct hb_font_t;
struct hb_buffer_t;

// One glyph of a shaped line, in visual order.
struct shaped_glyph {
    int font;         // 0: the line's own font, i: the fallback i - 1
    uint32_t glyph;   // the glyph index in that font
    int64_t x;        // pen position from the line's start, offset included, 1/64 px
    int32_t y;        // offset upward from the baseline, 1/64 px
    int32_t advance;  // how far the glyph moves the pen, 1/64 px
    uint32_t cluster; // the byte offset in the line where the glyph's cluster starts
};

struct shaped_line {
    std::vector<shaped_glyph> glyphs;
    int64_t advance; // of the whole line, 1/64 px
};

// A HarfBuzz font over atlas's font bytes at its pixel height (the bytes must
// outlive it). Exhausted memory is fatal. Released with shape_font_free (null: ignored).
[[nodiscard]] hb_font_t *shape_font_make(const font_atlas *atlas);
void shape_font_free(hb_font_t *font);

// The line's len bytes of UTF-8 (no line feed among them; malformed sequences are
// U+FFFD), shaped with fonts[0] and, for the code points it maps to no glyph, the
// first of fonts[1..] that maps each. atlases[i] is fonts[i]'s atlas. The base
// direction is that of the first strong character (left to right without one).
// buffer is the caller's HarfBuzz buffer to shape in (its contents are replaced).
void shape_line(const char *line, size_t len, hb_font_t *const *fonts, font_atlas *const *atlases,
                int font_count, hb_buffer_t *buffer, shaped_line *out);
