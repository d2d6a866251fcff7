// colour_glyph: colour images of glyphs, from a font's CBLC/CBDT bitmap strikes (PNG
// images) or its COLR/CPAL version 0 layers, as premultiplied RGBA pixels; and the
// rasteriser's font record for a font of colour bitmaps with no outlines. Reads the
// font's bytes only: no GL, no SDL, no state of its own.
#pragma once

#include <cstdint>

#include "font_check.h"

struct stbtt_fontinfo;

// The largest image, decoded or made, in either direction: a PNG claiming more is
// refused unread, and so is a glyph whose image at the asked scale would be larger.
constexpr int colour_image_max_side = 1024;

// The colour tables of one font of a file, located and checked once: CBLC/CBDT strikes
// and COLR/CPAL (the version 0 records of a COLR table of version 0 or 1). A table that
// is absent or damaged (any offset or count out of bounds, a format not read here) is
// treated as absent; so are COLR layers when the font's outlines fail font_check_tables,
// as the layers are drawn from them. Points into the file, which must outlive it.
struct colour_tables {
    const unsigned char *file;
    uint32_t size;
    uint32_t start;        // the font's table directory
    uint32_t units_per_em; // head's, 0 when the font has none to read
    uint32_t glyph_count;  // maxp's
    // Bitmaps: 0 when absent.
    uint32_t cblc, cblc_length; // where the tables lie in the file
    uint32_t cbdt, cbdt_length;
    uint32_t strikes; // bitmap size records in CBLC
    // Layers: base_count 0 when absent.
    uint32_t base_records, base_count;   // COLR's base glyph records, in the file
    uint32_t layer_records, layer_count; // COLR's layer records
    uint32_t palette, palette_entries;   // palette 0's first colour record, in the file
    font_tables outlines; // checked; what each layer glyph's outline is checked against
};

// The colour tables of the font whose table directory is at font_offset of file (size
// bytes; 0, or a collection's font offset). Never fails: what is not found or fails its
// checks is absent. Nothing allocated.
[[nodiscard]] colour_tables colour_tables_find(const unsigned char *file, int size, int font_offset);

// Whether glyph has a colour image: a bitmap in some strike, or COLR layers. Its data may
// still prove damaged when rendered.
[[nodiscard]] bool colour_glyph_has(const colour_tables *t, int glyph);

// A colour glyph's image: premultiplied RGBA, 4 bytes a pixel, w x h (rows from the top),
// its top-left corner x0, y0 pixels from the pen on the baseline (y down), and the pen's
// advance in pixels, unrounded.
struct colour_image {
    int w, h, x0, y0;
    float advance;
    unsigned char *rgba; // xmalloc'd, the caller's: release with efree
};

// The image of glyph at scale (pixels a font unit, as stbtt_ScaleForPixelHeight gives:
// the em is scale * unitsPerEm pixels, at most 256 pixels a unit) moved right by shift_x
// (0 <= shift_x < 1). A bitmap is taken from the strike whose ppem best serves the em
// (the smallest at or above it, else the largest) and scaled to it: averaged over each
// pixel's area when shrinking, bilinear when enlarging; its bearings and advance scale
// with it. COLR layers are drawn from their glyphs' outlines by info (the same font's
// record, from stbtt_InitFont) in palette 0's colours, in order, each over those before;
// palette index 0xFFFF, the text's own colour, is drawn opaque black. A glyph with both
// is drawn from its bitmap, or from its layers when the bitmap proves damaged. A glyph whose
// layers are all empty gives a 0 x 0 image (rgba still a block of its own). False, with
// nothing allocated and *out untouched, when the glyph has no colour image, its data is
// damaged (a layer naming a glyph the font lacks or whose outline fails font_check_glyph,
// a PNG that does not decode or whose size differs from its metrics), the image would
// be wider or taller than colour_image_max_side, or scale or shift_x is out of range.
// Exhausted memory throws std::bad_alloc, leaking nothing.
[[nodiscard]] bool colour_glyph_render(const colour_tables *t, const stbtt_fontinfo *info, int glyph, float scale,
                                       float shift_x, colour_image *out);

// Fills info for the font at font_offset of file when it has colour bitmaps but no
// outlines (no glyf and no CFF table, which stbtt_InitFont refuses), after the checks
// font_check_tables_without_outlines makes and with CBLC/CBDT present and intact: the
// rasteriser's cmap, horizontal metrics, font box and kerning calls (kerning only as
// font_check_kerning allows) then work, and every outline call sees an empty glyph.
// False for any other font, info then not to be used. file must outlive info.
[[nodiscard]] bool colour_fontinfo_init(stbtt_fontinfo *info, const unsigned char *file, int size, int font_offset);
