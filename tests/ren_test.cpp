// The renderer in a real OpenGL context (Mesa under Xvfb): start-up, the error
// table, the GL error check, textures, and text drawing read back as pixels from
// the back buffer.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cache.h"
#include "font.h"
#include "ren_inspect.h"
#include "gl_fixture.h"
#include "support.h"

namespace {

// The one window size behind the fixture, the read-back, the row stride in picture::at and the
// start values of ink_box. The clip boxes that the pixel tests compare against, such as 100 x 100
// or 40 x 500, must stay smaller than it in the direction they clip, or their bounds prove
// nothing.
constexpr int win_w = 500;
constexpr int win_h = 500;

struct picture {
    std::vector<unsigned char> px; // rows from the top, RGB
    // The index is widened to size_t before the multiplications, and nothing checks the range: x
    // must stay in 0..499 and y in 0..499. Pixel (10, 2) starts at byte (2 * 500 + 10) * 3 = 3030.
    const unsigned char *at(int x, int y) const { return &px[(static_cast<size_t>(y) * win_w + x) * 3]; }
    bool grey(int x, int y) const { return support::is_clear_grey(at(x, y)); }
};

picture read_back()
{
    return {support::read_back(win_w, win_h).px};
}

// Bounding box of the pixels that are not the background.
struct ink_box {
    // The box starts inside out, so the first ink pixel sets all four sides through min and max.
    // With no ink it stays at x0 = 500 and x1 = -1, which satisfies an upper bound such as x1 <
    // 40, so a test must look at count as well.
    int count = 0, x0 = win_w, y0 = win_h, x1 = -1, y1 = -1;
};
ink_box ink(const picture &p)
{
    ink_box b;
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x)
            if (!p.grey(x, y)) {
                ++b.count;
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// Draws text with the size argument 12 and returns what the renderer printed meanwhile: a line for
// each glyph laid out and any glError line. The default clip is the whole window, and result, if
// given, receives the renderer's return value.
std::string traced(const char *text, int x = 0, int y = 0, int w = win_w, int h = win_h,
                   int *result = nullptr)
{
    testing::internal::CaptureStdout();
    int r = ren_render_text(text, x, y, w, h, 12);
    // The renderer's output may still sit in the stdio buffer, so it is pushed out while stdout is
    // still redirected to the capture.
    fflush(stdout);
    if (result != nullptr)
        *result = r;
    return testing::internal::GetCapturedStdout();
}

// With one trace line per glyph, the number of line feeds in the output is the number of glyphs
// laid out, as long as no glError line is mixed in.
int lines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

void clear_grey()
{
    // glClear respects the scissor box while the scissor test is on, so the small box of an
    // earlier draw would leave old ink outside it. The clear colour is not set here: the current
    // one has to be the grey that support::is_clear_grey accepts.
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
}

using renderer = gl_fixture<win_w, win_h>;

} // namespace

TEST(ren_errors, every_code_has_its_message_and_others_wrap_into_the_table)
{
    // Needs a process in which nothing has failed yet, because the error code stays until
    // something replaces it; the null window test below leaves REN_INVAL behind.
    EXPECT_STREQ(ren_strerror(), "Success");
    const std::pair<long, const char *> table[] = {
        {REN_SUCCESS, "Success"},
        {REN_ERRNO, "Look at errno"},
        {REN_INVAL, "Invalid or NULL arguments"},
        {REN_VERTEX, "Failed to create opengl vertex shader"},
        {REN_FRAGMENT, "Failed to create opengl fragment shader"},
        {REN_PROGRAM, "Failed to create opengl program"},
        {REN_COMPILE, "Failed to compile shaders"},
        {REN_LINK, "Failed to link shaders"},
        {REN_TEXTURE, "Failed to create texture"},
        {REN_CONTEXT, "Failed to create SDL OpenGL context"},
        {REN_GLEW, "GLEW Error"},
        {REN_FONT, "Font Error"},
        {REN_BUFFER, "Failed to create opengl buffer"},
        {REN_UNIFORM, "Failed to get uniform location"},
        {14, "Success"},       // codes wrap modulo 14
        {15, "Look at errno"},
        {-1, "Look at errno"}, // -1 taken as unsigned 64-bit: 2^64 - 1 = 1 mod 14
    };
    for (auto [code, text] : table)
        EXPECT_STREQ(ren_strerror_of(code), text) << code;
}

TEST(ren_errors, a_null_window_is_refused_without_a_context)
{
    EXPECT_EQ(ren_init(nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
    // This is a plain TEST without the fixture's window, so a current context here would mean that
    // ren_init got as far as creating one before it looked at its argument.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
}

TEST_F(renderer, starts_with_the_whole_window_grey_and_no_error)
{
    EXPECT_EQ(ren_error(), REN_SUCCESS);
    EXPECT_EQ(ink(read_back()).count, 0);
    // The atlas starts exactly four glyph cells high; an atlas that has already grown or a changed
    // start height fails here.
    EXPECT_EQ(ren_atlas()->glyph_max_h * 4, ren_atlas()->height);
    EXPECT_TRUE(std::filesystem::exists("atlas.png"));
}

TEST_F(renderer, a_gl_error_check_reads_and_names_one_pending_error)
{
    glUseProgram(0);
    glUniform1f(0, 1.0f); // no program in use: GL_INVALID_OPERATION
    // Even an empty text runs the GL error check, which makes it a probe that prints nothing of
    // its own. Reading the error also clears it in the GL, so the second call prints nothing.
    EXPECT_EQ(traced(""), "glError: 1282 GL_INVALID_OPERATION\n");
    EXPECT_EQ(traced(""), "");
    // Codes beyond the table are named too, never printed through a null pointer.
    glMatrixMode(GL_MODELVIEW);
    // The GL guarantees only 32 entries for this matrix stack, and 100 pushes run past its end.
    // The pushes that fail leave one pending GL_STACK_OVERFLOW between them, hence a single line
    // in the trace.
    for (int i = 0; i < 100; ++i)
        glPushMatrix();
    EXPECT_EQ(traced(""), "glError: 1283 GL_STACK_OVERFLOW\n");
    // Fewer than 100 pushes succeeded, so these pops empty the stack and then underflow. The
    // glGetError after the loop takes that error away, or a later check would report it.
    for (int i = 0; i < 100; ++i)
        glPopMatrix();
    glGetError();
}

TEST_F(renderer, the_demo_text_is_ten_glyphs_in_one_draw_inside_its_clip_box)
{
    // The counters keep running, so draws and atlas_uploads are compared with this snapshot, while
    // last_draw_vertices describes one draw and is compared directly.
    ren_stats before = ren_get_stats();
    std::string out = traced("ciao mamma", 0, 0, 100, 100);
    EXPECT_EQ(lines(out), 10);
    EXPECT_EQ(out.find("glError"), std::string::npos);
    ren_stats after = ren_get_stats();
    EXPECT_EQ(after.draws, before.draws + 1);
    // Ten glyphs of two triangles each: 10 * 6 = 60 vertices. The space counts too, although it
    // leaves no ink.
    EXPECT_EQ(after.last_draw_vertices, 60u);
    EXPECT_EQ(after.atlas_uploads, before.atlas_uploads); // all printable ASCII
    picture p = read_back();
    ink_box b = ink(p);
    EXPECT_GT(b.count, 200);
    EXPECT_GE(b.x0, 0);
    EXPECT_LT(b.x1, 100);
    EXPECT_LT(b.y1, 100);
    EXPECT_EQ(b.y0, 10); // the line starts at the window's top; 'i' reaches row 10
    // The size argument changes nothing.
    clear_grey();
    traced("ciao mamma", 0, 0, 100, 100);
    picture again = read_back();
    clear_grey();
    testing::internal::CaptureStdout();
    // Size 99 here against the 12 that traced passes. Both pictures start from a freshly cleared
    // window, so comparing all their bytes compares the text alone.
    ren_render_text("ciao mamma", 0, 0, 100, 100, 99);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_back().px, again.px);
}

TEST_F(renderer, glyphs_outside_the_clip_rectangle_are_laid_out_but_not_shown)
{
    // Clip to the first 40 pixels of the line: the glyphs right of them are laid
    // out, uploaded and drawn, and scissored away.
    traced("mmmmmmmmmm", 0, 0, 500, 500);
    ink_box whole = ink(read_back());
    clear_grey();
    std::string out = traced("mmmmmmmmmm", 0, 0, 40, 500);
    EXPECT_EQ(lines(out), 10);
    EXPECT_EQ(ren_get_stats().last_draw_vertices, 60u);
    ink_box clipped = ink(read_back());
    EXPECT_GT(clipped.count, 0);
    EXPECT_LT(clipped.x1, 40);
    // Shows that the unclipped line really reaches past column 40; otherwise the bound on
    // clipped.x1 would hold without any clipping.
    EXPECT_GT(whole.x1, 40);
    clear_grey();
    traced("mmmmmmmmmm", 0, 0, 0, 500);
    EXPECT_EQ(ink(read_back()).count, 0);
    // No clearing is needed before this draw, since the zero-width one has just been shown to
    // leave no ink.
    traced("mmmmmmmmmm", 0, 0, 500, 0);
    EXPECT_EQ(ink(read_back()).count, 0);
}

TEST_F(renderer, empty_and_null_strings_draw_an_empty_batch)
{
    // The cast gives both list entries the type const char *; a bare nullptr has a type of its own
    // and the list would not compile.
    for (const char *text : {"", static_cast<const char *>(nullptr)}) {
        ren_stats before = ren_get_stats();
        // Starts at -1 so that the 0 expected below can only have been written by the call.
        int result = -1;
        EXPECT_EQ(traced(text, 0, 0, 100, 100, &result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ren_get_stats().draws, before.draws + 1);
        EXPECT_EQ(ren_get_stats().last_draw_vertices, 0u);
    }
    EXPECT_EQ(ink(read_back()).count, 0);
}

// Vertex 5 of each quad is its top-left corner: pen plus the glyph's offsets.
const v_text &top_left(const vtstack *batch, int quad)
{
    // Six vertices a quad, so quad 2 has its top-left corner at item 2 * 6 + 4 = 16. The index is
    // not checked here: quad must be below batch->idx / 6.
    return batch->items[quad * 6 + 4];
}

TEST_F(renderer, each_glyph_moves_the_pen_by_its_advance)
{
    testing::internal::CaptureStdout();
    // Layout without a draw leaves the quads in the batch, where ren_batch shows them. Each test
    // that does this ends with ren_discard_batch, so that its quads do not stay for the next
    // layout.
    ASSERT_EQ(ren_layout_text("ciao mamma", 7, 5, 100, 100), 0);
    testing::internal::GetCapturedStdout();
    const vtstack *batch = ren_batch();
    ASSERT_EQ(batch->idx, 60);
    const font_glyph *space = font_get_glyph_texture(ren_atlas(), ' ', nullptr);
    EXPECT_EQ(space->a, 10u); // a monospace font: every glyph advances the same
    int pen = 7;
    const char *text = "ciao mamma";
    for (int i = 0; i < 10; ++i) {
        const font_glyph *g = font_get_glyph_texture(ren_atlas(), static_cast<unsigned char>(text[i]), nullptr);
        EXPECT_EQ(g->a, space->a) << text[i];
        // The glyph's own offset shifts the quad but not the pen. With an advance of 10, the third
        // glyph is placed from pen 7 + 2 * 10 = 27, whatever the offsets of the two before it.
        EXPECT_EQ(top_left(batch, i).pos.x, pen + static_cast<int>(g->x)) << i;
        EXPECT_EQ(top_left(batch, i).pos.y, 5 + static_cast<int>(g->y)) << i;
        pen += static_cast<int>(g->a);
    }
    // The quad's six vertices in order: bottom-left, bottom-right, top-right twice,
    // top-left, bottom-left; texels follow the corners from the glyph's cell.
    const font_glyph *c = font_get_glyph_texture(ren_atlas(), 'c', nullptr);
    const v_text *q = &batch->items[0];
    int l = q[4].pos.x, t = q[4].pos.y, r = l + static_cast<int>(c->w), bo = t + static_cast<int>(c->h);
    const std::pair<int, int> corners[] = {{l, bo}, {r, bo}, {r, t}, {r, t}, {l, t}, {l, bo}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(q[i].pos.x, corners[i].first) << i;
        EXPECT_EQ(q[i].pos.y, corners[i].second) << i;
        // Distances from the cell's corner in the atlas must equal distances from the quad's
        // corner on screen, in both directions: one texel for each pixel, neither scaled nor
        // flipped.
        EXPECT_EQ(q[i].uv.u - static_cast<int>(c->u), corners[i].first - l) << i;
        EXPECT_EQ(q[i].uv.v - static_cast<int>(c->v), corners[i].second - t) << i;
    }
    ren_discard_batch();
}

// A long text goes through the loop in runs that end where the trace buffer fills
// or the cache's use bitmap is wiped; every glyph must come out as in a short text.
TEST_F(renderer, a_long_text_traces_and_places_every_glyph_in_order)
{
    std::string text;
    // Line feeds fall at indices 1199, 2399, 3599 and 4799, which leaves 4996 glyphs to draw. The
    // other bytes cycle through the 95 printable ASCII characters, 32 to 126.
    for (int i = 0; i < 5000; ++i)
        text += i % 1200 == 1199 ? '\n' : static_cast<char>(32 + i % 95);
    const int cell_h = static_cast<int>(ren_atlas()->glyph_max_h);
    // The second pass starts from the cache state that the first pass and its lookups left behind,
    // and must give the same trace and places.
    for (int pass = 0; pass < 2; ++pass) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(ren_layout_text(text.c_str(), 3, 4, win_w, win_h), 0);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const vtstack *batch = ren_batch();
        std::string want;
        int quad = 0, pen = 3, line = 0;
        // Replays the layout with the simplest possible model, one pen and one line number, and
        // builds the expected trace on the way. The character after the first line feed, index
        // 1200, must start at pen 3 and y = 4 + cell_h.
        for (char c : text) {
            if (c == '\n') {
                pen = 3;
                ++line;
                continue;
            }
            const font_glyph *g = font_get_glyph_texture(ren_atlas(), static_cast<unsigned char>(c), nullptr);
            char l[128];
            snprintf(l, sizeof l, "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n", static_cast<int>(g->u),
                     static_cast<int>(g->v), static_cast<int>(g->w), static_cast<int>(g->h),
                     static_cast<int>(g->a), static_cast<int>(g->x), static_cast<int>(g->y));
            want += l;
            // Stops the test before top_left reads past the batch if the renderer dropped glyphs.
            // The count check after the loop catches surplus ones.
            ASSERT_LT(quad, batch->idx / 6);
            // The increment happens here, so the quad number in the failure messages below is one
            // more than the index of the quad checked.
            const v_text &v = top_left(batch, quad++);
            ASSERT_EQ(v.pos.x, pen + static_cast<int>(g->x)) << pass << " " << quad;
            ASSERT_EQ(v.pos.y, 4 + line * cell_h + static_cast<int>(g->y)) << pass << " " << quad;
            ASSERT_EQ(v.uv.u, static_cast<int>(g->u)) << pass << " " << quad;
            pen += static_cast<int>(g->a);
        }
        EXPECT_EQ(batch->idx, 6 * quad);
        EXPECT_EQ(out, want) << pass;
        ren_discard_batch();
    }
}

TEST_F(renderer, a_line_feed_returns_the_pen_to_x_one_line_lower_and_is_not_drawn)
{
    // Each glyph that is drawn, with the line and column it must start at.
    struct placed {
        char c;
        int line, column;
    };
    const struct {
        const char *text;
        std::vector<placed> glyphs;
    } cases[] = {
        {"ab\ncd", {{'a', 0, 0}, {'b', 0, 1}, {'c', 1, 0}, {'d', 1, 1}}},
        {"a\n\nb", {{'a', 0, 0}, {'b', 2, 0}}},
        {"\nb", {{'b', 1, 0}}},
        {"ab\n", {{'a', 0, 0}, {'b', 0, 1}}},
    };
    const int cell_h = static_cast<int>(ren_atlas()->glyph_max_h);
    const int advance = static_cast<int>(font_get_glyph_texture(ren_atlas(), ' ', nullptr)->a);
    for (const auto &k : cases) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(ren_layout_text(k.text, 7, 5, 100, 100), 0);
        std::string out = testing::internal::GetCapturedStdout();
        const vtstack *batch = ren_batch();
        ASSERT_EQ(batch->idx, static_cast<int>(6 * k.glyphs.size())) << k.text;
        EXPECT_EQ(lines(out), static_cast<int>(k.glyphs.size())) << k.text;
        for (size_t i = 0; i < k.glyphs.size(); ++i) {
            const placed &p = k.glyphs[i];
            const font_glyph *g = font_get_glyph_texture(ren_atlas(), static_cast<unsigned char>(p.c), nullptr);
            const v_text &v = top_left(batch, static_cast<int>(i));
            EXPECT_EQ(v.pos.x, 7 + p.column * advance + static_cast<int>(g->x)) << k.text << " " << p.c;
            EXPECT_EQ(v.pos.y, 5 + p.line * cell_h + static_cast<int>(g->y)) << k.text << " " << p.c;
            EXPECT_EQ(v.uv.u, static_cast<int>(g->u));
            EXPECT_EQ(v.uv.v, static_cast<int>(g->v));
        }
        ren_discard_batch();
    }
    // The line feed never reached the atlas.
    EXPECT_EQ(cache_search(font_cache(ren_atlas()), '\n'), nullptr);
}

TEST_F(renderer, a_negative_clip_size_is_an_empty_box)
{
    for (auto [w, h] : {std::pair{-1, 100}, {100, -1}, {-5, -5}, {INT_MIN, INT_MIN}}) {
        // glScissor rejects a negative size with GL_INVALID_VALUE and keeps the box it had. With
        // the whole window set first, a size passed on unchanged would show up both as a glError
        // line and as ink.
        traced("mmmm", 0, 0, win_w, win_h); // a whole-window scissor box before
        clear_grey();
        std::string out = traced("mmmm", 0, 0, w, h);
        EXPECT_EQ(out.find("glError"), std::string::npos) << w << "x" << h << "\n" << out;
        EXPECT_EQ(ink(read_back()).count, 0) << w << "x" << h;
    }
}

TEST_F(renderer, extreme_coordinates_are_well_defined)
{
    // Under the sanitizer build an overflowing int sum ends the test.
    const int edge[] = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
    for (int x : edge)
        for (int y : edge) {
            clear_grey();
            int r = -1;
            std::string out = traced("a\nb\n\nc", x, y, INT_MAX, INT_MAX, &r);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out.find("glError"), std::string::npos) << x << "," << y;
            // The same value serves as width and height, so each of the 36 positions also meets
            // negative, zero and huge clip sizes, where adding position and size could leave the
            // int range.
            for (int w : edge)
                EXPECT_EQ(traced("a\nb", x, y, w, w, &r).find("glError"), std::string::npos);
        }
    clear_grey();
    // No glyph is placed here, yet both line feeds move the line down from INT_MAX, so the line
    // step itself has to cope with the end of the range.
    EXPECT_EQ(traced("\n\n", 0, INT_MAX, win_w, win_h), "");
}

