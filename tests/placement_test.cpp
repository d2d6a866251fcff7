// Where glyphs land, in real pixels: the measured box holds every descender, images
// start where the rasteriser's box puts them, lines drawn at whole and at quarter
// pixels against stb's own bitmaps composited at the same places, and em sizes.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stb_truetype.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 640;
constexpr int win_h = 200;
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string free_serif = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";
const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A hidden window with a quiet renderer on it, black behind white text.
struct placement : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren placement", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        const ren_options o = {mono.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, 0};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    }
    void TearDown() override
    {
        ren_free();
        SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

void clear_black()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
}

// The rows and columns with any ink, as a box; empty (left > right) when none.
struct ink_box {
    int left = win_w, top = win_h, right = -1, bottom = -1;
};
ink_box ink_of(const support::rgb_image &img)
{
    ink_box b;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, y)[1] > 0) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The font as stb reads it at ren_font_open's scale for px.
struct stb_font {
    std::string bytes;
    stbtt_fontinfo info{};
    float scale = 0;
    stb_font(const std::string &path, int px) : bytes(support::read_file(path))
    {
        stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
        scale = stbtt_ScaleForPixelHeight(&info, static_cast<float>(px));
    }
};

// What a line of ASCII should look like in white on black: each glyph's bitmap
// from stb at its pen (advances and kerning summed unrounded) rounded to whole
// pixels or to quarters, composited as the renderer blends (coverage over what is
// there), the baseline baseline rows below y.
std::vector<float> composite(const stb_font &f, const std::string &line, int x, int y, int baseline, bool quarters)
{
    std::vector<float> out(size_t{win_w} * win_h, 0.0f);
    double pen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0)
            pen += stbtt_GetCodepointKernAdvance(&f.info, line[i - 1], line[i]) * double{f.scale};
        const int64_t pen_64 = std::llround(pen * 64);
        int whole = 0;
        float shift = 0;
        if (quarters) {
            const int64_t q = (pen_64 + 8) >> 4;
            whole = static_cast<int>(q >> 2);
            shift = static_cast<float>(q & 3) * 0.25f;
        } else {
            whole = static_cast<int>((pen_64 + 32) >> 6);
        }
        int w = 0, h = 0, xoff = 0, yoff = 0;
        unsigned char *bitmap = stbtt_GetCodepointBitmapSubpixel(&f.info, f.scale, f.scale, shift, 0, line[i],
                                                                &w, &h, &xoff, &yoff);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int px = x + whole + xoff + c, py = y + baseline + yoff + r;
                if (px < 0 || px >= win_w || py < 0 || py >= win_h)
                    continue;
                const float a = bitmap[r * w + c] / 255.0f;
                float &dst = out[static_cast<size_t>(py) * win_w + px];
                dst = a + dst * (1 - a);
            }
        stbtt_FreeBitmap(bitmap, nullptr);
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&f.info, line[i], &adv, &lsb);
        pen += adv * double{f.scale};
    }
    return out;
}

// How far the window's green channel is from a composite: the sum of the
// differences over the composite's ink, both as coverage.
double difference(const support::rgb_image &img, const std::vector<float> &want, double *ink)
{
    double off = 0;
    *ink = 0;
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) {
            const float w = want[static_cast<size_t>(y) * win_w + x];
            off += std::fabs(img.at(x, y)[1] / 255.0 - w);
            *ink += w;
        }
    return off;
}

} // namespace

TEST_F(placement, the_measured_box_holds_every_descender_and_the_pen_is_the_box_top)
{
    for (const std::string *face : {&sans, &serif, &free_serif, &mono})
        for (int px : {12, 16, 20, 32, 48}) {
            ren_font *f = ren_font_open(face->c_str(), px);
            ASSERT_NE(f, nullptr) << ren_strerror();
            int w = 0, h = 0;
            ASSERT_EQ(ren_font_measure(f, "gjpqy", &w, &h), 0);
            clear_black();
            const int x = 20, y = 30;
            ASSERT_EQ(ren_font_draw(f, "gjpqy", x, y, nullptr), 0);
            const support::rgb_image img = support::read_back(win_w, win_h);
            const ink_box ink = ink_of(img);
            const std::string at = *face + " at " + std::to_string(px);
            EXPECT_GE(ink.top, y) << at;
            // The baseline is the ascent rounded, so a descender may reach into the row
            // below the box by what that rounding moved it down: less than half a pixel,
            // so faint ink at most.
            EXPECT_LE(ink.bottom, y + h) << at;
            int below = 0;
            for (int x = 0; x < win_w; ++x)
                below = std::max<int>(below, img.at(x, y + h)[1]);
            EXPECT_LT(below, 160) << at;
            // The descenders reach most of the way down: the box is not the cell's.
            ren_metrics m{};
            ASSERT_EQ(ren_font_metrics(f, &m), 0);
            EXPECT_GE(ink.bottom, y + m.baseline + m.descent / 2) << at;
            EXPECT_EQ(h, m.line_height) << at;
            ren_font_close(f);
        }
}

