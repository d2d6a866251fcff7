// font: cell geometry from the font's own box, the grid's shape under a texture
// limit, slot placement, new glyphs and the cells they take, the record of changed
// cells, glyphs larger than their cell, unusable and too large input and the PNG
// dump. Fonts with other boxes or damage are made here from a copy of DejaVu Sans
// Mono.
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "cache.h"
#include "font.h"
#include "core_support.h"

namespace {

std::string dejavu()
{
    return support::read_file(REN_FONT_FILE);
}

// The proportional face, whose box is about 2.4 em wide: at 54 px, 128 cells of it
// are wider than 16384 texels.
std::string dejavu_sans()
{
    return support::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

int16_t be16(const std::string &f, size_t at)
{
    return static_cast<int16_t>(static_cast<unsigned char>(f[at]) << 8 |
                                static_cast<unsigned char>(f[at + 1]));
}

// Offset of a table in the font file.
size_t table(const std::string &f, const char *tag)
{
    size_t at = support::font_table(f, tag);
    if (at == 0)
        ADD_FAILURE() << "no table " << tag;
    return at;
}

struct box {
    int x0, y0, x1, y1;
};

box font_box(const std::string &f)
{
    size_t head = table(f, "head");
    return {be16(f, head + 36), be16(f, head + 38), be16(f, head + 40), be16(f, head + 42)};
}

// A copy of the font with another bounding box and ascent/descent.
std::string with_box(std::string f, box b, int ascent, int descent)
{
    size_t head = table(f, "head");
    support::put_be16(f, head + 36, b.x0);
    support::put_be16(f, head + 38, b.y0);
    support::put_be16(f, head + 40, b.x1);
    support::put_be16(f, head + 42, b.y1);
    size_t hhea = table(f, "hhea");
    support::put_be16(f, hhea + 4, ascent);
    support::put_be16(f, hhea + 6, descent);
    return f;
}

// The cell size, written out from the rule: single-precision products and sums in
// the order given, truncated toward zero.
struct cell {
    uint32_t w, h;
};
cell expected_cell(const std::string &f, int size)
{
    size_t hhea = table(f, "hhea");
    float scale = static_cast<float>(size) / static_cast<float>(be16(f, hhea + 4) - be16(f, hhea + 6));
    box b = font_box(f);
    volatile float right = static_cast<float>(b.x1) * scale;
    volatile float left = static_cast<float>(b.x0) * scale;
    int baseline = static_cast<int>(static_cast<float>(-b.y0) * scale);
    volatile float top = static_cast<float>(b.y1) * scale + static_cast<float>(baseline);
    volatile float bottom = static_cast<float>(b.y0) * scale + static_cast<float>(baseline);
    return {static_cast<uint32_t>(static_cast<int>(right - left)),
            static_cast<uint32_t>(static_cast<int>(top - bottom))};
}

struct loaded {
    support::run_dir dir;
    font_atlas *atlas = font_init();
    font_load_result load(const std::string &bytes, int size = 20, int max_side = support::max_texture_side,
                          int64_t max_image_bytes = font_default_max_image_bytes)
    {
        dir.write("font.ttf", bytes);
        return font_load(atlas, dir.file("font.ttf").c_str(), size, max_side, max_image_bytes);
    }
    ~loaded() { font_free(atlas); }
    uint8_t px(uint32_t x, uint32_t y) const { return atlas->atlas[y * atlas->width + x]; }
    // Every pixel of the image outside cells first..last is zero.
    bool black_outside_cells(unsigned int first, unsigned int last) const
    {
        for (uint32_t y = 0; y < atlas->height; ++y)
            for (uint32_t x = 0; x < atlas->width; ++x) {
                unsigned int s = y / atlas->glyph_max_h * atlas->columns + x / atlas->glyph_max_w;
                if ((s < first || s > last) && px(x, y) != 0)
                    return false;
            }
        return true;
    }
};

int signed_of(uint32_t v)
{
    return static_cast<int>(v);
}

} // namespace

TEST(font, dejavu_at_20px_sizes_its_cells_from_the_font_box)
{
    loaded f;
    std::string bytes = dejavu();
    ASSERT_EQ(f.load(bytes), font_loaded);
    cell c = expected_cell(bytes, 20);
    EXPECT_EQ(f.atlas->glyph_max_w, c.w);
    EXPECT_EQ(f.atlas->glyph_max_h, c.h);
    // The demo's atlas: 128 columns of 21 x 24 cells, 4 rows.
    EXPECT_EQ(c.w, 21u);
    EXPECT_EQ(c.h, 24u);
    EXPECT_EQ(f.atlas->columns, 128u);
    EXPECT_EQ(f.atlas->width, 128 * c.w);
    EXPECT_EQ(f.atlas->height, 4 * c.h);
    EXPECT_EQ(f.atlas->size, 20);
    EXPECT_EQ(f.atlas->file_size, static_cast<int>(bytes.size()));
    EXPECT_TRUE(f.black_outside_cells(0, 94));
    EXPECT_EQ(cache_get(font_cache(f.atlas)), 95u);
    EXPECT_EQ(cache_cycles(font_cache(f.atlas)), 95);

    int updated = -1;
    const font_glyph *a = font_get_glyph_texture(f.atlas, 'A', &updated);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(a->codepoint, 65u);
    EXPECT_EQ(a->u, 33 * c.w);
    EXPECT_EQ(a->v, 0u);
    EXPECT_EQ(font_get_glyph_texture(f.atlas, 'A', &updated), a);
    EXPECT_EQ(font_get_glyph_texture(f.atlas, 'A', nullptr), a);
    EXPECT_EQ(updated, 0);
}

TEST(font, a_new_glyph_goes_to_the_first_cell_never_used_and_only_there)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    std::vector<uint8_t> before(f.atlas->atlas, f.atlas->atlas + f.atlas->width * f.atlas->height);
    int updated = -1;
    const font_glyph *g = font_get_glyph_texture(f.atlas, 0xe9, &updated); // é
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(g->u, 95 * f.atlas->glyph_max_w);
    EXPECT_EQ(g->v, 0u);
    EXPECT_GT(g->w * g->h, 0u);

