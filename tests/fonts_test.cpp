// Font objects in a real OpenGL context: several fonts and sizes in one frame, each
// drawing its own pictures; closing, freeing and calls in the wrong state; metrics
// against the font's own header; a quiet renderer by default.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stb_truetype.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 500;
constexpr int win_h = 500;
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A hidden window and a renderer started on it with mono at 20 px (the default
// font) and no trace, torn down with the case.
struct fonts : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren fonts", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        start(nullptr);
    }
    void start(FILE *trace, const std::string &font = mono, int px = 20)
    {
        const ren_options o = {font.c_str(), px, nullptr, nullptr, nullptr, trace, 0, 0};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    }
    // The picture of str drawn in box by a renderer whose only font is font at px,
    // started for it and replaced after by the case's own.
    std::vector<unsigned char> alone_in_own_renderer(const std::string &font, int px, const char *str,
                                                     const ren_rect &box);
    void TearDown() override
    {
        ren_free();
        if (win != nullptr)
            SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

void clear()
{
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The back buffer's pixels inside r.
std::vector<unsigned char> pixels(const ren_rect &r)
{
    const support::rgb_image img = support::read_back(win_w, win_h);
    std::vector<unsigned char> out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            out.insert(out.end(), img.at(x, y), img.at(x, y) + 3);
    return out;
}

int ink(const std::vector<unsigned char> &px)
{
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 3)
        n += !support::is_clear_grey(&px[i]);
    return n;
}

// The ink pixels of each row of a picture w pixels wide.
std::vector<int> ink_rows(const std::vector<unsigned char> &px, int w)
{
    std::vector<int> rows(px.size() / 3 / static_cast<size_t>(w), 0);
    for (size_t i = 0; i < px.size(); i += 3)
        rows[i / 3 / static_cast<size_t>(w)] += !support::is_clear_grey(&px[i]);
    return rows;
}

// The picture of str drawn alone in font at (x, y), inside box.
std::vector<unsigned char> alone(ren_font *font, const char *str, int x, int y, const ren_rect &box)
{
    clear();
    EXPECT_EQ(ren_font_draw(font, str, x, y, nullptr), 0) << ren_strerror();
    return pixels(box);
}

std::vector<unsigned char> fonts::alone_in_own_renderer(const std::string &font, int px,
                                                       const char *str, const ren_rect &box)
{
    ren_free();
    start(nullptr, font, px);
    std::vector<unsigned char> px_out = alone(ren_default_font(), str, 10, box.y, box);
    ren_free();
    start(nullptr);
    return px_out;
}

} // namespace

TEST_F(fonts, three_fonts_in_one_frame_each_draw_their_own_pictures)
{
    struct line {
        const std::string *face;
        int px;
        const char *text;
        ren_rect box;
    } lines[] = {
        {&sans, 48, "Title Ag", {0, 0, 500, 70}},
        {&sans, 16, "Body text Ag", {0, 100, 500, 30}},
        {&mono, 20, "code() Ag", {0, 150, 500, 40}},
    };
    std::vector<std::vector<unsigned char>> want;
    for (const line &l : lines)
        want.push_back(alone_in_own_renderer(*l.face, l.px, l.text, l.box));
    ren_font *title = ren_font_open(sans.c_str(), 48);
    ren_font *body = ren_font_open(sans.c_str(), 16);
    ren_font *code = ren_default_font();
    ASSERT_NE(title, nullptr) << ren_strerror();
    ASSERT_NE(body, nullptr) << ren_strerror();
    ren_font *font_of[] = {title, body, code};
    // The three sizes differ, so a string drawn with another font's atlas or cells
    // would not match its own picture.
    EXPECT_NE(ink(want[0]), ink(want[1]));
    EXPECT_NE(ink(want[1]), ink(want[2]));

    clear();
    const unsigned long draws = ren_get_stats().draws;
    for (int i = std::size(lines) - 1; i >= 0; --i)
        ASSERT_EQ(ren_font_draw(font_of[i], lines[i].text, 10, lines[i].box.y, nullptr), 0);
    for (size_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(pixels(lines[i].box), want[i]) << lines[i].text;
    // One draw call per string.
    EXPECT_EQ(ren_get_stats().draws, draws + 3);
}

TEST_F(fonts, interleaved_strings_over_three_fonts_keep_every_glyph_picture)
{
    // 300 code points from Latin-1, Latin Extended-A, Greek and Cyrillic, which all
    // three fonts have.
    std::vector<std::string> points;
    auto add_range = [&](unsigned int from, unsigned int count) {
        for (unsigned int c = from; c < from + count; ++c) {
            char buf[4] = {static_cast<char>(0xc0 | c >> 6), static_cast<char>(0x80 | (c & 0x3f))};
            points.emplace_back(buf, 2);
        }
    };
    add_range(0xc0, 64);
    add_range(0x100, 100);
    add_range(0x391, 25);
    add_range(0x410, 64);
    add_range(0x3b1, 25);
    for (unsigned int c = 'A'; points.size() < 300; ++c)
        points.emplace_back(1, static_cast<char>(c));
    ASSERT_EQ(points.size(), 300u);

    std::mt19937 rng(7);
    struct item {
        int font;
        std::string text;
    };
    std::vector<item> items;
    for (int i = 0; i < 1000; ++i) {
        item it{static_cast<int>(rng() % 3), ""};
        for (int k = 0; k < 5; ++k)
            it.text += points[rng() % points.size()];
        items.push_back(it);
    }
    const ren_rect box = {0, 0, 300, 80};
    const std::pair<const std::string *, int> faces[] = {{&sans, 40}, {&sans, 16}, {&mono, 24}};

    // Each font on its own first, the only font of a renderer of its own.
    std::vector<std::vector<unsigned char>> want(items.size());
    for (int f = 0; f < 3; ++f) {
        ren_free();
        start(nullptr, *faces[f].first, faces[f].second);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].font == f)
                want[i] = alone(ren_default_font(), items[i].text.c_str(), 5, 5, box);
    }
    ren_free();
    start(nullptr);
    ren_font *open[3];
    for (int f = 0; f < 3; ++f)
        ASSERT_NE(open[f] = ren_font_open(faces[f].first->c_str(), faces[f].second), nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(alone(open[items[i].font], items[i].text.c_str(), 5, 5, box), want[i])
            << "string " << i << " in font " << items[i].font;
    }
}