TEST_F(renderer, a_malformed_byte_draws_the_replacement_glyph_and_decoding_goes_on)
{
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' is
    // one: "\xffb" would be a single, too large character.
    std::string bad = traced("a\xff" "b");
    std::string good = traced("a\xef\xbf\xbd" "b"); // U+FFFD spelled out
    EXPECT_EQ(lines(bad), 3);
    EXPECT_EQ(bad, good);
    // These are the first two bytes of a three-byte sequence. Equal traces mean that the cut
    // sequence gives one replacement glyph, not one for each byte.
    EXPECT_EQ(traced("\xe2\x82"), traced("\xef\xbf\xbd")); // cut short by the NUL
}

TEST_F(renderer, a_new_code_point_updates_the_atlas_once)
{
    // The file exists since start-up, so it is removed first; finding it again then proves that
    // this draw wrote it.
    std::filesystem::remove("atlas.png");
    ren_stats before = ren_get_stats();
    clear_grey();
    traced("\xc3\xa9", 0, 0, 100, 100); // é
    EXPECT_EQ(ren_get_stats().atlas_uploads, before.atlas_uploads + 1);
    EXPECT_TRUE(std::filesystem::exists("atlas.png"));
    EXPECT_GT(ink(read_back()).count, 20); // its picture reached the texture
    std::filesystem::remove("atlas.png");
    clear_grey();
    traced("\xc3\xa9", 0, 0, 100, 100);
    // Still compared with the count from before the first draw: one upload in total, so the second
    // draw found the glyph already in the texture.
    EXPECT_EQ(ren_get_stats().atlas_uploads, before.atlas_uploads + 1);
    EXPECT_FALSE(std::filesystem::exists("atlas.png"));
    EXPECT_GT(ink(read_back()).count, 20);
}

