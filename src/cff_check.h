// cff_check: byte-range checks of a CFF table (the outlines of an OpenType font
// with PostScript outlines) made before the rasteriser reads it: the rasteriser
// reads CFF through a buffer it takes to be 512 MiB long, so nothing it reads is
// bounded by the file, and it aborts on several malformed values. Pure checks of
// bytes: no GL, no rasteriser calls, nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the parts the rasteriser reads lie, as offsets into the CFF table.
struct cff_layout {
    uint32_t charstrings; // the CharStrings INDEX
    uint32_t gsubrs;      // the Global Subrs INDEX
    uint32_t subrs;       // the Top DICT's local Subrs INDEX; 0: none
    uint32_t fdarray;     // a CID-keyed font's Font DICT INDEX; 0: not CID-keyed
    uint32_t fdselect;    // its FDSelect
};

// Checks what the rasteriser reads as it loads the table cff (len bytes) of a font
// of glyph_count glyphs: the header, the Name, Top DICT, String and Global Subrs
// INDEXes (offset sizes 1..4, offsets rising inside the table), every operand of
// the Top DICT (no byte the rasteriser aborts on; whole numbers where it reads
// numbers), the CharStrings INDEX with a charstring for every glyph, the Private
// DICT and its local Subrs INDEX, and of a CID-keyed font the Font DICT INDEX with
// each Font DICT's Private DICT and Subrs, and an FDSelect that gives every glyph a
// Font DICT. True and *layout filled when all of it holds.
[[nodiscard]] bool cff_check_tables(const unsigned char *cff, size_t len, uint32_t glyph_count,
                                    cff_layout *layout);

// Walks glyph's charstring (glyph below the glyph count) as the rasteriser runs
// it, through the subroutines it calls: true when the rasteriser would neither
// skip a hint mask past the end of its charstring (it aborts there) nor run more
// than a bounded number of operators. A charstring the rasteriser gives up on
// cleanly (a missing subroutine, a short stack) passes: it draws nothing.
[[nodiscard]] bool cff_check_glyph(const unsigned char *cff, size_t len, const cff_layout *layout,
                                   uint32_t glyph);
