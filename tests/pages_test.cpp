// Atlas pages: a font's glyphs spread over pages of 512 cells instead of evicting,
// up to its limit; one draw a page a string uses; every page's texture following its
// image; trimming pages not used lately; a page the engine refuses. Through an
// engine that mirrors every texture and records every draw, and for pixels through
// SDL's software renderer; no display.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "cache.h"
#include "core_inspect.h"
#include "core_support.h"
#include "font.h"
#include "ren.h"
#include "renderer.h"

namespace {

const char *const wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr unsigned int first_ideograph = 0x4e00;

// An engine that keeps every texture's texels and every draw, and refuses to make
// textures when told to.
struct recorder {
    struct texture {
        int w, h;
        std::vector<unsigned char> texels;
    };
    struct draw {
        uintptr_t texture;
        int vertices;
    };
    std::map<uintptr_t, texture> textures;
    uintptr_t next = 1;
    std::vector<draw> draws;
    bool refuse_create = false;

    ren_engine engine()
    {
        ren_engine e{};
        e.user = this;
        e.create_texture = [](void *user, int w, int h, int, uintptr_t *t) {
            auto *r = static_cast<recorder *>(user);
            if (r->refuse_create)
                return -1;
            *t = r->next++;
            r->textures[*t] = {w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h, 0xab)};
            return 0;
        };
        e.update_texture = [](void *user, uintptr_t t, int x, int y, int w, int h, const unsigned char *px,
                              int stride) {
            texture &tex = static_cast<recorder *>(user)->textures.at(t);
            EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= tex.w && y + h <= tex.h);
            for (int row = 0; row < h; ++row)
                memcpy(&tex.texels[static_cast<size_t>(y + row) * tex.w + x], px + static_cast<size_t>(row) * stride,
                       static_cast<size_t>(w));
            return 0;
        };
        e.destroy_texture = [](void *user, uintptr_t t) {
            EXPECT_EQ(static_cast<recorder *>(user)->textures.erase(t), 1u);
        };
        e.draw = [](void *user, uintptr_t t, const ren_vertex *, int count, const ren_rect *) {
            auto *r = static_cast<recorder *>(user);
            EXPECT_EQ(r->textures.count(t), 1u) << "a draw samples a live texture";
            r->draws.push_back({t, count});
            return 0;
        };
        return e;
    }
};

// Ideographs first_ideograph + from .. + from + count - 1 as one string.
std::string ideographs(unsigned int from, unsigned int count)
{
    std::vector<unsigned int> codes;
    for (unsigned int k = 0; k < count; ++k)
        codes.push_back(first_ideograph + from + k);
    return support::utf8(codes);
}

ren_font_stats stats_of(const ren_font *f)
{
    ren_font_stats s{};
    EXPECT_EQ(ren_font_get_stats(f, &s), 0);
    return s;
}

struct pages : testing::Test {
    recorder rec;
    ren_renderer *r = nullptr;
    ren_font *f = nullptr;
    stbtt_fontinfo stb{};
    std::string bytes;

    void SetUp() override
    {
        const ren_engine e = rec.engine();
        r = ren_renderer_create(&e);
        ASSERT_NE(r, nullptr);
        f = ren_renderer_font_open(r, wqy, 16);
        ASSERT_NE(f, nullptr) << ren_renderer_strerror(r);
        bytes = support::read_file(wqy);
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        ASSERT_NE(stbtt_InitFont(&stb, data, stbtt_GetFontOffsetForIndex(data, 0)), 0);
    }
    void TearDown() override
    {
        ren_renderer_free(r);
        EXPECT_TRUE(rec.textures.empty()) << "every page's texture goes with its font";
    }

    // Draws ideographs from .. from + count - 1 in strings of 50.
    void draw_ideographs(unsigned int from, unsigned int count)
    {
        for (unsigned int at = 0; at < count; at += 50)
            ASSERT_EQ(ren_font_draw(f, ideographs(from + at, std::min(50u, count - at)).c_str(), 0, 0, nullptr), 0)
                << ren_renderer_strerror(r);
    }

