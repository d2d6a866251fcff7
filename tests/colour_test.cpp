// Colour glyphs drawn: Noto Color Emoji as a fallback of DejaVu Sans, shaped, through
// the OpenGL engine and an engine of the program's own. Each emoji sequence is one
// glyph, its pixels are its colour image's (the text colour's alpha only), and it
// sits on the line with the text around it.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <stb_truetype.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "colour_glyph.h"
#include "font.h"
#include "ren_inspect.h"
#include "renderer.h"
#include "support.h"
#include "util.h"

namespace {

constexpr int win_w = 400;
constexpr int win_h = 100;
const char *const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// A face, a thumb with a skin tone, a family joined by ZWJ, a flag.
const char *const chat = "\xf0\x9f\x99\x82\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"
                         "\xe2\x80\x8d\xf0\x9f\x91\xa7\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";

struct colour : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    ren_font *text = nullptr, *pictures = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren colour", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        const ren_options o = {sans, 32, nullptr, nullptr, nullptr, nullptr, 0, 0};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        text = ren_default_font();
        pictures = ren_font_open(emoji, 32);
        ASSERT_NE(pictures, nullptr) << ren_strerror();
        ASSERT_EQ(ren_font_add_fallback(text, pictures), 0);
        ASSERT_EQ(ren_font_set_shaping(text, 1), 0);
    }
    void TearDown() override
    {
        ren_free();
        if (win != nullptr)
            SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

TEST_F(colour, emoji_sequences_are_one_glyph_each_of_the_colour_font)
{
    const glyph_run &run = layout_line_run(&text->text, chat, strlen(chat));
    ASSERT_EQ(run.glyphs.size(), 4u);
    for (const run_glyph &g : run.glyphs)
        EXPECT_EQ(g.font, 1) << "glyph " << g.glyph << " comes from the colour font";
    EXPECT_EQ(ren_font_atlas(pictures)->texel_bytes, 4u);
}

TEST_F(colour, colour_glyphs_keep_their_colours_and_sit_on_the_line)
{
    // Laid out first to learn where each glyph's texels go, then drawn for real.
    ASSERT_EQ(ren_font_layout(text, chat, 10, 20), 0);
    const vtstack quads = *ren_font_pending(pictures);
    std::vector<v_text> placed(quads.items, quads.items + quads.idx);
    ren_font_discard(text);
    ASSERT_EQ(placed.size(), 4u * 6);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_set_text_color(0, 255, 0, 255), 0); // green: must not tint the emoji
    ASSERT_EQ(ren_font_draw(text, chat, 10, 20, nullptr), 0) << ren_strerror();
    const support::rgb_image img = support::read_back(win_w, win_h);

    // Each quad's pixels are its texels over black: premultiplied colour as it is.
    const font_atlas *a = ren_font_atlas(pictures);
    long compared = 0, off = 0, coloured = 0;
    for (size_t q = 0; q < placed.size(); q += 6) {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN, u0 = INT32_MAX, v0 = INT32_MAX;
        for (size_t i = q; i < q + 6; ++i) {
            x0 = std::min(x0, placed[i].pos.x);
            x1 = std::max(x1, placed[i].pos.x);
            y0 = std::min(y0, placed[i].pos.y);
            y1 = std::max(y1, placed[i].pos.y);
            u0 = std::min(u0, placed[i].uv.u);
            v0 = std::min(v0, placed[i].uv.v);
        }
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char *texel = a->atlas + (size_t(v0 + y - y0) * a->width + (u0 + x - x0)) * 4;
                const unsigned char *px = img.at(x, y);
                for (int c = 0; c < 3; ++c)
                    off += std::abs(px[c] - texel[c]) > 2;
                coloured += texel[0] != texel[1] || texel[1] != texel[2];
                ++compared;
            }
        // On the line: inside the line's box, its bottom near the baseline.
        ren_metrics m{};
        ASSERT_EQ(ren_font_metrics(text, &m), 0);
        EXPECT_GE(y0, 20 - 2);
        EXPECT_LE(y1, 20 + m.line_height + 2);
        EXPECT_NEAR(y1, 20 + m.baseline, m.descent + 2) << "quad " << q / 6;
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(coloured, compared / 4) << "the pictures are in colour";
    EXPECT_EQ(off, 0) << "every pixel is its texel";
}