    // The pixels are the rasteriser's own, at the cell's corner; nothing else moved.
    stbtt_fontinfo info;
    std::string bytes = dejavu();
    ASSERT_NE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0), 0);
    float scale = stbtt_ScaleForPixelHeight(&info, 20);
    int w, h, xo, yo;
    unsigned char *bm = stbtt_GetCodepointBitmap(&info, scale, scale, 0xe9, &w, &h, &xo, &yo);
    EXPECT_EQ(static_cast<int>(g->w), w);
    EXPECT_EQ(static_cast<int>(g->h), h);
    EXPECT_EQ(signed_of(g->y), static_cast<int>(f.atlas->glyph_max_h) + yo);
    for (uint32_t y = 0; y < f.atlas->height; ++y)
        for (uint32_t x = 0; x < f.atlas->width; ++x) {
            bool in_glyph = x >= g->u && x < g->u + g->w && y < g->h;
            uint8_t want = in_glyph ? bm[(y - g->v) * w + (x - g->u)] : before[y * f.atlas->width + x];
            ASSERT_EQ(f.px(x, y), want) << x << "," << y;
        }
    stbtt_FreeBitmap(bm, nullptr);

    EXPECT_EQ(font_get_glyph_texture(f.atlas, 0xe9, &updated), g);
    EXPECT_EQ(updated, 0);
    EXPECT_NE(font_get_glyph_texture(f.atlas, 0xea, nullptr), nullptr); // a miss without a flag
    EXPECT_EQ(cache_get(font_cache(f.atlas)), 97u);
}

TEST(font, code_points_the_font_lacks_get_the_missing_glyph_in_cells_of_their_own)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    const font_glyph *a = font_get_glyph_texture(f.atlas, 0x1f600, nullptr);
    ASSERT_NE(a, nullptr);
    font_glyph first = *a;
    const font_glyph *b = font_get_glyph_texture(f.atlas, 0x1f601, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(first.u, b->u);
    ASSERT_GT(first.w * first.h, 0u);
    EXPECT_EQ(first.w, b->w);
    EXPECT_EQ(first.h, b->h);
    for (uint32_t y = 0; y < first.h; ++y)
        for (uint32_t x = 0; x < first.w; ++x)
            ASSERT_EQ(f.px(first.u + x, y), f.px(b->u + x, y));
}