    // The engine's copy of each page's texture equals the page's image, and the font
    // has a texture for each of its pages and no more.
    void expect_textures_are_pages()
    {
        font_atlas *a = ren_font_atlas(f);
        unsigned int pages_seen = 0;
        for (unsigned int page = 0; page < font_most_pages; ++page) {
            if (!font_has_page(a, page)) {
                EXPECT_EQ(ren_font_page_texture(f, page), 0u) << "page " << page;
                continue;
            }
            ++pages_seen;
            const recorder::texture &t = rec.textures.at(ren_font_page_texture(f, page));
            ASSERT_EQ(t.w, static_cast<int>(a->width));
            ASSERT_EQ(t.h, static_cast<int>(a->height));
            EXPECT_EQ(memcmp(t.texels.data(), font_page_image(a, page), t.texels.size()), 0) << "page " << page;
        }
        EXPECT_EQ(pages_seen, font_page_count(a));
        EXPECT_EQ(rec.textures.size(), pages_seen);
    }

    // The texels of code's glyph in the engine's texture of its page are stb's own
    // bitmap of the glyph at the font's scale, clipped to the cell.
    void expect_glyph_is_stbs(unsigned int code)
    {
        font_atlas *a = ren_font_atlas(f);
        const font_glyph *g = font_get_glyph_texture(a, code, nullptr);
        ASSERT_NE(g, nullptr);
        const int cw = static_cast<int>(a->glyph_max_w), ch = static_cast<int>(a->glyph_max_h);
        std::vector<unsigned char> own(static_cast<size_t>(cw) * ch, 0);
        stbtt_MakeGlyphBitmapSubpixel(&stb, own.data(), cw, ch, cw, font_scale(a), font_scale(a), 0, 0,
                                      static_cast<int>(g->glyph));
        const recorder::texture &t = rec.textures.at(ren_font_page_texture(f, g->page));
        int ink = 0;
        for (uint32_t y = 0; y < g->h; ++y)
            for (uint32_t x = 0; x < g->w; ++x) {
                const unsigned char texel = t.texels[(g->v + y) * a->width + g->u + x];
                ASSERT_EQ(texel, own[y * static_cast<size_t>(cw) + x]) << "U+" << std::hex << code;
                ink += texel != 0;
            }
        EXPECT_GT(ink, 0) << "U+" << std::hex << code << " has pixels";
    }
};

TEST_F(pages, a_cycle_of_1500_glyphs_misses_only_in_its_first_pass_with_four_pages)
{
    ASSERT_EQ(ren_font_set_max_pages(f, 4), 0);
    draw_ideographs(0, 1500);
    const ren_font_stats first = stats_of(f);
    EXPECT_EQ(first.misses, 1500u);
    EXPECT_EQ(first.pages, 4) << "95 ASCII glyphs and 1,500 ideographs take four pages";
    EXPECT_EQ(first.glyphs, 95 + 1500);
    for (int pass = 0; pass < 2; ++pass) {
        draw_ideographs(0, 1500);
        const ren_font_stats again = stats_of(f);
        EXPECT_EQ(again.misses, first.misses) << "pass " << pass;
        EXPECT_EQ(again.uploads, first.uploads) << "pass " << pass;
    }
    expect_textures_are_pages();
    for (unsigned int k = 0; k < 1500; ++k)
        expect_glyph_is_stbs(first_ideograph + k);
}