// J's image in DejaVu Sans reaches left of its pen: it is drawn where stb's box says.
TEST_F(placement, a_negative_bearing_lands_on_the_columns_the_rasterisers_box_gives)
{
    ren_font *f = ren_font_open(sans.c_str(), 16);
    ASSERT_NE(f, nullptr);
    const stb_font s(sans, 16);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBox(&s.info, 'J', s.scale, s.scale, &x0, &y0, &x1, &y1);
    ASSERT_LT(x0, 0);
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char *bitmap = stbtt_GetCodepointBitmap(&s.info, s.scale, s.scale, 'J', &w, &h, &xoff, &yoff);
    int first = w, last = -1; // stb's own inked columns
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (bitmap[r * w + c] > 0) {
                first = std::min(first, c);
                last = std::max(last, c);
            }
    stbtt_FreeBitmap(bitmap, nullptr);
    clear_black();
    const int pen = 40;
    ASSERT_EQ(ren_font_draw(f, "J", pen, 20, nullptr), 0);
    const ink_box ink = ink_of(support::read_back(win_w, win_h));
    EXPECT_EQ(ink.left, pen + x0 + first);
    EXPECT_EQ(ink.right, pen + x0 + last);
}

TEST_F(placement, lines_match_stbs_bitmaps_at_whole_and_at_quarter_pixels)
{
    const std::string line = "Illuminating minimum 11111 jumps";
    for (const std::string *face : {&sans, &mono})
        for (int px : {11, 16}) {
            ren_font *f = ren_font_open(face->c_str(), px);
            ASSERT_NE(f, nullptr);
            ren_metrics m{};
            ASSERT_EQ(ren_font_metrics(f, &m), 0);
            const stb_font s(*face, px);
            const std::string at = *face + " at " + std::to_string(px);
            support::rgb_image pictures[2];
            for (int quarters : {0, 1}) {
                ASSERT_EQ(ren_font_set_subpixel(f, quarters), 0);
                clear_black();
                ASSERT_EQ(ren_font_draw(f, line.c_str(), 10, 20, nullptr), 0);
                pictures[quarters] = support::read_back(win_w, win_h);
                double ink = 0;
                const double off =
                    difference(pictures[quarters], composite(s, line, 10, 20, m.baseline, quarters != 0), &ink);
                EXPECT_GT(ink, 50) << at;
                EXPECT_LT(off, 0.03 * ink) << at << (quarters ? ", quarters" : ", whole pixels");
                // The other way of placing is measurably further off.
                double other_ink = 0;
                const double other =
                    difference(pictures[quarters], composite(s, line, 10, 20, m.baseline, quarters == 0), &other_ink);
                EXPECT_GT(other, off) << at;
            }
            // Drawn again, each quarter image is found in the cache: no new glyph.
            const unsigned long misses = ren_get_stats().misses;
            ASSERT_EQ(ren_font_draw(f, line.c_str(), 10, 20, nullptr), 0);
            EXPECT_EQ(ren_get_stats().misses, misses) << at;
            ren_font_close(f);
        }
}

TEST_F(placement, an_em_size_is_the_fonts_em_in_pixels)
{
    ren_font *f = ren_font_open_em(sans.c_str(), 13.5f);
    ASSERT_NE(f, nullptr) << ren_strerror();
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(f, &m), 0);
    EXPECT_EQ(m.em_64, 864);
    // Ten Ms are ten of M's advances at 13.5 px an em.
    const stb_font s(sans, 16);
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&s.info, 'M', &advance, &bearing);
    int w = 0, h = 0;
    ASSERT_EQ(ren_font_measure(f, "MMMMMMMMMM", &w, &h), 0);
    EXPECT_EQ(w, static_cast<int>(std::lround(10 * advance * 13.5 / 2048)));
    ren_font *by_height = ren_font_open(sans.c_str(), 16);
    ren_metrics hm{};
    ASSERT_EQ(ren_font_metrics(by_height, &hm), 0);
    EXPECT_EQ(hm.em_64, static_cast<int>(std::lround(16.0 / (1901 + 483) * 2048 * 64))); // 13.74 px
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_EQ(ren_font_open_em(sans.c_str(), bad), nullptr) << bad;
        EXPECT_EQ(ren_error(), REN_INVAL);
    }
    EXPECT_EQ(ren_font_set_subpixel(nullptr, 1), -1);
}