TEST_F(renderer, textures_refuse_bad_arguments_without_taking_a_name)
{
    GLuint first = 0;
    // Marks the next free texture name. The final check relies on the GL handing out consecutive
    // names: if a refused call had kept one, next would be larger than first + 1.
    glGenTextures(1, &first);
    const char px[16] = {};
    const struct {
        const char *buf;
        int w, h;
    } bad[] = {{nullptr, 4, 4}, {px, 0, 4}, {px, 4, 0}, {px, -4, 4}, {px, 4, -1}};
    for (auto b : bad) {
        EXPECT_EQ(ren_texturer_2d(b.buf, b.w, b.h, GL_LINEAR, GL_LINEAR), 0u);
        EXPECT_EQ(ren_error(), REN_INVAL);
    }
    EXPECT_EQ(ren_texturergba_2d(nullptr, 1, 1, GL_LINEAR, GL_LINEAR), 0u);
    // Later successes leave the last failure's code in place.
    EXPECT_EQ(ren_render_text("ok", 0, 0, 10, 10, 12), 0);
    EXPECT_EQ(ren_error(), REN_INVAL);
    GLuint next = 0;
    glGenTextures(1, &next);
    EXPECT_EQ(next, first + 1);
    glDeleteTextures(1, &first);
    glDeleteTextures(1, &next);
}