// The limit of 1 is the atlas of one page as it always was: the same cells taken
// in the same order, so the same trace, misses and draws. The figures were made by
// the build before pages, drawing the same three passes.
TEST(pages_of_one, the_cycle_of_1500_glyphs_evicts_exactly_as_one_atlas_does)
{
    recorder rec;
    char *text = nullptr;
    size_t len = 0;
    FILE *trace = open_memstream(&text, &len);
    ASSERT_NE(trace, nullptr);
    ren_renderer *r = renderer_make(rec.engine(), engine_hooks{}, trace, nullptr, 0);
    ASSERT_NE(r, nullptr);
    ren_font *f = ren_renderer_font_open(r, wqy, 16);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ren_font_set_max_pages(f, 1), 0);
    for (int pass = 0; pass < 3; ++pass)
        for (unsigned int s = 0; s < 30; ++s)
            ASSERT_EQ(ren_font_draw(f, ideographs(s * 50, 50).c_str(), 0, 0, nullptr), 0);
    ASSERT_EQ(fflush(trace), 0);
    uint64_t hash = 1469598103934665603u; // FNV-1a of the trace
    for (size_t i = 0; i < len; ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211u;
    const ren_font_stats s = stats_of(f);
    EXPECT_EQ(len, 168139u);
    EXPECT_EQ(hash, 11023148419665644705u);
    EXPECT_EQ(s.misses, 4500u) << "every glyph again each pass: 1,500 do not fit 512 cells";
    EXPECT_EQ(s.uploads, 4500u);
    EXPECT_EQ(s.pages, 1);
    EXPECT_EQ(rec.draws.size(), 90u);
    EXPECT_EQ(rec.textures.size(), 1u);
    ren_renderer_free(r);
    fclose(trace);
    free(text);
}

TEST_F(pages, a_steady_screen_of_847_ideographs_costs_nothing_after_its_first_frame)
{
    // 40 lines of 38, every one of 847 distinct ideographs on the screen.
    std::string screen;
    for (unsigned int line = 0; line < 40; ++line) {
        std::vector<unsigned int> codes;
        for (unsigned int k = 0; k < 38; ++k)
            codes.push_back(first_ideograph + (line * 38 + k) * 37 % 847);
        screen += support::utf8(codes) + "\n";
    }
    ASSERT_EQ(ren_font_draw(f, screen.c_str(), 0, 0, nullptr), 0);
    const ren_font_stats first = stats_of(f);
    EXPECT_EQ(first.misses, 847u);
    EXPECT_EQ(first.pages, 2);
    for (int frame = 0; frame < 5; ++frame) {
        rec.draws.clear();
        ASSERT_EQ(ren_font_draw(f, screen.c_str(), 0, 0, nullptr), 0);
        const ren_font_stats now = stats_of(f);
        EXPECT_EQ(now.misses, first.misses) << "frame " << frame;
        EXPECT_EQ(now.uploads, first.uploads) << "frame " << frame;
        EXPECT_EQ(rec.draws.size(), 2u) << "one draw a page";
    }
    expect_textures_are_pages();
}

TEST_F(pages, a_string_over_three_pages_is_one_draw_a_page_in_page_order)
{
    draw_ideographs(0, 1200); // page 0: ASCII and 417 ideographs; page 1: 512; page 2: 271
    ASSERT_EQ(stats_of(f).pages, 3);
    rec.draws.clear();
    // Ideographs of pages 2, 0, 1, 0 and 2 again, and a letter of page 0.
    const std::string s = ideographs(1100, 1) + ideographs(3, 1) + ideographs(600, 1) + "A" + ideographs(1101, 1);
    ASSERT_EQ(ren_font_draw(f, s.c_str(), 0, 0, nullptr), 0);
    ASSERT_EQ(rec.draws.size(), 3u);
    const int expected[3] = {2 * 6, 6, 2 * 6};
    for (unsigned int page = 0; page < 3; ++page) {
        EXPECT_EQ(rec.draws[page].texture, ren_font_page_texture(f, page));
        EXPECT_EQ(rec.draws[page].vertices, expected[page]) << "page " << page;
    }
    EXPECT_EQ(stats_of(f).misses, 1200u);
}