TEST_F(fonts, closing_one_font_leaves_the_others_drawing)
{
    ren_font *a = ren_font_open(sans.c_str(), 32);
    ren_font *b = ren_font_open(sans.c_str(), 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const ren_rect box = {0, 0, 500, 60};
    const auto before = alone(b, "still here", 0, 0, box);
    ASSERT_GT(ink(before), 0);
    ren_font_close(a);
    ren_font_close(a); // no longer open: ignored
    ren_font_close(nullptr);
    ren_font_close(ren_default_font()); // the renderer's own: ignored
    EXPECT_EQ(alone(b, "still here", 0, 0, box), before);
    EXPECT_GT(ink(alone(ren_default_font(), "mono", 0, 0, box)), 0);
    // Fonts still open when the renderer goes are closed with it (the sanitizer
    // build sees any leak); their handles are not followed afterwards.
    ren_font *c = ren_font_open(mono.c_str(), 30);
    ASSERT_NE(c, nullptr);
    ren_free();
    ren_font_close(c);
    ren_font_close(b);
    start(nullptr);
}

TEST_F(fonts, calls_out_of_their_state_or_with_bad_arguments_are_refused)
{
    ren_metrics m{};
    int w = 0, h = 0;
    EXPECT_EQ(ren_font_open(nullptr, 20), nullptr);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_EQ(ren_font_open(sans.c_str(), 0), nullptr);
    EXPECT_EQ(ren_error(), REN_INVAL);
    errno = 0;
    EXPECT_EQ(ren_font_open("no-such-font.ttf", 20), nullptr);
    EXPECT_EQ(ren_error(), REN_ERRNO);
    EXPECT_EQ(errno, ENOENT);
    dir.write("damaged.ttf", "not a font at all, though long enough to have a directory");
    EXPECT_EQ(ren_font_open("damaged.ttf", 20), nullptr);
    EXPECT_EQ(ren_error(), REN_FONT);
    EXPECT_EQ(ren_font_draw(nullptr, "x", 0, 0, nullptr), -1);
    EXPECT_EQ(ren_font_measure(nullptr, "x", &w, &h), -1);
    EXPECT_EQ(ren_font_metrics(nullptr, &m), -1);
    EXPECT_EQ(ren_font_metrics(ren_default_font(), nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);

    // A handle no longer open is not followed, whatever the call.
    ren_font *closed = ren_font_open(sans.c_str(), 20);
    ASSERT_NE(closed, nullptr);
    ren_font_close(closed);
    EXPECT_EQ(ren_font_add_fallback(ren_default_font(), closed), -1);
    EXPECT_EQ(ren_font_metrics(closed, &m), -1);
    EXPECT_EQ(ren_font_draw(closed, "x", 0, 0, nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);

    ren_font *kept = ren_default_font();
    ren_free();
    EXPECT_EQ(ren_default_font(), nullptr);
    EXPECT_EQ(ren_font_metrics(kept, &m), -1);
    EXPECT_EQ(ren_font_open(sans.c_str(), 20), nullptr);
    EXPECT_EQ(ren_error(), REN_INVAL);
    ren_font_close(nullptr);
    start(nullptr);
}

TEST_F(fonts, metrics_are_the_fonts_own_and_text_sits_on_the_baseline)
{
    ren_font *f = ren_font_open(sans.c_str(), 32);
    ASSERT_NE(f, nullptr);
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(f, &m), 0);

    const std::string bytes = support::read_file(sans);
    stbtt_fontinfo info;
    ASSERT_NE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0), 0);
    const float scale = stbtt_ScaleForPixelHeight(&info, 32);
    const auto hhea = support::font_table(bytes, "hhea");
    auto s16 = [&](size_t at) { return static_cast<int16_t>(support::be32(bytes, at) >> 16); };
    EXPECT_EQ(m.pixel_height, 32);
    EXPECT_EQ(m.ascent, std::lround(s16(hhea + 4) * scale));
    EXPECT_EQ(m.descent, std::lround(-s16(hhea + 6) * scale));
    EXPECT_EQ(m.line_gap, std::lround(s16(hhea + 8) * scale));
    int w = 0, h = 0;
    ASSERT_EQ(ren_font_measure(f, "x\ny", &w, &h), 0);
    EXPECT_EQ(h, 2 * m.line_height);

    // "H" stands on the baseline: its lowest ink row is the one just above it.
    const int y = 100;
    const auto px = alone(f, "H", 20, y, {0, 0, win_w, win_h});
    int lowest = -1;
    for (int row = 0; row < win_h; ++row)
        for (int col = 0; col < win_w; ++col)
            if (!support::is_clear_grey(&px[(static_cast<size_t>(row) * win_w + col) * 3]))
                lowest = row;
    EXPECT_EQ(lowest, y + m.baseline - 1);
}

