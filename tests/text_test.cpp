// Text with more distinct glyphs than the atlas keeps: every glyph must still show
// its own picture. A string drawn in one call is compared with the same glyphs
// drawn one call each (always right: each glyph's cell is uploaded before its own
// draw) into the same frame, in the same order, at the same pen positions.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <memory>
#include <stb_truetype.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "ren_inspect.h"
#include "gl_fixture.h"
#include "support.h"

namespace {

// One line of 600 glyphs at about 12 pixels each.
constexpr int win_w = 8192;
constexpr int win_h = 40;

using support::utf8;

// Code points past ASCII that the font draws with some ink.
std::vector<unsigned int> inked_code_points(size_t n)
{
    std::string bytes = support::read_file(REN_FONT_FILE);
    stbtt_fontinfo info;
    EXPECT_NE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0), 0);
    std::vector<unsigned int> cps;
    for (unsigned int c = 0xa1; c < 0x3000 && cps.size() < n; ++c) {
        int g = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
        if (g != 0 && !stbtt_IsGlyphEmpty(&info, g))
            cps.push_back(c);
    }
    EXPECT_EQ(cps.size(), n);
    return cps;
}

std::vector<unsigned char> read_back()
{
    std::vector<unsigned char> px(static_cast<size_t>(win_w) * win_h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, win_w, win_h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

void clear_frame()
{
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
}

int quiet_render(const std::string &text, int x)
{
    testing::internal::CaptureStdout();
    int r = ren_render_text(text.c_str(), x, 0, win_w, win_h, 12);
    testing::internal::GetCapturedStdout();
    return r;
}

// The frame of each glyph drawn by a call of its own, the pen advancing as the
// renderer advances it.
std::vector<unsigned char> one_call_per_glyph(const std::vector<unsigned int> &cps)
{
    clear_frame();
    int pen = 0;
    for (unsigned int c : cps) {
        // Laid out at the pen, then drawn through the whole-window clip: a glyph
        // with a negative offset reaches left of its pen.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ren_layout_text(utf8({c}).c_str(), pen, 0, win_w, win_h), 0);
        EXPECT_EQ(ren_render_text("", 0, 0, win_w, win_h, 12), 0);
        testing::internal::GetCapturedStdout();
        const font_glyph *g = font_get_glyph_texture(ren_atlas(), c, nullptr);
        pen += static_cast<int>(g->a);
    }
    return read_back();
}

std::vector<unsigned char> one_call(const std::vector<unsigned int> &cps)
{
    clear_frame();
    EXPECT_EQ(quiet_render(utf8(cps), 0), 0);
    return read_back();
}

// Columns where the two frames differ, as a count.
int differing_columns(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int n = 0;
    for (int x = 0; x < win_w; ++x)
        for (int y = 0; y < win_h; ++y)
            if (memcmp(&a[(static_cast<size_t>(y) * win_w + x) * 3], &b[(static_cast<size_t>(y) * win_w + x) * 3], 3) != 0) {
                ++n;
                break;
            }
    return n;
}

using many_glyphs = gl_fixture<win_w, win_h>;

} // namespace

TEST_F(many_glyphs, six_hundred_distinct_glyphs_in_one_call_each_show_their_own_picture)
{
    std::vector<unsigned int> cps = inked_code_points(600);
    unsigned long draws = ren_get_stats().draws;
    std::vector<unsigned char> together = one_call(cps);
    EXPECT_GT(ren_get_stats().draws, draws + 1); // cells were reused within the call
    std::vector<unsigned char> ref = one_call_per_glyph(cps);
    EXPECT_EQ(differing_columns(together, ref), 0);
}

TEST_F(many_glyphs, a_redraw_after_a_long_string_shows_the_right_glyphs)
{
    std::vector<unsigned int> cps = inked_code_points(300);
    std::vector<unsigned int> first(cps.begin(), cps.begin() + 100);
    std::vector<unsigned char> long_one = one_call(cps);
    std::vector<unsigned char> redraw = one_call(first);
    EXPECT_EQ(differing_columns(long_one, one_call_per_glyph(cps)), 0);
    EXPECT_EQ(differing_columns(redraw, one_call_per_glyph(first)), 0);
}

TEST_F(many_glyphs, a_call_draws_once_unless_a_new_glyph_takes_a_cell_it_samples)
{
    const std::string ascii = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s += static_cast<char>(32 + i % 95);
        return s;
    }();
    const std::vector<unsigned int> fresh = inked_code_points(150); // < 417 cells never used
    const std::pair<std::string, unsigned long> cases[] = {
        {"ciao mamma", 60}, {ascii, 6000}, {utf8(fresh), 900},
    };
    for (const auto &[text, vertices] : cases) {
        unsigned long draws = ren_get_stats().draws;
        EXPECT_EQ(quiet_render(text, 0), 0);
        EXPECT_EQ(ren_get_stats().draws, draws + 1) << text.size();
        EXPECT_EQ(ren_get_stats().last_draw_vertices, vertices);
    }
}