TEST_F(renderer, a_texture_holds_its_rows_with_the_requested_filters_and_stays_bound)
{
    // 4 x 2, one byte a pixel: the first row of the buffer is texel row 0.
    const char px[8] = {1, 2, 3, 4, 50, 60, 70, 80};
    // The filter for magnifying comes before the one for minifying. Two different filters are
    // passed so that swapping them would fail the checks below.
    GLuint t = ren_texturer_2d(px, 4, 2, GL_NEAREST, GL_LINEAR);
    ASSERT_NE(t, 0u);
    GLint bound = 0, ws = 0, wt = 0, minf = 0, magf = 0;
    // Nothing is bound between the creation and these queries, so they read the texture that
    // ren_texturer_2d itself left bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &ws);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wt);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    EXPECT_EQ(static_cast<GLuint>(bound), t);
    EXPECT_EQ(ws, GL_REPEAT);
    EXPECT_EQ(wt, GL_REPEAT);
    EXPECT_EQ(minf, GL_LINEAR);
    EXPECT_EQ(magf, GL_NEAREST);
    unsigned char back[8] = {};
    // Rows are written back without padding, so the 4 x 2 texels fill exactly the eight bytes of
    // back.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(0, memcmp(back, px, 8));
    glDeleteTextures(1, &t);
}

