// The sweep: every glyph a code point reaches in every font the tests install,
// drawn into its cell and compared with the rasteriser's own image of the glyph at
// the same scale. No GL: the atlas is the font unit's. Under the sanitizers every
// 23rd glyph is drawn, to keep the run short.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "font.h"
#include "core_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t sample_every = 23;
#else
constexpr size_t sample_every = 1;
#endif

constexpr int pixel_height = 16;

// One code point for each glyph the font's cmap reaches, and one code point it
// does not map (the missing glyph, 0).
std::vector<unsigned int> one_code_point_a_glyph(const stbtt_fontinfo &info)
{
    std::vector<unsigned int> codes(static_cast<size_t>(info.numGlyphs), 0);
    std::vector<bool> seen(static_cast<size_t>(info.numGlyphs), false);
    for (unsigned int c = 1; c <= 0x10ffff; ++c) {
        const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
        if (g >= 0 && g < info.numGlyphs && !seen[static_cast<size_t>(g)] && c != '\n') {
            seen[static_cast<size_t>(g)] = true;
            codes[static_cast<size_t>(g)] = c;
        }
    }
    std::vector<unsigned int> out;
    for (size_t g = 0; g < codes.size(); ++g)
        if (seen[g])
            out.push_back(codes[g]);
    return out;
}

struct sweep_result {
    size_t glyphs = 0;
    size_t inked = 0;
    size_t differ = 0;
};

// Draws each sampled glyph of the font at path and compares its cell with
// stbtt_GetGlyphBitmap's image, clipped to the cell; codes limits the code points
// (empty: every glyph).
sweep_result sweep(const std::string &path, std::vector<unsigned int> codes = {})
{
    sweep_result r;
    const std::string file = support::read_file(path);
    const auto *data = reinterpret_cast<const unsigned char *>(file.data());
    stbtt_fontinfo info;
    EXPECT_NE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)), 0) << path;
    if (codes.empty())
        codes = one_code_point_a_glyph(info);
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_load(atlas, path.c_str(), pixel_height, support::max_texture_side), font_loaded) << path;
    for (size_t i = 0; i < codes.size(); i += sample_every) {
        const unsigned int code = codes[i];
        const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
        if (g == nullptr) {
            ADD_FAILURE() << path << " U+" << std::hex << code << ": refused by the cache";
            break;
        }
        int w = 0, h = 0, xoff = 0, yoff = 0;
        const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(code));
        unsigned char *want = stbtt_GetGlyphBitmapSubpixel(&info, scale, scale, 0, 0, glyph, &w, &h, &xoff, &yoff);
        const auto cw = static_cast<uint32_t>(std::min<int>(w, static_cast<int>(atlas->glyph_max_w)));
        const auto ch = static_cast<uint32_t>(std::min<int>(h, static_cast<int>(atlas->glyph_max_h)));
        bool same = g->w == cw && g->h == ch;
        bool ink = false;
        for (uint32_t y = 0; same && y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                const unsigned char px = atlas->atlas[(g->v + y) * atlas->width + g->u + x];
                same = same && px == want[y * static_cast<uint32_t>(w) + x];
                ink = ink || px != 0;
            }
        stbtt_FreeBitmap(want, nullptr);
        ++r.glyphs;
        r.inked += ink;
        if (!same && r.differ++ < 5)
            ADD_FAILURE() << path << " U+" << std::hex << code << " (glyph " << std::dec << glyph << ", " << g->w
                          << "x" << g->h << ", the rasteriser's " << w << "x" << h << ") differs";
    }
    font_free(atlas);
    return r;
}

void sweep_fonts_in(const char *dir, size_t at_least)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".ttf" || ext == ".otf" || ext == ".ttc")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    sweep_result all;
    for (const std::string &path : paths) {
        const sweep_result r = sweep(path);
        all.glyphs += r.glyphs;
        all.inked += r.inked;
        all.differ += r.differ;
    }
    printf("%s: %zu fonts, %zu glyphs drawn (%zu with ink), %zu unlike the rasteriser's own%s\n", dir, paths.size(),
           all.glyphs, all.inked, all.differ, sample_every > 1 ? " (a sample)" : "");
    EXPECT_EQ(all.differ, 0u) << dir;
    EXPECT_GE(all.glyphs, at_least / sample_every) << dir;
}

} // namespace

TEST(font_sweep, every_dejavu_glyph_is_drawn_as_the_rasteriser_draws_it)
{
    sweep_fonts_in("/usr/share/fonts/truetype/dejavu", 80000);
}

TEST(font_sweep, every_liberation_glyph_is_drawn_as_the_rasteriser_draws_it)
{
    sweep_fonts_in("/usr/share/fonts/truetype/liberation", 10000);
}

TEST(font_sweep, every_urw_base35_glyph_is_drawn_as_the_rasteriser_draws_it)
{
    sweep_fonts_in("/usr/share/fonts/opentype/urw-base35", 25000);
}

TEST(font_sweep, every_wenquanyi_glyph_is_drawn_as_the_rasteriser_draws_it)
{
    sweep_fonts_in("/usr/share/fonts/truetype/wqy", 30000);
}

// The first 2,500 CJK ideographs of WenQuanYi Micro Hei at 16 px: its compound
// glyphs there place parts outside their own box, and each is drawn.
TEST(font_sweep, wenquanyi_compound_ideographs_are_drawn_as_the_rasteriser_draws_them)
{
    const std::string path = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    const std::string file = support::read_file(path);
    const auto *data = reinterpret_cast<const unsigned char *>(file.data());
    stbtt_fontinfo info;
    ASSERT_NE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)), 0);
    std::vector<unsigned int> compounds;
    for (unsigned int c = 0x4e00; c <= 0x59c3; ++c) {
        stbtt_vertex *v = nullptr;
        const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
        const bool outline = stbtt_GetGlyphShape(&info, glyph, &v) > 0;
        stbtt_FreeShape(&info, v);
        const int loca = static_cast<int>(info.loca), glyf = static_cast<int>(info.glyf);
        const auto *p = info.data;
        const int offset = info.indexToLocFormat == 0 ? 2 * (p[loca + 2 * glyph] << 8 | p[loca + 2 * glyph + 1])
                                                      : (p[loca + 4 * glyph] << 24 | p[loca + 4 * glyph + 1] << 16 |
                                                         p[loca + 4 * glyph + 2] << 8 | p[loca + 4 * glyph + 3]);
        if (outline && (p[glyf + offset] & 0x80) != 0) // numberOfContours below 0
            compounds.push_back(c);
    }
    printf("%zu compound ideographs in U+4E00..U+59C3\n", compounds.size());
    EXPECT_GE(compounds.size(), 58u);
    const sweep_result r = sweep(path, compounds);
    EXPECT_EQ(r.differ, 0u);
    EXPECT_EQ(r.inked, r.glyphs); // every one has ink
}