TEST_F(colour, the_atlas_holds_each_glyphs_own_colour_image)
{
    ASSERT_EQ(ren_font_layout(text, chat, 0, 0), 0);
    ren_font_discard(text);
    // The colour image of the face, made again from the font file the same way.
    const std::string file = support::read_file(emoji);
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    stbtt_fontinfo info{};
    ASSERT_TRUE(colour_fontinfo_init(&info, bytes, static_cast<int>(file.size()), 0));
    const colour_tables t = colour_tables_find(bytes, static_cast<int>(file.size()), 0);
    const int glyph = stbtt_FindGlyphIndex(&info, 0x1f642);
    colour_image image{};
    ASSERT_TRUE(colour_glyph_render(&t, &info, glyph, font_scale(ren_font_atlas(pictures)), 0, &image));
    font_atlas *a = ren_font_atlas(pictures);
    const font_glyph *g = font_get_glyph(a, font_index_key | static_cast<uint32_t>(glyph), nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->w, static_cast<uint32_t>(std::min<int>(image.w, static_cast<int>(a->glyph_max_w))));
    long differ = 0;
    for (uint32_t y = 0; y < g->h; ++y)
        differ += memcmp(a->atlas + (size_t(g->v + y) * a->width + g->u) * 4, image.rgba + size_t(y) * image.w * 4,
                         size_t{g->w} * 4) != 0;
    EXPECT_EQ(differ, 0);
    efree(image.rgba);
}

// DejaVu Sans given COLR/CPAL tables: 'A' drawn as two layers, its own outline in
// red and the period's in blue over it.
std::string layered_sans()
{
    const std::string font = support::read_file(sans);
    stbtt_fontinfo info{};
    EXPECT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(font.data()), 0));
    auto be = [](std::string &s, uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            s += static_cast<char>(v >> (8 * i) & 0xff);
    };
    std::string colr;
    be(colr, 0, 2), be(colr, 1, 2), be(colr, 14, 4), be(colr, 20, 4), be(colr, 2, 2); // version 0, 1 base, 2 layers
    be(colr, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A')), 2), be(colr, 0, 2), be(colr, 2, 2);
    be(colr, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A')), 2), be(colr, 0, 2);
    be(colr, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, '.')), 2), be(colr, 1, 2);
    std::string cpal;
    be(cpal, 0, 2), be(cpal, 2, 2), be(cpal, 1, 2), be(cpal, 2, 2), be(cpal, 14, 4), be(cpal, 0, 2);
    be(cpal, 0x0000ffff, 4); // B G R A: red
    be(cpal, 0xff0000ff, 4); // blue
    return support::font_with_tables(font, {{"COLR", colr}, {"CPAL", cpal}});
}

TEST_F(colour, layered_glyphs_take_colour_pages_beside_the_outlines_of_their_font)
{
    dir.write("layered.ttf", layered_sans());
    ren_font *f = ren_font_open(dir.file("layered.ttf").c_str(), 48);
    ASSERT_NE(f, nullptr) << ren_strerror();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_set_text_color(0, 255, 0, 255), 0);
    ASSERT_EQ(ren_font_draw(f, "AB", 10, 10, nullptr), 0) << ren_strerror();
    ren_font_stats stats{};
    ASSERT_EQ(ren_font_get_stats(f, &stats), 0);
    EXPECT_EQ(stats.pages, 2) << "its coverage page and one colour page";
    const support::rgb_image img = support::read_back(win_w, win_h);
    int advance_a = 0, ignored = 0;
    ASSERT_EQ(ren_font_measure(f, "A", &advance_a, &ignored), 0);
    long red = 0, blue = 0, green_in_a = 0, green_in_b = 0;
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) {
            const unsigned char *p = img.at(x, y);
            const bool in_a = x < 10 + advance_a;
            red += in_a && p[0] > 200 && p[1] < 40 && p[2] < 40;
            blue += in_a && p[2] > 200 && p[0] < 40 && p[1] < 40;
            (in_a ? green_in_a : green_in_b) += p[1] > 100;
        }
    EXPECT_GT(red, 200) << "A's own layer in its palette's red";
    EXPECT_GT(blue, 8) << "the period's layer in blue";
    EXPECT_EQ(green_in_a, 0) << "the text colour does not reach a colour glyph";
    EXPECT_GT(green_in_b, 200) << "B is an outline in the text colour";
}

} // namespace