// A box of -50, -250, 600, 950 with ascent minus descent 1000 at 20 px: scale 0.02.
TEST(font, a_box_that_understates_the_glyphs_clips_them_to_their_cells)
{
    loaded f;
    ASSERT_EQ(f.load(with_box(dejavu(), {-50, -250, 600, 950}, 800, -200)), font_loaded);
    EXPECT_EQ(f.atlas->glyph_max_w, 13u);
    EXPECT_EQ(f.atlas->glyph_max_h, 24u);
    EXPECT_EQ(f.atlas->width, 1664u);
    EXPECT_EQ(f.atlas->height, 96u);
    const std::pair<unsigned int, std::pair<uint32_t, uint32_t>> corners[] = {
        {94, {1222, 0}}, {127, {1651, 0}}, {128, {0, 24}}, {256, {0, 48}}, {511, {1651, 72}},
    };
    // DejaVu's glyphs are drawn for 2048 units to the em, so at this scale many are
    // larger than the 13 x 24 cell: each is clipped to it.
    bool some_clipped = false;
    for (unsigned int c = 32; c <= 126; ++c) {
        const font_glyph *g = font_get_glyph_texture(f.atlas, c, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_LE(g->w, 13u);
        EXPECT_LE(g->h, 24u);
        some_clipped = some_clipped || g->w == 13 || g->h == 24;
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                if (x >= g->w || y >= g->h) {
                    ASSERT_EQ(f.px(g->u + x, g->v + y), 0) << c;
                }
    }
    EXPECT_TRUE(some_clipped);
    EXPECT_TRUE(f.black_outside_cells(0, 94));
    // Cell s sits at (13 * (s mod 128), 24 * (s div 128)); 417 new code points after
    // the load take the cells that never held a glyph, 95 to 511, in turn.
    std::map<unsigned int, std::pair<uint32_t, uint32_t>> seen;
    const font_glyph *tilde = font_get_glyph_texture(f.atlas, '~', nullptr); // slot 94
    seen[94] = {tilde->u, tilde->v};
    for (unsigned int code = 0x400; code < 0x400 + 417; ++code) {
        unsigned int s = cache_get(font_cache(f.atlas));
        ASSERT_EQ(s, 95 + (code - 0x400));
        const font_glyph *g = font_get_glyph_texture(f.atlas, code, nullptr);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(font_glyph_cell(f.atlas, g), s);
        ASSERT_EQ(g->u, 13 * (s % 128)) << s;
        ASSERT_EQ(g->v, 24 * (s / 128)) << s;
        seen[s] = {g->u, g->v};
    }
    for (auto [s, uv] : corners) {
        ASSERT_TRUE(seen.count(s)) << s;
        EXPECT_EQ(seen[s], uv) << s;
    }
}

TEST(font, unusable_input_is_refused)
{
    {
        loaded f;
        EXPECT_EQ(font_load(f.atlas, nullptr, 20, support::max_texture_side), font_unusable);
        EXPECT_EQ(f.atlas->file, nullptr); // untouched
        EXPECT_EQ(font_load(nullptr, REN_FONT_FILE, 20, support::max_texture_side), font_unusable);
    }
    for (int size : {0, -20}) {
        loaded f;
        EXPECT_EQ(f.load(dejavu(), size), font_unusable) << size;
    }
    {
        loaded f; // a box under one pixel high at 20 px gives an empty cell
        EXPECT_EQ(f.load(with_box(dejavu(), {0, 0, 1000, 10}, 800, -200)), font_unusable);
    }
    {
        loaded f;
        EXPECT_EQ(f.load(std::string(5000, '\x7f')), font_unusable);
    }
}

TEST(font, a_damaged_font_is_refused_before_the_rasteriser_reads_it)
{
    std::string bytes = dejavu();
    size_t glyf = table(bytes, "glyf");
    size_t glyf_end = table(bytes, "head"); // glyf runs up to head in this font
    // In the header, in the table directory, at and inside a table, one byte short
    // of the outlines' end, and one byte short of the last table's end (the file's
    // last byte is padding).
    const size_t cuts[] = {0,    1,    11,   12,         40,           100,          200,
                           1000, 5000, glyf, glyf + 999, glyf_end - 1, bytes.size() - 2};
    for (size_t cut : cuts) {
        loaded f;
        EXPECT_EQ(f.load(bytes.substr(0, cut)), font_unusable) << "cut at " << cut;
    }
}

TEST(font, the_dump_is_an_8_bit_grey_png_of_the_whole_atlas)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    std::string png = f.dir.file("atlas.png");
    font_dump(f.atlas, png.c_str());
    int w, h, n;
    unsigned char *img = stbi_load(png.c_str(), &w, &h, &n, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(w, static_cast<int>(f.atlas->width));
    ASSERT_EQ(h, static_cast<int>(f.atlas->height));
    EXPECT_EQ(memcmp(img, f.atlas->atlas, static_cast<size_t>(w) * h), 0);
    stbi_image_free(img);
    // The space has no outline, so cell 0 is black like every cell after 94.
    for (uint32_t y = 0; y < f.atlas->glyph_max_h; ++y)
        for (uint32_t x = 0; x < f.atlas->glyph_max_w; ++x)
            ASSERT_EQ(f.px(x, y), 0);
    EXPECT_TRUE(f.black_outside_cells(0, 94));

    font_dump(f.atlas, f.dir.file("no/such/dir/atlas.png").c_str());
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("no")));
    // A longer file in the way is replaced whole; a FIFO, which would make the
    // write wait for a reader, is left alone.
    f.dir.write("long.png", std::string(1 << 20, 'x'));
    font_dump(f.atlas, f.dir.file("long.png").c_str());
    EXPECT_EQ(support::read_file(f.dir.file("long.png")), support::read_file(png));
    ASSERT_EQ(mkfifo(f.dir.file("fifo.png").c_str(), 0644), 0);
    font_dump(f.atlas, f.dir.file("fifo.png").c_str());
}