TEST_F(renderer, each_trace_line_shows_its_glyph_also_after_cells_are_reused)
{
    // 600 new code points reuse cells several times over; every line must carry
    // the numbers of the glyph drawn, whatever its cell held before.
    for (unsigned int code = 0x100; code < 0x100 + 600; ++code) {
        // Two-byte UTF-8, which reaches up to U+07FF. The first code, 0x100, becomes c4 80 and the
        // last, 0x357, becomes cd 97; the remaining zero bytes end the string.
        char text[5] = {static_cast<char>(0xc0 | code >> 6), static_cast<char>(0x80 | (code & 0x3f)), 0};
        // The draw has to come before the lookup below, which could bring the glyph into the atlas
        // itself and turn the miss under test into a hit.
        std::string line = traced(text);
        const font_glyph *g = font_get_glyph_texture(ren_atlas(), code, nullptr);
        char want[128];
        snprintf(want, sizeof want, "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n", static_cast<int>(g->u),
                 static_cast<int>(g->v), static_cast<int>(g->w), static_cast<int>(g->h),
                 static_cast<int>(g->a), static_cast<int>(g->x), static_cast<int>(g->y));
        ASSERT_EQ(line, want) << code;
        ASSERT_EQ(traced(text), want) << code; // and the same when it is a hit
    }
}
