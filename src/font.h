// font: one TrueType/OpenType font at one pixel height, rasterised into grey-level
// atlas pages, each of 512 equal cells in a grid of 128 columns and 4 rows, or of
// fewer columns and more rows when that would be wider than the largest texture.
// Page 0 is the atlas image itself and always there; more pages, up to the atlas's
// limit, are added as glyphs need cells. Cell c of the atlas is slot c % 512 of page
// c / 512's own glyph cache, at column s % columns and row s / columns of that page.
// Any number of atlases may exist at once.
#pragma once

#include <cstdint>

// One cached glyph. x and y are signed values stored in two's complement.
struct font_glyph {
    uint32_t codepoint;
    uint32_t u, v; // top-left texel of the glyph image in the atlas (its cell's corner)
    uint32_t w, h; // glyph image size, clipped to the cell
    uint32_t a;    // advance in pixels, truncated
    uint32_t x;    // pen to the image's left edge (signed): the rasteriser's box origin
    uint32_t y;    // line top to the image's top row (signed)
    uint32_t glyph; // the font's glyph index, which kerning pairs are looked up by
    uint32_t page;  // the atlas page whose image holds it (u and v are in that page)
};

struct font_atlas {
    uint32_t width;       // columns * glyph_max_w, of every page
    uint32_t height;      // 512 / columns * glyph_max_h, of every page
    uint8_t *atlas;       // page 0's width * height texels, rows from the top; owned
    // Bytes a texel, on every page: 1, the glyph's coverage; 4, its colours as
    // premultiplied RGBA (a font of colour bitmaps alone, whose glyphs keep their
    // own colours).
    uint32_t texel_bytes;
    uint32_t glyph_max_w; // cell width
    uint32_t glyph_max_h; // cell height, also the line height
    uint32_t columns;     // cells in a row of the grid: 128, 64, 32, ... or 1
    int32_t size;         // pixel height the font was loaded at
    int32_t file_size;    // length of the font file
    int32_t face;         // which font of a collection is loaded: set before loading, 0 by default
    char *file;           // the whole font file, read in place by every query
    bool file_owned;      // released with the atlas; else the caller's, outliving it
    void *priv;           // the unit's private font record; owned
};

// A fresh atlas, every field zero; never null.
[[nodiscard]] font_atlas *font_init();

// What a load came to. Only font_loaded leaves a usable atlas.
enum font_load_result {
    font_loaded,    // 0: the atlas is ready
    font_unusable,  // a null atlas or path, a file that is not a usable font, a size
                    // that is not positive or gives an empty cell, or a refused glyph
    font_too_large, // a usable font whose 512 cells at this size fit no grid within
                    // max_texture_side by max_texture_side, or would make an image
                    // of more than max_image_bytes
};

// The largest atlas image a load makes unless told otherwise: 64 MiB, 512 cells of
// 128 KiB (DejaVu Sans up to about 180 px).
constexpr int64_t font_default_max_image_bytes = int64_t{64} << 20;

// Reads the font at path and loads it at size pixels: sizes the cells from the
// font's bounding box, takes the widest grid (128 x 4, 64 x 8, ..., 1 x 512) whose
// image fits max_texture_side in both directions and rasterises code points 32..126
// into cells 0..94. The font's tables are checked first and the grid is settled
// before the image is allocated or anything rasterised, so font_too_large costs no
// more than reading and checking the file. An unreadable file is fatal (the demo's
// reader; programs' fonts come through font_load_file). Exhausted memory throws
// std::bad_alloc, leaving an atlas font_free can release. The glyph cache starts
// empty.
[[nodiscard]] font_load_result font_load(font_atlas *atlas, const char *path, int size,
                                         int max_texture_side,
                                         int64_t max_image_bytes = font_default_max_image_bytes);

