// font: owns the atlas pages (images and glyph caches), the font file bytes and the
// rasteriser's font record. Chooses the grid of cells for the largest texture it is
// given, rasterises with stb_truetype into a scratch image, copies into the cell the
// page rule picks, keeps each page's rectangle of cells written since it was last
// asked for, and writes page 0 as a PNG. Never touches GL or textures.
// Float arithmetic is single precision, rounded in the order written: the cell size
// depends on it, and the cell size fixes every texel coordinate the renderer uses.
#include "font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stb_image_write.h>
#include <stb_truetype.h>
#include <unistd.h>

#include "cache.h"
#include "colour_glyph.h"
#include "font_check.h"
#include "util.h"

namespace {

// Kerning pairs already looked up, by glyph pair: the rasteriser searches every
// pair-adjustment lookup of the font for each one.
struct kern_pair {
    uint32_t pair; // left << 16 | right; no_pair when empty
    int32_t px;
    int32_t units;
};
constexpr unsigned int kern_cache_bits = 12;
constexpr uint32_t no_pair = 0xffffffff; // glyph indices stay below 65535

// One page of the atlas: its image (page 0's is the atlas's own), its glyph cache
// (null: no such page) and the cells written since its changes were last taken, as
// texel bounds; empty when x0 >= x1.
struct atlas_page {
    uint8_t *image;
    glyph_cache *cache;
    uint32_t changed_x0, changed_y0, changed_x1, changed_y1;
    uint32_t texel_bytes; // 1: coverage; 4: a colour page, premultiplied RGBA
};

struct priv {
    stbtt_fontinfo stb;
    font_tables tables;
    bool kerns;
    std::array<kern_pair, 1u << kern_cache_bits> kern_cache;
    std::array<font_metrics, 256> latin1; // metrics of U+0000..U+00FF, made at load
    uint8_t *kern_firsts; // a bit a glyph: can start a kerned pair; null when none can
    float scale;
    int32_t baseline; // row of the baseline from a cell's top; kept, not read
    uint8_t *bitmap;  // glyph_max_w * glyph_max_h scratch image
    std::array<atlas_page, font_most_pages> pages; // slot s of page p's cache in its cell s
    unsigned int page_count;
    unsigned int max_pages;
    uint64_t clock;      // every page's touches, for comparing their slots' ages
    uint64_t insertions; // glyphs given a cell since the load, and pages released
    colour_tables colour; // the font's colour tables, when it has any
    bool has_colour;      // some glyphs have colour images: bitmaps or layers
    int64_t max_image_bytes; // the largest page image
};

constexpr unsigned int cell_count = 512;
constexpr uint32_t widest_grid = 128; // columns of the grid when the texture allows

priv *priv_of(const font_atlas *atlas)
{
    return static_cast<priv *>(atlas->priv);
}

// A code point the font does not map, or maps to a glyph it does not have, is
// glyph 0, the missing-glyph shape.
int glyph_index_of(priv *p, unsigned int code)
{
    int idx = stbtt_FindGlyphIndex(&p->stb, static_cast<int>(code));
    if (idx < 0 || static_cast<uint32_t>(idx) >= p->tables.glyph_count)
        idx = 0;
    return idx;
}

// Whether a size in pixels converts to int32; an image is far smaller anyway.
bool fits_pixels(float px)
{
    return std::isfinite(px) && std::fabs(px) < 0x1p30f;
}

// Font units to whole pixels, truncated, as every advance is. A glyph's metrics
// may reach far beyond the font's box; they stop at 2^30 px.
int32_t pixels_of(const priv *p, int units)
{
    const float px = static_cast<float>(units) * p->scale;
    return fits_pixels(px) ? static_cast<int32_t>(px) : px < 0 ? -(1 << 30) : 1 << 30;
}

// The widest grid of cell_count cells, halving the columns from 128 down to 1,
// whose image is at most max_side texels in both directions; 0 when none is.
// Fewer columns mean more rows, so a grid too tall at 128 columns stays too tall.
uint32_t grid_columns(int64_t cell_w, int64_t cell_h, int64_t max_side)
{
    for (uint32_t columns = widest_grid; columns >= 1; columns /= 2)
        if (columns * cell_w <= max_side && cell_count / columns * cell_h <= max_side)
            return columns;
    return 0;
}

void forget_changes(atlas_page *p)
{
    p->changed_x0 = p->changed_y0 = p->changed_x1 = p->changed_y1 = 0;
}

void note_change(atlas_page *p, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (p->changed_x0 >= p->changed_x1) {
        p->changed_x0 = x;
        p->changed_y0 = y;
        p->changed_x1 = x + w;
        p->changed_y1 = y + h;
        return;
    }
    p->changed_x0 = std::min(p->changed_x0, x);
    p->changed_y0 = std::min(p->changed_y0, y);
    p->changed_x1 = std::max(p->changed_x1, x + w);
    p->changed_y1 = std::max(p->changed_y1, y + h);
}

font_metrics metrics_from_tables(priv *p, unsigned int code)
{
    const int idx = glyph_index_of(p, code);
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&p->stb, idx, &advance, &bearing);
    return {static_cast<uint32_t>(idx), static_cast<uint32_t>(pixels_of(p, advance)), advance};
}