TEST_F(fonts, a_renderer_without_a_trace_stream_prints_nothing_in_600_frames)
{
    ren_font *f = ren_font_open(sans.c_str(), 18);
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 600; ++frame) {
        clear();
        // New glyphs now and then, a GL error pending before some draws.
        const std::string fresh(1, static_cast<char>('!' + frame % 90));
        ren_render_text(("frame " + fresh).c_str(), 0, 0, win_w, win_h, 0);
        ren_font_draw(f, "the quick brown fox", 0, 40, nullptr);
        if (frame % 100 == 0)
            glUniform1f(0, 1.0f); // no program in use: GL_INVALID_OPERATION
    }
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(fonts, a_trace_stream_gets_the_lines_the_demo_prints_on_stdout)
{
    const char *text = "ciao mamma\n\xe2\x82\xac";
    ren_free();
    ASSERT_EQ(ren_init(win), 0); // the demo's renderer, from the run directory
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_render_text(text, 0, 0, 100, 100, 12), 0);
    fflush(stdout);
    const std::string demo = testing::internal::GetCapturedStdout();
    ren_free();

    char *lines = nullptr;
    size_t len = 0;
    FILE *trace = open_memstream(&lines, &len);
    ASSERT_NE(trace, nullptr);
    start(trace);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_render_text(text, 0, 0, 100, 100, 12), 0);
    ren_free();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fclose(trace);
    EXPECT_EQ(std::count(demo.begin(), demo.end(), '\n'), 11);
    EXPECT_EQ(std::string(lines, len), demo);
    free(lines);
    start(nullptr);
}