// font_load on a font file already read: file (file_size bytes, followed by one
// zero byte, from dump_file or read_file) becomes the atlas's, whatever the result.
// With owns_file false, file stays the caller's: it must outlive the atlas, and other
// atlases (the same font at other sizes) may read it too.
[[nodiscard]] font_load_result font_load_file(font_atlas *atlas, char *file, int file_size,
                                              int size, int max_texture_side,
                                              int64_t max_image_bytes = font_default_max_image_bytes,
                                              bool owns_file = true);

// font_load_file at a scale whose em is em_pixels (finite, above 0) rather than
// whose ascent to descent is a pixel height; the atlas's size is then that height
// rounded.
[[nodiscard]] font_load_result font_load_file_em(font_atlas *atlas, char *file, int file_size,
                                                 float em_pixels, int max_texture_side,
                                                 int64_t max_image_bytes = font_default_max_image_bytes,
                                                 bool owns_file = true);

// What laying out one code point needs: its glyph index and advance, in whole
// pixels truncated as the glyph records have it, and in font units.
struct font_metrics {
    uint32_t glyph;
    uint32_t advance;
    int32_t advance_units;
};

// The glyph index and advance of code exactly as the cached glyph of code has or
// would have them, read from the font's cmap and hmtx: nothing is rasterised and
// the cache is not touched.
[[nodiscard]] font_metrics font_code_metrics(font_atlas *atlas, unsigned int code);

// True when the font kerns pairs the atlas can use (its kerning data checked).
[[nodiscard]] bool font_kerns(const font_atlas *atlas);

// The pen's extra move, in whole pixels rounded to the nearest, between glyph
// indices left and right (records' glyph fields); 0 for a font that kerns nothing.
[[nodiscard]] int32_t font_kerning(font_atlas *atlas, uint32_t left, uint32_t right);
// The same move in font units, unrounded.
[[nodiscard]] int32_t font_kerning_units(font_atlas *atlas, uint32_t left, uint32_t right);

// What a glyph is cached under: a code point, or a glyph index with font_index_key
// set, either with a horizontal quarter-pixel shift (0..3) in the bits of
// font_quarter_shift, the glyph's image then rasterised that far right of the pen.
// Keys of shift 0 are the code point or index key alone.
constexpr uint32_t font_index_key = 0x80000000u;
constexpr unsigned int font_quarter_shift = 24;
[[nodiscard]] constexpr uint32_t font_key(uint32_t code_or_index_key, unsigned int quarter)
{
    return code_or_index_key | quarter << font_quarter_shift;
}

// The cached glyph of code (not 0), rasterised into the atlas on first use. *updated
// (updated may be null) is 1 when this call changed the atlas image, else 0. Null
// when the cache refuses the glyph. The record lives in the cache and describes the
// glyph until its slot is given to another code point.
[[nodiscard]] const font_glyph *font_get_glyph_texture(font_atlas *atlas, unsigned int code,
                                                       int *updated);

// font_get_glyph_texture for the font's glyph of index glyph (a shaper's output),
// cached under the index, apart from code points: the record's codepoint field is
// 0x80000000 | glyph. An index the font does not have is glyph 0.
[[nodiscard]] const font_glyph *font_get_glyph_by_index(font_atlas *atlas, unsigned int glyph,
                                                        int *updated);

// The cached glyph of any key (font_key), rasterised at its quarter shift on first
// use; as font_get_glyph_texture otherwise. The record's codepoint field is the key.
[[nodiscard]] const font_glyph *font_get_glyph(font_atlas *atlas, uint32_t key, int *updated);

// How many glyphs have been given a cell since the load: while it stays the same,
// every cell holds what it held.
[[nodiscard]] uint64_t font_insertions(const font_atlas *atlas);

// Font units to pixels at the loaded height.
[[nodiscard]] float font_scale(const font_atlas *atlas);

// The cell that holds g, a record returned by font_get_glyph_texture: page * 512 +
// slot, so 0..511 on page 0.
[[nodiscard]] unsigned int font_glyph_cell(const font_atlas *atlas, const font_glyph *g);