// How a load scales the font's units: to a pixel height from ascent to descent, or
// to an em of so many pixels.
struct load_scale {
    bool em;
    float pixels;
    int height; // the pixel height asked for, when not an em
};

font_load_result load(font_atlas *atlas, char *file, int file_size, load_scale asked, int max_texture_side,
                      int64_t max_image_bytes, bool owns_file);

void drop_page(priv *p, unsigned int page)
{
    atlas_page &pg = p->pages[page];
    cache_destroy(pg.cache);
    if (page != 0)
        efree(pg.image);
    pg = {};
}

// Every page gone but a fresh, empty page 0 over the atlas image, one page allowed.
void reset_pages(font_atlas *atlas)
{
    priv *p = priv_of(atlas);
    for (unsigned int page = 0; page < font_most_pages; ++page)
        drop_page(p, page);
    p->page_count = 0;
    p->max_pages = std::max(p->max_pages, 1u); // a limit set before the load holds
    p->pages[0].cache = cache_create(&p->clock);
    p->pages[0].image = atlas->atlas;
    p->pages[0].texel_bytes = atlas->texel_bytes;
    p->page_count = 1;
}

// The page and slot a new glyph takes, by the rule in font.h, a page added when it
// says so; page font_most_pages when none can be had.
struct cell_choice {
    unsigned int page, slot;
};

// Only pages of texel_bytes are chosen from, and added: a font's colour glyphs take
// colour pages of their own beside its coverage pages.
cell_choice choose_cell(font_atlas *atlas, uint32_t texel_bytes)
{
    priv *p = priv_of(atlas);
    cell_choice oldest = {font_most_pages, 0};
    uint64_t oldest_stamp = UINT64_MAX;
    for (unsigned int page = 0; page < font_most_pages; ++page) {
        const glyph_cache *c = p->pages[page].cache;
        if (c == nullptr || p->pages[page].texel_bytes != texel_bytes)
            continue;
        const unsigned int slot = cache_get(c);
        if (slot >= cell_count)
            continue;
        // A slot never touched never held a glyph.
        const uint64_t stamp = cache_slot_stamp(c, slot);
        if (stamp == 0)
            return {page, slot};
        if (stamp < oldest_stamp) {
            oldest = {page, slot};
            oldest_stamp = stamp;
        }
    }
    // A page of colour texels is four times the bytes: within the image limit too.
    const bool fits = int64_t{atlas->width} * atlas->height * texel_bytes <= p->max_image_bytes;
    if (p->page_count >= p->max_pages || !fits)
        return oldest;
    unsigned int page = 1;
    while (p->pages[page].cache != nullptr)
        ++page;
    // Made whole before it counts, so running out of memory leaves no half page.
    const size_t image_bytes = size_t{atlas->width} * atlas->height * texel_bytes;
    auto *image = static_cast<uint8_t *>(xmalloc(image_bytes));
    glyph_cache *cache = nullptr;
    try {
        cache = cache_create(&p->clock);
    } catch (...) {
        efree(image);
        throw;
    }
    memset(image, 0, image_bytes);
    p->pages[page] = {image, cache, 0, 0, 0, 0, texel_bytes};
    ++p->page_count;
    return {page, cache_get(cache)};
}

} // namespace