TEST_F(fonts, a_paragraph_is_wrapped_in_its_box_and_each_line_aligned)
{
    ren_font *f = ren_font_open(sans.c_str(), 20);
    ASSERT_NE(f, nullptr);
    const char *text = "A paragraph is wrapped at spaces and after hyphens to its box, each line "
                       "aligned as asked.\nA line feed always ends a line.";
    const ren_rect box = {40, 30, 300, 400};
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(f, &m), 0);
    for (int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT}) {
        clear();
        int height = -1;
        ASSERT_EQ(ren_font_draw_paragraph(f, text, &box, align, &height), 0);
        const support::rgb_image img = support::read_back(win_w, win_h);
        // The same lines, one draw each, where the breaks and widths put them.
        clear();
        const char *rest = text;
        int lines = 0;
        while (*rest != '\0') {
            int bytes = 0, width = 0;
            ASSERT_EQ(ren_font_break(f, rest, box.w, &bytes, &width), 0);
            ASSERT_GT(bytes, 0);
            const int room = box.w - width;
            const int x = box.x + (align == REN_ALIGN_CENTER ? room / 2 : align == REN_ALIGN_RIGHT ? room : 0);
            const std::string line(rest, static_cast<size_t>(bytes));
            ASSERT_EQ(ren_font_draw(f, line.c_str(), x, box.y + lines * m.line_height, &box), 0);
            // Ink of this line's band (below the descenders of the line above, which
            // reach past its cell): inside the box, and placed as the alignment says.
            int left = win_w, right = -1;
            const int top = box.y + lines * m.line_height;
            for (int y = top + m.descent + 1; y < top + m.line_height; ++y)
                for (int px = 0; px < win_w; ++px)
                    if (!support::is_clear_grey(img.at(px, y))) {
                        left = std::min(left, px);
                        right = std::max(right, px);
                    }
            ASSERT_GE(left, box.x) << line;
            ASSERT_LT(right, box.x + box.w) << line;
            const int left_gap = left - box.x, right_gap = box.x + box.w - 1 - right;
            const int off_by = align == REN_ALIGN_LEFT    ? left_gap
                               : align == REN_ALIGN_RIGHT ? right_gap
                                                          : std::abs(left_gap - right_gap);
            EXPECT_LE(off_by, 4) << line << " (align " << align << ")";
            rest += bytes;
            if (*rest == '\n')
                ++rest;
            ++lines;
        }
        EXPECT_GE(lines, 4);
        EXPECT_EQ(height, lines * m.line_height);
        EXPECT_EQ(support::read_back(win_w, win_h).px, img.px) << "align " << align;
    }
    int height = -1;
    EXPECT_EQ(ren_font_draw_paragraph(f, text, &box, 7, &height), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_EQ(ren_font_draw_paragraph(f, "", &box, REN_ALIGN_LEFT, &height), 0);
    EXPECT_EQ(height, 0);
}

TEST_F(fonts, a_fallback_font_draws_the_ideographs_its_font_lacks_in_one_more_draw_call)
{
    const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    ren_font *latin = ren_font_open(sans.c_str(), 24);
    ren_font *han = ren_font_open(wqy.c_str(), 24);
    ASSERT_NE(latin, nullptr);
    ASSERT_NE(han, nullptr);
    const char *mixed = "\u6f22\u5b57 and kana \u304b\u306a";
    const ren_rect box = {0, 0, win_w, 60};
    const auto boxes = alone(latin, mixed, 10, 10, box);
    EXPECT_EQ(ren_font_add_fallback(latin, latin), -1);
    ASSERT_EQ(ren_font_add_fallback(latin, han), 0);
    EXPECT_EQ(ren_font_add_fallback(latin, han), -1);
    const unsigned long draws = ren_get_stats().draws;
    const auto with_fallback = alone(latin, mixed, 10, 10, box);
    EXPECT_EQ(ren_get_stats().draws, draws + 2);
    EXPECT_NE(with_fallback, boxes);

    // Piece by piece: each run in the font that has it, at the pen the line reaches,
    // every glyph on the line's baseline (the fallback's cell is of another height).
    // Each piece starts at a whole pixel while the line places every glyph at its
    // own position rounded, so pieces may stand a pixel off across: their rows of
    // ink are the line's.
    ren_metrics lm{}, hm{};
    ASSERT_EQ(ren_font_metrics(latin, &lm), 0);
    ASSERT_EQ(ren_font_metrics(han, &hm), 0);
    ASSERT_NE(ren_font_atlas(latin)->glyph_max_h, ren_font_atlas(han)->glyph_max_h);
    clear();
    int x = 10, w = 0, h = 0;
    const std::pair<ren_font *, const char *> runs[] = {
        {han, "\u6f22\u5b57"}, {latin, " and kana "}, {han, "\u304b\u306a"}};
    for (const auto &[font, text] : runs) {
        const int y = font == han ? 10 + lm.baseline - hm.baseline : 10;
        ASSERT_EQ(ren_font_draw(font, text, x, y, nullptr), 0);
        ASSERT_EQ(ren_font_measure(font, text, &w, &h), 0);
        x += w;
    }
    const std::vector<int> piece_rows = ink_rows(pixels(box), box.w), line_rows = ink_rows(with_fallback, box.w);
    ASSERT_EQ(piece_rows.size(), line_rows.size());
    for (size_t row = 0; row < line_rows.size(); ++row)
        EXPECT_NEAR(piece_rows[row], line_rows[row], 2) << "row " << row;
    int measured = 0;
    ASSERT_EQ(ren_font_measure(latin, mixed, &measured, &h), 0);
    EXPECT_NEAR(measured, x - 10, 2);

    // Closing the fallback takes it off the list: boxes again.
    ren_font_close(han);
    EXPECT_EQ(alone(latin, mixed, 10, 10, box), boxes);
}