TEST(font, thousands_of_new_glyphs_in_a_row_all_succeed_and_stay_their_own)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    std::vector<bool> used(512);
    for (unsigned int code = 0x100; code < 0x100 + 2000; ++code) {
        const font_glyph *g = font_get_glyph_texture(f.atlas, code, nullptr);
        ASSERT_NE(g, nullptr) << code;
        ASSERT_EQ(g->codepoint, code);
        const unsigned int cell = font_glyph_cell(f.atlas, g);
        ASSERT_LT(cell, 512u);
        ASSERT_EQ(g->u / f.atlas->glyph_max_w + g->v / f.atlas->glyph_max_h * 128, cell);
        used[cell] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 512); // every cell serves
    int updated = -1;
    for (unsigned int code = 32; code < 0x100 + 2000; ++code) {
        const font_glyph *g = font_get_glyph_texture(f.atlas, code, &updated);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->codepoint, code);
    }
}

// When 128 cells of the box's width pass the largest texture, the grid halves its
// columns and doubles its rows until it fits; cell s stays at column s % columns,
// row s / columns, for the load's glyphs and for all 512 cells as new glyphs fill
// them.
// An atlas image past the bound is refused before it is made: DejaVu Sans at 200 px
// would take 78 MB, past the 64 MiB a load allows unless told otherwise.
TEST(font, an_atlas_past_the_image_bound_is_refused_before_it_is_made)
{
    loaded f;
    EXPECT_EQ(f.load(dejavu_sans(), 200, 16384), font_too_large);
    loaded g;
    EXPECT_EQ(g.load(dejavu_sans(), 200, 16384, int64_t{80} << 20), font_loaded);
    EXPECT_GT(int64_t{g.atlas->width} * g.atlas->height, font_default_max_image_bytes);
    loaded h;
    EXPECT_EQ(h.load(dejavu_sans(), 170, 16384), font_loaded);
}