font_atlas *font_init()
{
    auto *atlas = static_cast<font_atlas *>(xcalloc(1, sizeof(font_atlas)));
    try {
        atlas->priv = xmalloc(sizeof(priv));
    } catch (...) {
        efree(atlas);
        throw;
    }
    memset(atlas->priv, 0, sizeof(priv));
    atlas->texel_bytes = 1;
    return atlas;
}

font_load_result font_load(font_atlas *atlas, const char *path, int size, int max_texture_side,
                           int64_t max_image_bytes)
{
    if (atlas == nullptr || path == nullptr)
        return font_unusable;
    char *file = nullptr;
    int file_size = 0;
    dump_file(path, &file, &file_size);
    return font_load_file(atlas, file, file_size, size, max_texture_side, max_image_bytes);
}

font_load_result font_load_file(font_atlas *atlas, char *file, int file_size, int size,
                                int max_texture_side, int64_t max_image_bytes, bool owns_file)
{
    return load(atlas, file, file_size, {false, static_cast<float>(size), size}, max_texture_side,
                max_image_bytes, owns_file);
}

font_load_result font_load_file_em(font_atlas *atlas, char *file, int file_size, float em_pixels,
                                   int max_texture_side, int64_t max_image_bytes, bool owns_file)
{
    return load(atlas, file, file_size, {true, em_pixels, 0}, max_texture_side, max_image_bytes, owns_file);
}

namespace {

font_load_result load(font_atlas *atlas, char *file, int file_size, load_scale asked, int max_texture_side,
                      int64_t max_image_bytes, bool owns_file)
{
    if (atlas == nullptr) {
        if (owns_file)
            efree(file);
        return font_unusable;
    }
    priv *p = priv_of(atlas);
    if (atlas->file_owned)
        efree(atlas->file);
    atlas->file = file;
    atlas->file_owned = owns_file;
    atlas->file_size = file_size;
    const auto *bytes = reinterpret_cast<const unsigned char *>(atlas->file);
    const auto length = static_cast<size_t>(atlas->file_size);
    // The rasteriser trusts every offset it reads: the tables it reads at load are
    // checked first, each glyph's outline when it is first asked for.
    if (file == nullptr)
        return font_unusable;
    // A font of colour bitmaps alone has no outlines for the rasteriser: its glyphs
    // are its bitmaps, kept in an atlas of colour texels.
    atlas->texel_bytes = 1;
    if (!font_check_tables(bytes, length, &p->tables, static_cast<uint32_t>(atlas->face)) ||
        stbtt_InitFont(&p->stb, bytes, static_cast<int>(p->tables.start)) == 0) {
        if (!font_check_tables_without_outlines(bytes, length, &p->tables, static_cast<uint32_t>(atlas->face)) ||
            !colour_fontinfo_init(&p->stb, bytes, atlas->file_size, static_cast<int>(p->tables.start)))
            return font_unusable;
        atlas->texel_bytes = 4;
    }
    // A font with outlines may have colour layers or bitmaps for some glyphs too.
    p->colour = colour_tables_find(bytes, atlas->file_size, static_cast<int>(p->tables.start));
    p->has_colour = p->colour.strikes > 0 || p->colour.base_count > 0;
    if (!(asked.pixels > 0) || !std::isfinite(asked.pixels))
        return font_unusable;

    // The whole size question is settled here, from the font's box alone, before
    // anything is allocated or rasterised: a size far past any texture is refused
    // at the cost of a few multiplications.
    float scale = asked.em ? stbtt_ScaleForMappingEmToPixels(&p->stb, asked.pixels)
                           : stbtt_ScaleForPixelHeight(&p->stb, asked.pixels);
    int size = asked.height;
    if (asked.em) {
        int ascent = 0, descent = 0, gap = 0;
        stbtt_GetFontVMetrics(&p->stb, &ascent, &descent, &gap);
        const float height = static_cast<float>(ascent - descent) * scale;
        size = fits_pixels(height) ? static_cast<int>(std::lround(height)) : 0;
    }
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&p->stb, &x0, &y0, &x1, &y1);
    // A font whose ascent equals its descent has no height to scale to (the scale
    // is infinite, or negative when they are the wrong way round): not a usable font.
    if (!std::isfinite(scale) || scale <= 0)
        return font_unusable;
    // The box's coordinates are 16-bit and the scale finite, so only a box scaled
    // far past any image fails to convert to int; that is a matter of size.
    if (!fits_pixels(static_cast<float>(-y0) * scale))
        return font_too_large;
    auto baseline = static_cast<int32_t>(static_cast<float>(-y0) * scale);
    float right = static_cast<float>(x1) * scale;
    float left = static_cast<float>(x0) * scale;
    float top = static_cast<float>(y1) * scale + static_cast<float>(baseline);
    float bottom = static_cast<float>(y0) * scale + static_cast<float>(baseline);
    if (!fits_pixels(right - left) || !fits_pixels(top - bottom))
        return font_too_large;
    auto cell_w = static_cast<int32_t>(right - left);
    auto cell_h = static_cast<int32_t>(top - bottom);
    // An empty cell would make the image empty, which the cell placement divides
    // by; the box, not the size, is at fault.
    if (cell_w <= 0 || cell_h <= 0)
        return font_unusable;
    // The image's sizes and offsets are 32-bit, whatever texture the driver allows.
    if (int64_t{cell_w} * cell_h * cell_count * atlas->texel_bytes > std::min<int64_t>(INT32_MAX, max_image_bytes))
        return font_too_large;
    const uint32_t columns = grid_columns(cell_w, cell_h, max_texture_side);
    if (columns == 0)
        return font_too_large;

