// glyph_run: one line of text as the glyphs that draw it, in visual order, with
// where each goes and which bytes it came from. The shaper and the code-point walk
// both make them; drawing, measuring, fitting and breaking read nothing else.
#pragma once

#include <cstdint>
#include <vector>

// One glyph of a line. Positions are 1/64 px from the line's start, unrounded.
struct run_glyph {
    uint32_t key;     // what its font's atlas caches it under: a code point or an index key
    uint32_t glyph;   // its glyph index in that font
    int32_t font;     // 0: the line's own font, i: the line's fallback i - 1
    int32_t y;        // offset upward from the baseline
    int64_t x;        // the pen where the glyph's origin goes: kerning and offsets included
    int32_t advance;  // how far the glyph moves the pen
    int32_t kern;     // the pen's move before it, kerning with the glyph before (in x already)
    uint32_t cluster; // byte offset in the line of the first byte of its cluster
};

struct glyph_run {
    std::vector<run_glyph> glyphs;
    int64_t advance; // of the whole line
};