TEST(font, the_grid_takes_fewer_columns_when_128_cells_are_wider_than_the_texture)
{
    const struct {
        const char *what;
        std::string bytes;
        int size, max_side;
        uint32_t columns;
    } cases[] = {
        {"DejaVu Sans 53 px: 128 cells exactly 16384 wide", dejavu_sans(), 53, 16384, 128},
        {"DejaVu Sans 54 px", dejavu_sans(), 54, 16384, 64},
        {"DejaVu Sans 100 px", dejavu_sans(), 100, 16384, 64},
        {"DejaVu Sans 200 px", dejavu_sans(), 200, 16384, 32},
        {"DejaVu Sans Mono 20 px, a 1024 texture", dejavu(), 20, 1024, 32},
        {"DejaVu Sans Mono 20 px, a 672 texture: 32 cells exactly", dejavu(), 20, 672, 32},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        loaded f;
        ASSERT_EQ(f.load(k.bytes, k.size, k.max_side, INT32_MAX), font_loaded);
        const cell c = expected_cell(k.bytes, k.size);
        const font_atlas &a = *f.atlas;
        EXPECT_EQ(a.glyph_max_w, c.w); // the cell does not depend on the grid
        EXPECT_EQ(a.glyph_max_h, c.h);
        EXPECT_EQ(a.columns, k.columns);
        EXPECT_EQ(a.width, k.columns * c.w);
        EXPECT_EQ(a.height, 512 / k.columns * c.h);
        EXPECT_LE(a.width, static_cast<uint32_t>(k.max_side));
        EXPECT_LE(a.height, static_cast<uint32_t>(k.max_side));
        // The wider grid would not have fitted.
        if (k.columns < 128) {
            EXPECT_GT(2 * k.columns * c.w, static_cast<uint32_t>(k.max_side));
        }
        EXPECT_TRUE(f.black_outside_cells(0, 94));
        for (unsigned int code = 32; code < 32 + 512; ++code) {
            const unsigned int s = code - 32; // the load's glyphs, then 417 new ones
            const unsigned int cp = code < 127 ? code : 0x400 + code;
            const font_glyph *g = font_get_glyph_texture(f.atlas, cp, nullptr);
            ASSERT_NE(g, nullptr);
            ASSERT_EQ(font_glyph_cell(f.atlas, g), s);
            ASSERT_EQ(g->u, s % k.columns * c.w) << s;
            ASSERT_EQ(g->v, s / k.columns * c.h) << s;
        }
    }
}

// A size no grid fits is refused from the box alone, before the image is
// allocated or a glyph rasterised: the fresh atlas keeps no image and no cell
// size. Only a damaged font stays unusable, whatever the size.
TEST(font, sizes_no_grid_fits_are_too_large_and_cost_no_image)
{
    std::string truncated = dejavu().substr(0, 5000);
    const struct {
        const char *what;
        std::string bytes;
        int size, max_side;
        font_load_result want;
    } cases[] = {
        {"DejaVu Sans 1500 px (a 1.5 GB image)", dejavu_sans(), 1500, 16384, font_too_large},
        {"DejaVu Sans 10^4 px", dejavu_sans(), 10000, 16384, font_too_large},
        {"DejaVu Sans INT_MAX px, a box past 2^30 px", dejavu_sans(), INT_MAX, 16384,
         font_too_large},
        {"DejaVu Sans Mono INT_MAX px", dejavu(), INT_MAX, 16384, font_too_large},
        // 32 columns of 21 px are 672 wide; 32 rows of 24 px, 768 tall.
        {"DejaVu Sans Mono 20 px, a 671 texture", dejavu(), 20, 671, font_too_large},
        {"no texture at all", dejavu(), 20, 0, font_too_large},
        {"a negative limit", dejavu(), 20, -1, font_too_large},
        // 16 x 32 cells of 2659 x 1602 fit 65536 texels but not 32-bit image sizes.
        {"a 65536 texture, a 2 GiB image", dejavu_sans(), 1100, 65536, font_too_large},
        {"a damaged font at INT_MAX px", truncated, INT_MAX, 16384, font_unusable},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        loaded f;
        EXPECT_EQ(f.load(k.bytes, k.size, k.max_side), k.want);
        EXPECT_EQ(f.atlas->atlas, nullptr);
        EXPECT_EQ(f.atlas->glyph_max_w, 0u);
        EXPECT_EQ(f.atlas->columns, 0u);
    }
}