TEST_F(pages, every_pages_texture_follows_its_image_through_random_draws_and_evictions)
{
    // Three pages for about 2,000 code points: pages are added, then cells taken
    // across them.
    ASSERT_EQ(ren_font_set_max_pages(f, 3), 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<unsigned int> cp(0, 2000);
    for (int round = 0; round < 80; ++round) {
        std::vector<unsigned int> codes;
        for (int i = 0; i < 40; ++i) {
            const unsigned int k = cp(rng);
            codes.push_back(k < 60 ? 0x41 + k : first_ideograph + k);
        }
        ASSERT_EQ(ren_font_draw(f, support::utf8(codes).c_str(), 0, 0, nullptr), 0) << ren_renderer_strerror(r);
        expect_textures_are_pages();
    }
    EXPECT_EQ(stats_of(f).pages, 3);
    EXPECT_GT(stats_of(f).misses, 3u * 512) << "cells were taken over";
}

TEST_F(pages, trimming_releases_only_pages_not_used_lately_and_text_after_is_right)
{
    draw_ideographs(0, 1200);
    ASSERT_EQ(stats_of(f).pages, 3);
    EXPECT_EQ(ren_font_trim(f), 0) << "every page was used in this frame";

    // Frames of glyphs of pages 0 and 1 only: each page runs whole wipe cycles.
    const std::string kept = ideographs(0, 100) + ideographs(500, 100);
    for (int frame = 0; frame < 10; ++frame)
        ASSERT_EQ(ren_font_draw(f, kept.c_str(), 0, 0, nullptr), 0);
    EXPECT_EQ(ren_font_trim(f), 1);
    EXPECT_EQ(stats_of(f).pages, 2);
    EXPECT_EQ(stats_of(f).glyphs, 1024);
    expect_textures_are_pages();
    const unsigned long misses = stats_of(f).misses;
    ASSERT_EQ(ren_font_draw(f, kept.c_str(), 0, 0, nullptr), 0);
    EXPECT_EQ(stats_of(f).misses, misses) << "the pages kept keep their glyphs";

    // A glyph of the page released is rasterised again, on a page of its own.
    ASSERT_EQ(ren_font_draw(f, ideographs(1100, 2).c_str(), 0, 0, nullptr), 0);
    EXPECT_EQ(stats_of(f).misses, misses + 2);
    EXPECT_EQ(stats_of(f).pages, 3);
    expect_textures_are_pages();
    expect_glyph_is_stbs(first_ideograph + 1100);
    expect_glyph_is_stbs(first_ideograph + 1101);
    EXPECT_EQ(ren_font_trim(f), 0) << "the new page is the latest used";

    // Only page 0 in use for a while: the other two go, page 0 never does.
    for (int frame = 0; frame < 10; ++frame)
        ASSERT_EQ(ren_font_draw(f, ideographs(0, 100).c_str(), 0, 0, nullptr), 0);
    int released = ren_font_trim(f);
    released += ren_font_trim(f);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(stats_of(f).pages, 1);
    EXPECT_EQ(ren_font_trim(f), 0);
    expect_textures_are_pages();
    ASSERT_EQ(ren_font_draw(f, ideographs(500, 3).c_str(), 0, 0, nullptr), 0);
    expect_glyph_is_stbs(first_ideograph + 501);
    expect_textures_are_pages();
}

TEST_F(pages, lowering_the_limit_releases_the_highest_pages_at_once)
{
    draw_ideographs(0, 1600);
    ASSERT_EQ(stats_of(f).pages, 4);
    for (int bad : {0, -1, 65})
        EXPECT_EQ(ren_font_set_max_pages(f, bad), -1);
    EXPECT_EQ(ren_renderer_error(r), REN_INVAL);
    EXPECT_EQ(ren_font_set_max_pages(nullptr, 2), -1);
    EXPECT_EQ(stats_of(f).pages, 4);

    ASSERT_EQ(ren_font_set_max_pages(f, 2), 0);
    EXPECT_EQ(stats_of(f).pages, 2);
    EXPECT_EQ(rec.textures.size(), 2u);
    expect_textures_are_pages();
    // Glyphs of the pages gone come back on the two left, taking cells used longest ago.
    draw_ideographs(1100, 400);
    EXPECT_EQ(stats_of(f).pages, 2);
    expect_textures_are_pages();
    for (unsigned int k = 1100; k < 1500; k += 7)
        expect_glyph_is_stbs(first_ideograph + k);
}

TEST_F(pages, a_page_the_engine_refuses_fails_the_draw_and_the_next_draw_works)
{
    draw_ideographs(0, 417); // page 0 full
    ASSERT_EQ(stats_of(f).pages, 1);
    ASSERT_EQ(stats_of(f).glyphs, 512);
    rec.draws.clear();
    rec.refuse_create = true;
    const std::string s = "A" + ideographs(417, 2);
    EXPECT_EQ(ren_font_draw(f, s.c_str(), 0, 0, nullptr), -1);
    EXPECT_EQ(ren_renderer_error(r), REN_TEXTURE);
    EXPECT_EQ(stats_of(f).pages, 1) << "no page is kept without its texture";
    EXPECT_EQ(stats_of(f).glyphs, 512);
    EXPECT_EQ(rec.textures.size(), 1u);
    EXPECT_TRUE(rec.draws.empty());
    expect_textures_are_pages();

    rec.refuse_create = false;
    ASSERT_EQ(ren_font_draw(f, s.c_str(), 0, 0, nullptr), 0);
    EXPECT_EQ(stats_of(f).pages, 2);
    ASSERT_EQ(rec.draws.size(), 2u);
    EXPECT_EQ(rec.draws[0].vertices, 2 * 6) << "the letter laid out before the failure, and again";
    EXPECT_EQ(rec.draws[1].vertices, 2 * 6);
    expect_textures_are_pages();
    expect_glyph_is_stbs(first_ideograph + 417);
    expect_glyph_is_stbs(first_ideograph + 418);
}

// Pixels through SDL's software renderer: a string whose glyphs lie on three pages
// looks as its glyphs do drawn one by one at the same places from page 0.
TEST(pages_drawn, a_string_over_three_pages_shows_each_glyphs_own_picture)
{
    constexpr int w = 200, h = 40;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ren_renderer *r = ren_renderer_create_sdl(renderer);
    ASSERT_NE(r, nullptr);
    ren_font *f = ren_renderer_font_open(r, wqy, 16);
    ASSERT_NE(f, nullptr);
    for (unsigned int at = 0; at < 1200; at += 50)
        ASSERT_EQ(ren_font_draw(f, ideographs(at, 50).c_str(), 0, 0, nullptr), 0);
    ASSERT_EQ(stats_of(f).pages, 3);

    auto clear = [&] {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    };
    auto pixels = [&] {
        SDL_RenderFlush(renderer);
        const auto *px = static_cast<const uint32_t *>(surface->pixels);
        return std::vector<uint32_t>(px, px + static_cast<size_t>(w) * h);
    };
    const std::vector<std::string> glyphs = {ideographs(1100, 1), ideographs(3, 1), ideographs(600, 1), "A",
                                             ideographs(1101, 1)};
    std::string line;
    for (const std::string &g : glyphs)
        line += g;
    clear();
    const ren_stats before = ren_renderer_stats(r);
    ASSERT_EQ(ren_font_draw(f, line.c_str(), 4, 8, nullptr), 0);
    EXPECT_EQ(ren_renderer_stats(r).draws - before.draws, 3u) << "one draw a page";
    const std::vector<uint32_t> together = pixels();

    // Each glyph alone from a font of the same file and size opened afresh, where
    // every one of them is on page 0.
    ren_font *fresh = ren_renderer_font_open(r, wqy, 16);
    ASSERT_NE(fresh, nullptr);
    clear();
    std::string prefix;
    for (const std::string &g : glyphs) {
        int x = 0, ignored = 0;
        ASSERT_EQ(ren_font_measure(f, prefix.c_str(), &x, &ignored), 0);
        ASSERT_EQ(ren_font_draw(fresh, g.c_str(), 4 + x, 8, nullptr), 0);
        prefix += g;
    }
    EXPECT_EQ(stats_of(fresh).pages, 1);
    const std::vector<uint32_t> alone = pixels();
    EXPECT_EQ(together, alone);
    size_t lit = 0;
    for (uint32_t p : together)
        lit += (p & 0xffffff) != 0;
    EXPECT_GT(lit, 5u * 20) << "five glyphs of ink";
    EXPECT_EQ(stats_of(f).misses, 1200u) << "nothing was evicted";

    ren_renderer_free(r);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

} // namespace
