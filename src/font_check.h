// font_check: byte-range checks of a TrueType/OpenType file, made before the
// rasteriser reads it, because the rasteriser trusts every offset it finds. Pure
// checks of bytes: no GL, no rasteriser calls, nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cff_check.h"

// Where the tables of one checked font lie in its file.
struct font_tables {
    uint32_t start;       // the font's table directory (0, or inside a collection)
    uint32_t glyph_count; // maxp's numGlyphs, at least 1
    uint32_t loca;        // 0 for CFF outlines
    uint32_t glyf;
    uint32_t loca_format; // 0: 16-bit offsets, 1: 32-bit
    uint32_t cff;         // the CFF table, 0 for TrueType outlines
    uint32_t cff_length;
    cff_layout cff_parts; // where the CFF table's parts lie
};

// Checks the file's font face (a collection's font of that index; a file of one
// font has only face 0): its table directory, the
// fixed fields of head, hhea and maxp, the cmap subtable the rasteriser picks
// (the last Unicode one of platform 0 or 3) with every array and offset it can
// read, hmtx for every glyph and loca with each entry inside glyf; of CFF outlines,
// what cff_check_tables checks. True and *t
// filled when all of it lies inside the file; false for anything else.
[[nodiscard]] bool font_check_tables(const unsigned char *data, size_t len, font_tables *t, uint32_t face = 0);

// font_check_tables for a font with no outlines, neither glyf nor CFF (a font of colour
// bitmaps, say): the same checks but those of loca, glyf and CFF, which it must lack.
// True and *t filled (loca, glyf and cff 0) when all of it lies inside the file.
[[nodiscard]] bool font_check_tables_without_outlines(const unsigned char *data, size_t len, font_tables *t,
                                                      uint32_t face = 0);

// Checks the outline of glyph (below t->glyph_count) of a font that passed
// font_check_tables: a simple glyph's contours, instructions, flags and
// coordinates inside its own bytes; a compound glyph's components inside its
// bytes, each naming a glyph that passes in turn, nested at most 8 deep; a CFF
// glyph's charstring as cff_check_glyph walks it. True when the rasteriser may read it;
// always false for tables from font_check_tables_without_outlines.
[[nodiscard]] bool font_check_glyph(const unsigned char *data, size_t len, const font_tables *t,
                                    uint32_t glyph);

// Which pair kerning of a font the rasteriser may read: the GPOS table's pair
// adjustment lookups, the kern table's first subtable, or none.
enum class kern_source { none, gpos, kern };

// Checks the kerning data of the font whose directory is at start (of a file that
// passed font_check_tables) as far as the rasteriser reads them: GPOS when its
// lookup list, every pair-adjustment subtable, coverage, pair sets and class
// definitions lie inside it and it holds at least one pair in the form the
// rasteriser reads (an x advance for the first glyph only); else kern when its
// first subtable is horizontal, with pairs, and inside the table; else none.
[[nodiscard]] kern_source font_check_kerning(const unsigned char *data, size_t len,
                                             uint32_t start);

// Sets, in bits (one bit a glyph, glyph_count bits, cleared by the caller), each
// glyph that can be the first of a kerned pair in source, the choice of
// font_check_kerning for the same font: a glyph not set kerns with no glyph.
void font_kerning_firsts(const unsigned char *data, size_t len, uint32_t start, kern_source source,
                         uint8_t *bits, uint32_t glyph_count);