// A rectangle of the atlas image in texels from its top-left corner; empty when w
// and h are 0 (x and y are then 0 too).
struct font_region {
    uint32_t x, y;
    uint32_t w, h;
};

// The smallest rectangle of page 0 holding every cell written since the last call,
// or since the load (which writes cells 0..94), whole cells; the record is then
// emptied. A texture made from the image at the last call is the image again once
// this region is copied into it, or rows y to y + h - 1 at the image's whole width.
// Empty when no glyph entered the atlas in between (hits only, or a second call).
[[nodiscard]] font_region font_take_changes(font_atlas *atlas);

// Page 0's glyph cache (null before a load), for tests and tools.
struct glyph_cache;
[[nodiscard]] glyph_cache *font_cache(font_atlas *atlas);

// >>pages
// A glyph new to the atlas takes, in this order: the lowest cell that never held a
// glyph on the lowest page that has one; a cell of a page added for it at the
// lowest page number free, when every page is full and fewer pages than the limit
// exist; else, of every page's free slot touched longest ago (its cache's choice),
// the one whose touch came first on the clock the pages' caches share: the cell
// used longest ago across the pages. With a limit of 1 that is page 0's choice.
constexpr unsigned int font_page_cells = 512;
constexpr unsigned int font_most_pages = 64;

// The most pages the atlas may hold, 1..font_most_pages (others are clamped); 1
// unless set before the load (which may then already add a colour page for the
// glyphs it caches). Lowering it releases nothing: see font_release_page.
void font_set_max_pages(font_atlas *atlas, unsigned int pages);
[[nodiscard]] unsigned int font_max_pages(const font_atlas *atlas);
// How many pages the atlas holds (1 after a load), and whether page (below
// font_most_pages) is one of them; page numbers may have gaps after a release.
[[nodiscard]] unsigned int font_page_count(const font_atlas *atlas);
[[nodiscard]] bool font_has_page(const font_atlas *atlas, unsigned int page);
// Page's image (width * height texels) and glyph cache; null when the atlas has no
// such page. Page 0's image is atlas->atlas.
[[nodiscard]] const uint8_t *font_page_image(const font_atlas *atlas, unsigned int page);
// Bytes a texel of page's image: 1, coverage; 4, premultiplied RGBA (a colour page:
// every page of a font of colour bitmaps alone, and the pages a font with outlines
// adds for its colour glyphs, CBDT bitmaps or COLR layers, beside its coverage pages).
[[nodiscard]] uint32_t font_page_texel_bytes(const font_atlas *atlas, unsigned int page);
[[nodiscard]] glyph_cache *font_page_cache(font_atlas *atlas, unsigned int page);
// One touch of cell (page * 512 + slot, of a page the atlas holds), as a search
// that finds its glyph makes.
void font_touch_cell(font_atlas *atlas, unsigned int cell);
// The pages, as bits (page p: bit p), that hold nothing used lately: every page p
// but 0 whose last touch came before the last whole wipe cycle (256 touches, from
// one wipe to the next) of every other page touched since, and since which at
// least one other page has run such a cycle.
[[nodiscard]] uint64_t font_stale_pages(const font_atlas *atlas);
// Releases page (not 0; a page the atlas holds), its image, cache and glyphs:
// records of it are invalid afterwards and font_insertions moves on, so nothing
// remembered of its cells is taken as still right.
void font_release_page(font_atlas *atlas, unsigned int page);
// As font_take_changes, for page's cells (empty for a page the atlas lacks).
[[nodiscard]] font_region font_take_page_changes(font_atlas *atlas, unsigned int page);

// Writes page 0's image as an 8-bit PNG, greyscale or RGBA as its texels are; a failed write is not reported.
void font_dump(const font_atlas *atlas, const char *path);

// Releases the atlas and everything it owns, its pages and caches included; a null
// atlas is ignored. Always 0.
int font_free(font_atlas *atlas);
