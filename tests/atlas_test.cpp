// The atlas as a program sees it: a steady screen costs no miss and no upload, the
// texture always holds the atlas image after partial uploads, the atlas image is
// written once per call, and large sizes open with the grid they need.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stb_image.h>
#include <stb_truetype.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 640;
constexpr int win_h = 480;
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string utf8(unsigned int c)
{
    return support::utf8({c});
}

struct atlas_case : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    void start(const std::string &font, int px, const char *png = nullptr)
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren atlas", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr);
        // Large sizes are what these cases are about: the atlas bound is lifted.
        const ren_options o = {font.c_str(), px, nullptr, nullptr, png, nullptr, 0, 1LL << 31};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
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

// The texture of the default font as GL holds it.
std::vector<unsigned char> texture_pixels(const font_atlas *a)
{
    std::vector<unsigned char> px(size_t{a->width} * a->height);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, px.data());
    return px;
}

} // namespace

TEST_F(atlas_case, a_steady_screen_costs_no_miss_and_no_upload_after_its_first_frame)
{
    start(sans, 16);
    // 40 lines of Latin, Greek and Cyrillic, each drawn as three spans in colour.
    std::vector<std::string> spans;
    std::mt19937 rng(3);
    const unsigned int ranges[][2] = {{0x41, 58}, {0xc0, 64}, {0x391, 56}, {0x410, 64}};
    for (int line = 0; line < 40; ++line)
        for (int span = 0; span < 3; ++span) {
            std::string s;
            for (int k = 0; k < 12; ++k) {
                const auto &r = ranges[rng() % 4];
                s += utf8(r[0] + rng() % r[1]);
            }
            spans.push_back(s);
        }
    for (int frame = 0; frame < 200; ++frame) {
        const ren_stats before = ren_get_stats();
        for (size_t i = 0; i < spans.size(); ++i) {
            ren_set_text_color(255, static_cast<unsigned char>(80 * (i % 3)), 128, 255);
            ASSERT_EQ(ren_render_text(spans[i].c_str(), static_cast<int>(i % 3) * 200,
                                      static_cast<int>(i / 3) * 12, win_w, win_h, 0),
                      0);
        }
        const ren_stats after = ren_get_stats();
        if (frame == 0) {
            EXPECT_GT(after.misses, before.misses);
            continue;
        }
        ASSERT_EQ(after.misses, before.misses) << "frame " << frame;
        ASSERT_EQ(after.atlas_uploads, before.atlas_uploads) << "frame " << frame;
    }
}

TEST_F(atlas_case, after_any_draws_the_texture_holds_the_atlas_image)
{
    start(sans, 16);
    // One page, the one texture bound: more distinct glyphs than its cells over the
    // rounds, so cells are reused.
    ASSERT_EQ(ren_font_set_max_pages(ren_default_font(), 1), 0);
    std::mt19937 rng(11);
    font_atlas *a = ren_atlas();
    for (int round = 0; round < 30; ++round) {
        std::string s;
        for (int k = 0; k < 40; ++k)
            s += utf8(0x100 + rng() % 1400);
        const ren_stats before = ren_get_stats();
        ASSERT_EQ(ren_render_text(s.c_str(), 0, 0, win_w, win_h, 0), 0);
        const ren_stats after = ren_get_stats();
        // Only changed cells go up: far less than the whole image per glyph.
        EXPECT_LE(after.bytes_uploaded - before.bytes_uploaded,
                  (after.misses - before.misses) * uint64_t{a->glyph_max_w} * a->glyph_max_h);
        const std::vector<unsigned char> image(a->atlas, a->atlas + size_t{a->width} * a->height);
        ASSERT_EQ(texture_pixels(a), image) << "round " << round;
    }
}

TEST_F(atlas_case, the_atlas_image_is_written_once_per_call_with_the_calls_last_content)
{
    start(sans, 16, "atlas.png");
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CLOSE_WRITE), 0);
    std::string fifty;
    for (unsigned int c = 0x400; c < 0x400 + 50; ++c)
        fifty += utf8(c);
    ASSERT_EQ(ren_render_text(fifty.c_str(), 0, 0, win_w, win_h, 0), 0);
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    int writes = 0;
    for (ssize_t at = 0; at < got;) {
        const auto *e = reinterpret_cast<const inotify_event *>(events + at);
        writes += std::string(e->name) == "atlas.png";
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    close(watch);
    EXPECT_EQ(writes, 1);
    const font_atlas *a = ren_atlas();
    int w = 0, h = 0, n = 0;
    unsigned char *png = stbi_load("atlas.png", &w, &h, &n, 1);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(png, png + size_t{a->width} * a->height),
              std::vector<unsigned char>(a->atlas, a->atlas + size_t{a->width} * a->height));
    stbi_image_free(png);
}

TEST_F(atlas_case, large_sizes_open_and_place_a_kerned_pair_where_the_font_puts_it)
{
    const std::string bytes = support::read_file(sans);
    stbtt_fontinfo info;
    ASSERT_NE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0), 0);
    for (int px : {54, 100, 200}) {
        start(sans, px);
        const float scale = stbtt_ScaleForPixelHeight(&info, static_cast<float>(px));
        int t_adv = 0, t_lsb = 0, o_adv = 0, o_lsb = 0;
        stbtt_GetCodepointHMetrics(&info, 'T', &t_adv, &t_lsb);
        stbtt_GetCodepointHMetrics(&info, 'o', &o_adv, &o_lsb);
        // The o's pen is T's advance and the pair's kerning summed in 1/64 px and
        // rounded once; its image starts at the rasteriser's box.
        const float kern = static_cast<float>(stbtt_GetCodepointKernAdvance(&info, 'T', 'o')) * scale;
        const long o_pen_64 = std::lround(static_cast<float>(t_adv) * scale * 64.0f) + std::lround(kern * 64.0f);
        int ox0 = 0, oy0 = 0, ox1 = 0, oy1 = 0;
        stbtt_GetCodepointBitmapBox(&info, 'o', scale, scale, &ox0, &oy0, &ox1, &oy1);
        const int o_left = 10 + static_cast<int>((o_pen_64 + 32) >> 6) + ox0;
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_EQ(ren_render_text("To", 10, 0, win_w, win_h, 0), 0);
        const support::rgb_image img = support::read_back(win_w, win_h);
        // The o's middle row: the second run of ink from the left is the o's edge.
        ren_metrics m{};
        ASSERT_EQ(ren_font_metrics(ren_default_font(), &m), 0);
        const int ascent_row = m.baseline - static_cast<int>(0.25f * px);
        int runs = 0, found = -1;
        bool in_ink = false;
        for (int x = 10; x < win_w && found < 0; ++x) {
            const bool ink = !support::is_clear_grey(img.at(x, ascent_row));
            if (ink && !in_ink && ++runs == 2)
                found = x;
            in_ink = ink;
        }
        EXPECT_NEAR(found, o_left, 1) << px << " px";
        EXPECT_LT(kern, -0.5f) << px;
        ren_free();
        SDL_DestroyWindow(win);
        win = nullptr;
    }
}