    // The rasteriser kerns from GPOS whenever the font has one and from kern
    // otherwise; a source that fails its check, or kerns nothing, is hidden from it.
    const kern_source kerning = font_check_kerning(bytes, length, p->tables.start);
    if (kerning != kern_source::gpos)
        p->stb.gpos = 0;
    if (kerning != kern_source::kern)
        p->stb.kern = 0;
    p->kerns = kerning != kern_source::none;
    p->kern_cache.fill({no_pair, 0, 0});
    // Most glyphs start no pair (all of a CJK font's ideographs, say): they are
    // known at once, without searching the font for each pair.
    efree(p->kern_firsts);
    p->kern_firsts = nullptr;
    if (p->kerns) {
        const size_t bitmap_bytes = (p->tables.glyph_count + 7) / 8;
        p->kern_firsts = static_cast<uint8_t *>(xcalloc(bitmap_bytes, 1));
        font_kerning_firsts(bytes, length, p->tables.start, kerning, p->kern_firsts,
                            p->tables.glyph_count);
    }

    atlas->glyph_max_w = static_cast<uint32_t>(cell_w);
    atlas->glyph_max_h = static_cast<uint32_t>(cell_h);
    atlas->columns = columns;
    atlas->width = atlas->glyph_max_w * columns;
    atlas->height = atlas->glyph_max_h * (cell_count / columns);
    const uint32_t image_bytes = atlas->width * atlas->height * atlas->texel_bytes;
    // Each block is forgotten as it goes, so a load that runs out of memory leaves
    // an atlas that font_free can still release.
    efree(atlas->atlas);
    atlas->atlas = nullptr;
    efree(p->bitmap);
    p->bitmap = nullptr;
    atlas->atlas = static_cast<uint8_t *>(xmalloc(image_bytes));
    memset(atlas->atlas, 0, image_bytes);
    p->baseline = static_cast<int32_t>(atlas->glyph_max_h) - baseline;
    p->scale = scale;
    p->bitmap = static_cast<uint8_t *>(xmalloc(atlas->glyph_max_w * atlas->glyph_max_h * (p->has_colour ? 4 : 1)));
    p->max_image_bytes = std::min<int64_t>(INT32_MAX, max_image_bytes);
    atlas->size = size;

    for (unsigned int c = 0; c < p->latin1.size(); ++c)
        p->latin1[c] = metrics_from_tables(p, c);

    // Glyphs cached for an earlier load describe another font's cells.
    reset_pages(atlas);
    for (unsigned int c = 32; c <= 126; ++c)
        if (font_get_glyph_texture(atlas, c, nullptr) == nullptr)
            return font_unusable;
    return font_loaded;
}

// Glyphs asked for by index are cached under the index with this bit set, above
// every code point, so the two kinds of key never meet.
constexpr uint32_t index_key = font_index_key;
constexpr uint32_t quarter_bits = 3u << font_quarter_shift;