TEST_F(fonts, a_very_long_string_is_drawn_in_bounded_batches)
{
    const std::string text(150000, 'x');
    const unsigned long draws = ren_get_stats().draws;
    ASSERT_EQ(ren_render_text(text.c_str(), 0, 0, win_w, win_h, 0), 0);
    EXPECT_EQ(ren_get_stats().draws, draws + 3); // 65,536 + 65,536 + 18,928 glyphs
    EXPECT_EQ(ren_get_stats().last_draw_vertices, 6u * (150000 - 2 * 65536));
    // What the call keeps for later is one batch at most.
    EXPECT_LE(ren_batch()->size, 6 * 65536 + 8);
}

// Fonts opened from one file at several sizes read one copy of its bytes, and each
// draws as it does opened alone; the copy stays while any of them is open.
TEST_F(fonts, sizes_of_one_file_share_one_copy_of_its_bytes)
{
    const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    ren_font *small = ren_font_open(wqy.c_str(), 16);
    ren_font *large = ren_font_open_em(wqy.c_str(), 30.0f);
    ren_font *other = ren_font_open(sans.c_str(), 16);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ren_font_atlas(small)->file, ren_font_atlas(large)->file);
    EXPECT_NE(ren_font_atlas(small)->file, ren_font_atlas(other)->file);
    // A copy of the file elsewhere holds the same bytes: read, and let go for the one kept.
    const std::string copy = dir.file("copy.ttc");
    dir.write("copy.ttc", support::read_file(wqy));
    ren_font *copied = ren_font_open(copy.c_str(), 20);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(ren_font_atlas(copied)->file, ren_font_atlas(small)->file);
    const ren_rect box = {0, 0, win_w, 80};
    const char *text = "\u6f22\u5b57\u304b\u306a";
    const auto want = alone_in_own_renderer(wqy, 16, text, box);
    small = ren_font_open(wqy.c_str(), 16); // the renderer was started anew for the picture
    large = ren_font_open_em(wqy.c_str(), 30.0f);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ren_font_close(large);
    EXPECT_EQ(alone(small, text, 10, box.y, box), want);
}

// A font's own counts: the glyphs new to it, its uploads and their bytes, and the
// glyphs its cells hold; drawing another font, or the same text again, adds nothing.
TEST_F(fonts, a_fonts_stats_count_its_own_glyphs_and_uploads)
{
    ren_font *f = ren_font_open(sans.c_str(), 16);
    ren_font *other = ren_font_open(sans.c_str(), 24);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(other, nullptr);
    ren_font_stats s{};
    ASSERT_EQ(ren_font_get_stats(f, &s), 0);
    EXPECT_EQ(s.pages, 1);
    EXPECT_EQ(s.glyphs, 95); // printable ASCII, made at open
    EXPECT_EQ(s.misses, 0u);
    const char *text = "\u00e9\u00e8\u00ea\u00eb"; // four glyphs new to the atlas
    ASSERT_EQ(ren_font_draw(f, text, 0, 0, nullptr), 0);
    ASSERT_EQ(ren_font_draw(other, "\u00e0\u00e1", 0, 40, nullptr), 0);
    ASSERT_EQ(ren_font_draw(f, text, 0, 0, nullptr), 0);
    ren_font_stats after{};
    ASSERT_EQ(ren_font_get_stats(f, &after), 0);
    EXPECT_EQ(after.glyphs, 99);
    EXPECT_EQ(after.misses, 4u);
    EXPECT_EQ(after.uploads, 4u);
    const font_atlas *a = ren_font_atlas(f);
    EXPECT_EQ(after.bytes_uploaded, 4ull * a->glyph_max_w * a->glyph_max_h);
    EXPECT_EQ(ren_font_get_stats(nullptr, &after), -1);
    EXPECT_EQ(ren_font_get_stats(f, nullptr), -1);
}
