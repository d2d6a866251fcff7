// font: cell geometry from the font's own box, slot placement, new glyphs, glyphs
// larger than their cell, unusable input and the PNG dump. Fonts with other boxes
// or damage are made here from a copy of DejaVu Sans Mono.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "cache.h"
#include "font.h"
#include "support.h"

namespace {

std::string dejavu()
{
    return support::read_file(REN_FONT_FILE);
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
    int load(const std::string &bytes, int size = 20)
    {
        dir.write("font.ttf", bytes);
        return font_load(atlas, dir.file("font.ttf").c_str(), size);
    }
    ~loaded() { font_free(atlas); }
    uint8_t px(uint32_t x, uint32_t y) const { return atlas->atlas[y * atlas->width + x]; }
    // Every pixel of the image outside cells first..last is zero.
    bool black_outside_cells(unsigned int first, unsigned int last) const
    {
        for (uint32_t y = 0; y < atlas->height; ++y)
            for (uint32_t x = 0; x < atlas->width; ++x) {
                unsigned int s = y / atlas->glyph_max_h * 128 + x / atlas->glyph_max_w;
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
    ASSERT_EQ(f.load(bytes), 0);
    cell c = expected_cell(bytes, 20);
    EXPECT_EQ(f.atlas->glyph_max_w, c.w);
    EXPECT_EQ(f.atlas->glyph_max_h, c.h);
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
    ASSERT_EQ(f.load(dejavu()), 0);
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
    ASSERT_EQ(f.load(dejavu()), 0);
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
    ASSERT_EQ(f.load(with_box(dejavu(), {-50, -250, 600, 950}, 800, -200)), 0);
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
        EXPECT_EQ(font_load(f.atlas, nullptr, 20), -1);
        EXPECT_EQ(f.atlas->file, nullptr); // untouched
        EXPECT_EQ(font_load(nullptr, REN_FONT_FILE, 20), -1);
    }
    for (int size : {0, -20}) {
        loaded f;
        EXPECT_EQ(f.load(dejavu(), size), -1) << size;
    }
    {
        loaded f; // a box under one pixel high at 20 px gives an empty cell
        EXPECT_EQ(f.load(with_box(dejavu(), {0, 0, 1000, 10}, 800, -200)), -1);
    }
    {
        loaded f;
        EXPECT_EQ(f.load(std::string(5000, '\x7f')), -1);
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
        EXPECT_EQ(f.load(bytes.substr(0, cut)), -1) << "cut at " << cut;
    }
}

TEST(font, the_dump_is_an_8_bit_grey_png_of_the_whole_atlas)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), 0);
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
}

TEST(font, thousands_of_new_glyphs_in_a_row_all_succeed_and_stay_their_own)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), 0);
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

// A screen whose distinct glyphs fit the 512 cells costs no new glyph once drawn,
// whatever the order its strings come in; a larger one gives way in the order of
// last use, each new glyph taking the cell used longest ago.
TEST(font, a_screen_that_fits_the_atlas_rasterises_nothing_after_its_first_frame)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), 0);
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
    }
}

TEST(font, more_glyphs_than_cells_take_the_cells_used_longest_ago)
{
    loaded f;
    ASSERT_EQ(f.load(dejavu()), 0);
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