// Glyph idx rasterised into a cell and cached under key, which the cache lacks, its
// image shifted right by the key's quarter of a pixel.
const font_glyph *cache_new_glyph(font_atlas *atlas, uint32_t key, int idx)
{
    priv *p = priv_of(atlas);

    const uint32_t cell_w = atlas->glyph_max_w;
    const uint32_t cell_h = atlas->glyph_max_h;
    // A damaged outline is drawn as nothing: no box, no pixels, its advance kept.
    const bool drawable = font_check_glyph(reinterpret_cast<const unsigned char *>(atlas->file),
                                           static_cast<size_t>(atlas->file_size), &p->tables,
                                           static_cast<uint32_t>(idx));
    const float shift_x = static_cast<float>((key & quarter_bits) >> font_quarter_shift) * 0.25f;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    colour_image image{};
    bool coloured = p->has_colour && colour_glyph_render(&p->colour, &p->stb, idx, p->scale, shift_x, &image);
    // A colour glyph of a font with outlines takes a colour page; with none to be
    // had (the limit reached by coverage pages) it is drawn as its outline.
    cell_choice at = choose_cell(atlas, coloured ? 4 : atlas->texel_bytes);
    if (coloured && at.page >= font_most_pages && atlas->texel_bytes == 1) {
        efree(image.rgba);
        coloured = false;
        at = choose_cell(atlas, 1);
    }
    if (at.page >= font_most_pages) {
        if (coloured)
            efree(image.rgba);
        return nullptr;
    }
    if (coloured) {
        x0 = image.x0;
        y0 = image.y0;
        x1 = image.x0 + image.w;
        y1 = image.y0 + image.h;
    } else if (drawable) {
        stbtt_GetGlyphBitmapBoxSubpixel(&p->stb, idx, p->scale, p->scale, shift_x, 0, &x0, &y0, &x1, &y1);
    }
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&p->stb, idx, &advance, &bearing);
    const int32_t adv = pixels_of(p, advance);
    // The image is placed where the rasteriser's box puts it: the box is floored, so
    // a negative bearing lands a pixel further left than the bearing truncated would.
    const int32_t off_x = x0;
    int32_t off_y = static_cast<int32_t>(cell_h) + y0;

    // The cell is truncated while the glyph box is rounded outward, so a glyph can
    // be larger than its cell; the rasteriser already stops at the cell size, and
    // the copy and the record are clipped to it as well.
    auto gw = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{x1} - x0, 0, cell_w));
    auto gh = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{y1} - y0, 0, cell_h));
    // The rasteriser leaves the image as it was when the outline has no edges (no
    // contours, a charstring it gives up on): what is copied is cleared first, so
    // neither an earlier glyph nor unwritten bytes reach the cell.
    const uint32_t texel = p->pages[at.page].texel_bytes;
    memset(p->bitmap, 0, size_t{cell_w} * gh * texel);
    if (coloured) {
        for (uint32_t r = 0; r < gh; ++r)
            memcpy(p->bitmap + size_t{cell_w} * r * texel, image.rgba + size_t{r} * image.w * 4, size_t{gw} * 4);
        efree(image.rgba);
    } else if (drawable && texel == 1) {
        stbtt_MakeGlyphBitmapSubpixel(&p->stb, p->bitmap, static_cast<int>(cell_w),
                                      static_cast<int>(cell_h), static_cast<int>(cell_w), p->scale,
                                      p->scale, shift_x, 0, idx);
    }

    atlas_page &page = p->pages[at.page];
    const unsigned int spot = at.slot;
    const uint32_t ox = spot % atlas->columns * cell_w;
    const uint32_t oy = spot / atlas->columns * cell_h;
    for (uint32_t r = 0; r < gh; ++r)
        memcpy(page.image + ((oy + r) * atlas->width + ox) * texel, p->bitmap + size_t{cell_w} * r * texel,
               size_t{gw} * texel);
    note_change(&page, ox, oy, cell_w, cell_h);

    font_glyph g{};
    g.codepoint = key;
    g.u = ox;
    g.v = oy;
    g.w = gw;
    g.h = gh;
    g.a = static_cast<uint32_t>(adv);
    g.x = static_cast<uint32_t>(off_x);
    g.y = static_cast<uint32_t>(off_y);
    g.glyph = static_cast<uint32_t>(idx);
    g.page = at.page;
    ++p->insertions;
    return cache_insert(page.cache, &g, spot);
}