// The record of changed cells is the bounding rectangle of the whole cells written
// since it was last taken; copying it from the image onto the image as it was
// then gives the image as it is now.
TEST(font, the_changes_taken_are_the_cells_written_since_the_last_take)
{
    const struct {
        const char *what;
        std::string bytes;
        int size;
        uint32_t columns;
    } fonts[] = {
        {"DejaVu Sans Mono 20 px, 128 columns", dejavu(), 20, 128},
        {"DejaVu Sans 54 px, 64 columns", dejavu_sans(), 54, 64},
    };
    for (const auto &k : fonts) {
        SCOPED_TRACE(k.what);
        loaded f;
        ASSERT_EQ(f.load(k.bytes, k.size), font_loaded);
        ASSERT_EQ(f.atlas->columns, k.columns);
        const uint32_t w = f.atlas->glyph_max_w, h = f.atlas->glyph_max_h;
        std::vector<uint8_t> then(f.atlas->width * f.atlas->height, 0); // the image before the load
        // The rectangle, cell by cell: columns c0..c1 and rows r0..r1.
        auto cells = [&](uint32_t c0, uint32_t r0, uint32_t c1, uint32_t r1) {
            return std::vector<uint32_t>{c0 * w, r0 * h, (c1 - c0 + 1) * w, (r1 - r0 + 1) * h};
        };
        auto take = [&](const std::vector<uint32_t> &want) {
            const font_region r = font_take_changes(f.atlas);
            EXPECT_EQ((std::vector<uint32_t>{r.x, r.y, r.w, r.h}), want);
            for (uint32_t y = r.y; y < r.y + r.h; ++y) {
                const size_t at = y * f.atlas->width + r.x;
                memcpy(&then[at], &f.atlas->atlas[at], r.w);
            }
            EXPECT_EQ(memcmp(then.data(), f.atlas->atlas, then.size()), 0);
        };
        const std::vector<uint32_t> nothing = {0, 0, 0, 0};
        const uint32_t last = k.columns - 1;
        // The load wrote cells 0..94: one row of 128, or a row and a half of 64.
        take(k.columns == 128 ? cells(0, 0, 94, 0) : cells(0, 0, last, 1));
        take(nothing);
        ASSERT_NE(font_get_glyph_texture(f.atlas, 'A', nullptr), nullptr); // a hit
        take(nothing);
        ASSERT_NE(font_get_glyph_texture(f.atlas, 0x3b1, nullptr), nullptr); // alpha, cell 95
        take(cells(95 % k.columns, 95 / k.columns, 95 % k.columns, 95 / k.columns));
        // Cells 96..128 wrap to the next row: their rectangle spans both.
        for (unsigned int code = 0x3b2; code < 0x3b2 + 33; ++code)
            ASSERT_NE(font_get_glyph_texture(f.atlas, code, nullptr), nullptr);
        take(k.columns == 128 ? cells(0, 0, last, 1) : cells(0, 1, last, 2));
        ASSERT_NE(font_get_glyph_texture(f.atlas, 0x3b1, nullptr), nullptr);
        take(nothing);
    }
}

// A screen whose distinct glyphs fit the 512 cells costs no new glyph once drawn,
// whatever the order its strings come in; a larger one gives way in the order of
// last use, each new glyph taking the cell used longest ago.
TEST(font, a_screen_that_fits_the_atlas_rasterises_nothing_after_its_first_frame)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    // 400 Latin, Greek and Cyrillic code points beside the load's ASCII.
    std::vector<unsigned int> screen;
    for (unsigned int code = 0xc0; screen.size() < 400; ++code)
        screen.push_back(code < 0x180 ? code : code - 0x180 + 0x391);
    const unsigned int steps[] = {1, 399, 7, 1}; // forward, backward, strided
    for (unsigned int frame = 0; frame < std::size(steps); ++frame) {
        for (unsigned int i = 0, at = 0; i < 400; ++i, at = (at + steps[frame]) % 400) {
            int updated = -1;
            ASSERT_NE(font_get_glyph_texture(f.atlas, screen[at], &updated), nullptr);
            ASSERT_EQ(updated, frame == 0 ? 1 : 0) << frame << " " << at;
            ASSERT_NE(font_get_glyph_texture(f.atlas, 'a' + i % 26, &updated), nullptr);
            ASSERT_EQ(updated, 0);
        }
        const font_region r = font_take_changes(f.atlas);
        EXPECT_EQ(r.w * r.h == 0, frame > 0) << frame;
    }
}

TEST(font, more_glyphs_than_cells_take_the_cells_used_longest_ago)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), font_loaded);
    const uint32_t w = f.atlas->glyph_max_w, h = f.atlas->glyph_max_h;
    unsigned int n = 0;
    for (unsigned int pass = 0; pass < 2; ++pass)
        for (unsigned int i = 0; i < 600; ++i, ++n) {
            int updated = -1;
            const font_glyph *g = font_get_glyph_texture(f.atlas, 0x400 + i, &updated);
            ASSERT_NE(g, nullptr);
            ASSERT_EQ(updated, 1) << pass << " " << i; // gone since its last use
            const unsigned int cell = (95 + n) % 512;
            ASSERT_EQ(font_glyph_cell(f.atlas, g), cell) << pass << " " << i;
            ASSERT_EQ(g->u, cell % 128 * w);
            ASSERT_EQ(g->v, cell / 128 * h);
        }
}
