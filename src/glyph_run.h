// glyph_run: one line of text as the glyphs that draw it, in visual order, with
// where each goes and which bytes it came from. The shaper and the code-point walk
// both make them; drawing, measuring, fitting, breaking and editing read nothing
// else.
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
    uint8_t level = 0; // its bidirectional embedding level (odd: right to left); 0 unshaped
};

// One cluster of a line as editing reads it: bytes [start, end) of the line, the
// stretch of the line it covers on screen [left, right) in 1/64 px from the line's
// start (kerning before a glyph belongs to the glyph before), and its direction.
struct run_cluster {
    uint32_t start, end;
    int64_t left, right;
    bool rtl;
};

// A line's clusters for editing, worked out from its glyphs by the caret unit
// (caret.h), which says what each part holds.
struct run_edit {
    bool made = false; // false until worked out for the glyphs the run holds now
    bool rtl = false;  // the line's base direction is right to left
    std::vector<run_cluster> visual; // left to right on screen
    std::vector<uint32_t> logical;   // indices into visual in the order of the text
    std::vector<uint32_t> owners;    // the caret place of each cluster boundary on screen
};

struct glyph_run {
    std::vector<run_glyph> glyphs;
    int64_t advance; // of the whole line
    // Kept with the run, so a remembered line's carets cost a look-up; whoever lays
    // the run out anew sets edit.made to false.
    run_edit edit;
};