// The cached glyph of key, or on a miss glyph idx (asked for only then) newly cached.
template <typename Index>
const font_glyph *glyph_of(font_atlas *atlas, uint32_t key, Index idx, int *updated)
{
    const font_glyph *hit = nullptr;
    for (const atlas_page &page : priv_of(atlas)->pages)
        if (page.cache != nullptr && (hit = cache_search(page.cache, key)) != nullptr)
            break;
    if (updated != nullptr)
        *updated = hit == nullptr;
    return hit != nullptr ? hit : cache_new_glyph(atlas, key, idx());
}

} // namespace

const font_glyph *font_get_glyph_texture(font_atlas *atlas, unsigned int code, int *updated)
{
    // An unmapped code point gives glyph 0, the font's missing-glyph shape, which is
    // cached under the code point like any other glyph; so does a mapping to a glyph
    // the font does not have.
    return glyph_of(atlas, code, [&] { return glyph_index_of(priv_of(atlas), code); }, updated);
}

const font_glyph *font_get_glyph_by_index(font_atlas *atlas, unsigned int glyph, int *updated)
{
    // An index the font does not have is its missing glyph, as for code points.
    return font_get_glyph(atlas, index_key | (glyph < priv_of(atlas)->tables.glyph_count ? glyph : 0), updated);
}

const font_glyph *font_get_glyph(font_atlas *atlas, uint32_t key, int *updated)
{
    priv *p = priv_of(atlas);
    if ((key & index_key) == 0) {
        const unsigned int code = key & ~quarter_bits;
        return glyph_of(atlas, key, [p, code] { return glyph_index_of(p, code); }, updated);
    }
    uint32_t glyph = key & ~(index_key | quarter_bits);
    if (glyph >= p->tables.glyph_count) {
        glyph = 0;
        key = (key & (index_key | quarter_bits));
    }
    return glyph_of(atlas, key, [glyph] { return static_cast<int>(glyph); }, updated);
}

uint64_t font_insertions(const font_atlas *atlas)
{
    return priv_of(atlas)->insertions;
}


float font_scale(const font_atlas *atlas)
{
    return priv_of(atlas)->scale;
}

font_metrics font_code_metrics(font_atlas *atlas, unsigned int code)
{
    priv *p = priv_of(atlas);
    return code < p->latin1.size() ? p->latin1[code] : metrics_from_tables(p, code);
}

bool font_kerns(const font_atlas *atlas)
{
    return priv_of(atlas)->kerns;
}

namespace {

// The pair's kerning, looked up once; null for a pair that cannot kern.
const kern_pair *kerning_of(priv *p, uint32_t left, uint32_t right)
{
    if (!p->kerns || left >= p->tables.glyph_count || (p->kern_firsts[left / 8] >> (left % 8) & 1) == 0)
        return nullptr;
    const uint32_t pair = left << 16 | right;
    kern_pair &slot = p->kern_cache[(pair * 2654435761u) >> (32 - kern_cache_bits)];
    if (slot.pair != pair) {
        const int units = stbtt_GetGlyphKernAdvance(&p->stb, static_cast<int>(left),
                                                    static_cast<int>(right));
        const float px = static_cast<float>(units) * p->scale;
        slot = {pair, fits_pixels(px) ? static_cast<int32_t>(std::lround(px)) : 0, units};
    }
    return &slot;
}

} // namespace

int32_t font_kerning(font_atlas *atlas, uint32_t left, uint32_t right)
{
    const kern_pair *k = kerning_of(priv_of(atlas), left, right);
    return k == nullptr ? 0 : k->px;
}

int32_t font_kerning_units(font_atlas *atlas, uint32_t left, uint32_t right)
{
    const kern_pair *k = kerning_of(priv_of(atlas), left, right);
    return k == nullptr ? 0 : k->units;
}

unsigned int font_glyph_cell(const font_atlas *atlas, const font_glyph *g)
{
    // Cell s of a page belongs to slot s of its cache.
    return g->page * font_page_cells + cache_slot_of(priv_of(atlas)->pages[g->page].cache, g);
}

font_region font_take_changes(font_atlas *atlas)
{
    return font_take_page_changes(atlas, 0);
}

font_region font_take_page_changes(font_atlas *atlas, unsigned int page)
{
    if (page >= font_most_pages)
        return {0, 0, 0, 0};
    atlas_page *p = &priv_of(atlas)->pages[page];
    if (p->changed_x0 >= p->changed_x1)
        return {0, 0, 0, 0};
    const font_region r{p->changed_x0, p->changed_y0, p->changed_x1 - p->changed_x0,
                        p->changed_y1 - p->changed_y0};
    forget_changes(p);
    return r;
}

glyph_cache *font_cache(font_atlas *atlas)
{
    return priv_of(atlas)->pages[0].cache;
}

// >>pages ------------------------------------------------------------------------------

void font_set_max_pages(font_atlas *atlas, unsigned int pages)
{
    priv_of(atlas)->max_pages = std::clamp(pages, 1u, font_most_pages);
}

unsigned int font_max_pages(const font_atlas *atlas)
{
    return priv_of(atlas)->max_pages;
}

unsigned int font_page_count(const font_atlas *atlas)
{
    return priv_of(atlas)->page_count;
}

bool font_has_page(const font_atlas *atlas, unsigned int page)
{
    return page < font_most_pages && priv_of(atlas)->pages[page].cache != nullptr;
}

const uint8_t *font_page_image(const font_atlas *atlas, unsigned int page)
{
    return font_has_page(atlas, page) ? priv_of(atlas)->pages[page].image : nullptr;
}

uint32_t font_page_texel_bytes(const font_atlas *atlas, unsigned int page)
{
    return font_has_page(atlas, page) ? priv_of(atlas)->pages[page].texel_bytes : atlas->texel_bytes;
}

glyph_cache *font_page_cache(font_atlas *atlas, unsigned int page)
{
    return page < font_most_pages ? priv_of(atlas)->pages[page].cache : nullptr;
}

void font_touch_cell(font_atlas *atlas, unsigned int cell)
{
    if (glyph_cache *c = font_page_cache(atlas, cell / font_page_cells); c != nullptr)
        cache_touch_slot(c, cell % font_page_cells);
}

uint64_t font_stale_pages(const font_atlas *atlas)
{
    const priv *p = priv_of(atlas);
    uint64_t stale = 0;
    for (unsigned int page = 1; page < font_most_pages; ++page) {
        const glyph_cache *c = p->pages[page].cache;
        if (c == nullptr)
            continue;
        const uint64_t last = cache_newest_stamp(c);
        bool cycled = false, used = false;
        for (unsigned int other = 0; other < font_most_pages && !used; ++other) {
            const glyph_cache *o = p->pages[other].cache;
            if (other == page || o == nullptr || cache_newest_stamp(o) <= last)
                continue;
            // Touched since: it must have run a whole cycle since as well.
            if (cache_whole_cycle_start(o) > last)
                cycled = true;
            else
                used = true;
        }
        if (cycled && !used)
            stale |= uint64_t{1} << page;
    }
    return stale;
}

void font_release_page(font_atlas *atlas, unsigned int page)
{
    priv *p = priv_of(atlas);
    if (page == 0 || !font_has_page(atlas, page))
        return;
    drop_page(p, page);
    --p->page_count;
    ++p->insertions;
}

// The PNG writer's output, written on as it comes; a failed write is not reported.
static void write_to(void *fd, void *data, int size)
{
    ssize_t written = 0;
    while (written >= 0 && size > 0) {
        written = write(*static_cast<int *>(fd), data, static_cast<size_t>(size));
        data = static_cast<char *>(data) + std::max<ssize_t>(written, 0);
        size -= static_cast<int>(std::max<ssize_t>(written, 0));
    }
}

void font_dump(const font_atlas *atlas, const char *path)
{
    // Only a regular file is written: opening a FIFO to write waits for a reader.
    int fd = open_for_writing(path);
    if (fd < 0)
        return;
    const auto texel = static_cast<int>(atlas->texel_bytes);
    stbi_write_png_to_func(write_to, &fd, static_cast<int>(atlas->width), static_cast<int>(atlas->height), texel,
                           atlas->atlas, static_cast<int>(atlas->width) * texel);
    close(fd);
}

int font_free(font_atlas *atlas)
{
    if (atlas == nullptr)
        return 0;
    priv *p = priv_of(atlas);
    efree(atlas->atlas);
    if (atlas->file_owned)
        efree(atlas->file);
    if (p != nullptr) {
        efree(p->bitmap);
        efree(p->kern_firsts);
        for (unsigned int page = 0; page < font_most_pages; ++page)
            drop_page(p, page);
    }
    efree(p);
    efree(atlas);
    return 0;
}
