// The editing calls in a real OpenGL context: what they refuse, carets and
// selections against the pixels drawing leaves, paragraphs as
// ren_font_draw_paragraph draws them, and styled spans: each span's pixels against
// the span drawn alone at the same place, line breaks and pixels as one font's where
// the spans are one font, lines as tall as their tallest span, draws per font and
// colour.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 640;
constexpr int win_h = 480;
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A hidden window and a renderer with DejaVu Sans at 24 px, shaping on, no trace.
struct editing : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    ren_font *font = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren editing", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        const ren_options o = {sans.c_str(), 24, nullptr, nullptr, nullptr, nullptr, 0, 0};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        font = ren_default_font();
        ASSERT_EQ(ren_font_set_shaping(font, 1), 0);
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

void clear()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
}

bool ink(const support::rgb_image &img, int x, int y)
{
    return x >= 0 && y >= 0 && x < img.w && y < img.h && !support::is_clear_grey(img.at(x, y));
}

// The columns of rows [top, bottom) that hold ink.
std::vector<int> ink_columns(const support::rgb_image &img, int top, int bottom)
{
    std::vector<int> cols;
    for (int x = 0; x < img.w; ++x)
        for (int y = top; y < bottom; ++y)
            if (ink(img, x, y)) {
                cols.push_back(x);
                break;
            }
    return cols;
}

const char *const mixed = "abc \u05e9\u05dc\u05d5\u05dd 123 def";

} // namespace

TEST_F(editing, calls_with_a_bad_offset_argument_or_font_are_refused)
{
    const char *s = "caf\u00e9 \u05e9\u05dc"; // é is bytes 3-4; ש 6-7, ל 8-9
    const ren_rect box = {0, 0, 300, 200};
    ren_caret c{};
    ren_rect rects[4];
    int offset = 0, trailing = 0;
    ren_font *closed = ren_font_open(serif.c_str(), 20);
    ASSERT_NE(closed, nullptr);
    ren_font_close(closed);
    const ren_span one[] = {{0, static_cast<int>(strlen(s)), font, 255, 255, 255, 255}};
    const ren_span gap[] = {{0, 3, font, 255, 255, 255, 255}, {4, static_cast<int>(strlen(s)), font, 0, 0, 0, 255}};
    const ren_span closed_span[] = {{0, static_cast<int>(strlen(s)), closed, 255, 255, 255, 255}};
    const int len = static_cast<int>(strlen(s));
    struct row {
        const char *what;
        int result;
    } rows[] = {
        {"an offset inside a UTF-8 sequence", ren_font_caret(font, s, 4, &c)},
        {"an offset past the line", ren_font_caret(font, s, len + 1, &c)},
        {"a negative offset", ren_font_caret(font, s, -1, &c)},
        {"a null string", ren_font_caret(font, nullptr, 0, &c)},
        {"a null caret", ren_font_caret(font, s, 0, nullptr)},
        {"a closed font", ren_font_caret(closed, s, 0, &c)},
        {"a null font", ren_font_hit(nullptr, s, 0, &offset, &trailing)},
        {"a null offset to hit", ren_font_hit(font, s, 0, nullptr, &trailing)},
        {"a selection ending inside a sequence", ren_font_selection(font, s, 0, 7, rects, 4)},
        {"null rectangles with room asked for", ren_font_selection(font, s, 0, 2, nullptr, 4)},
        {"an unknown move", ren_font_move(font, s, 0, 99)},
        {"a move from inside a sequence", ren_font_move(font, s, 9, REN_MOVE_NEXT)},
        {"an unknown align", ren_font_paragraph_caret(font, s, &box, 7, 0, &c)},
        {"a null box", ren_font_paragraph_hit(font, s, nullptr, REN_ALIGN_LEFT, 0, 0, &offset, &trailing)},
        {"a paragraph offset inside a sequence", ren_font_paragraph_selection(font, s, &box, 0, 0, 4, rects, 4)},
        {"spans leaving a gap", ren_draw_spans(s, len, gap, 2, &box, REN_ALIGN_LEFT, nullptr)},
        {"spans short of the string", ren_spans_caret(s, len + 1, one, 1, &box, REN_ALIGN_LEFT, 0, &c)},
        {"no spans", ren_spans_hit(s, len, one, 0, &box, REN_ALIGN_LEFT, 0, 0, &offset, &trailing)},
        {"a span in a closed font", ren_draw_spans(s, len, closed_span, 1, &box, REN_ALIGN_LEFT, nullptr)},
        {"a spans offset inside a sequence", ren_spans_caret(s, len, one, 1, &box, REN_ALIGN_LEFT, 7, &c)},
        {"a negative length", ren_spans_move(s, -1, one, 1, &box, REN_ALIGN_LEFT, 0, REN_MOVE_NEXT)},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.result, -1) << r.what;
    }
    EXPECT_EQ(ren_error(), REN_INVAL);
    // The places around them are fine.
    EXPECT_EQ(ren_font_caret(font, s, 5, &c), 0);
    EXPECT_EQ(ren_font_move(font, s, 3, REN_MOVE_NEXT), 5);
    EXPECT_EQ(ren_font_selection(font, s, 0, len, nullptr, 0), 2); // Latin and Hebrew
    EXPECT_EQ(ren_spans_caret(s, len, one, 1, &box, REN_ALIGN_LEFT, 6, &c), 0);
    // And before init, or after ren_free, nothing is answered.
    ren_free();
    EXPECT_EQ(ren_font_caret(font, s, 0, &c), -1);
    EXPECT_EQ(ren_draw_spans(s, len, one, 1, &box, REN_ALIGN_LEFT, nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
}

TEST_F(editing, carets_and_selections_lie_over_the_glyphs_drawn)
{
    const int x0 = 40, y0 = 60;
    clear();
    ASSERT_EQ(ren_font_draw(font, mixed, x0, y0, nullptr), 0);
    const support::rgb_image img = support::read_back(win_w, win_h);
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(font, &m), 0);
    const std::vector<int> drawn = ink_columns(img, y0, y0 + m.line_height);
    ASSERT_FALSE(drawn.empty());
    // Every column of ink lies in the rectangles of the words, and each word's
    // rectangles hold ink.
    const int words[][2] = {{0, 3}, {4, 12}, {13, 16}, {17, 20}};
    std::vector<bool> covered(win_w, false);
    for (const auto &w : words) {
        ren_rect rects[4];
        const int n = ren_font_selection(font, mixed, w[0], w[1], rects, 4);
        ASSERT_EQ(n, 1) << "word at " << w[0];
        int word_ink = 0;
        for (int x = rects[0].x; x < rects[0].x + rects[0].w; ++x) {
            covered[x0 + x] = true;
            word_ink += std::count(drawn.begin(), drawn.end(), x0 + x) > 0 ? 1 : 0;
        }
        EXPECT_GT(word_ink, rects[0].w / 2) << "word at " << w[0];
        EXPECT_EQ(rects[0].y, 0);
        EXPECT_EQ(rects[0].h, m.line_height);
    }
    // A glyph's ink may reach a little past its advance (the hook of an f).
    for (int x : drawn) {
        bool near = false;
        for (int d = -2; d <= 2; ++d)
            near = near || (x + d >= 0 && x + d < win_w && covered[x + d]);
        EXPECT_TRUE(near) << "ink at column " << x << " outside every word";
    }
    // Across the change of direction the selection is three stretches.
    ren_rect rects[8];
    EXPECT_EQ(ren_font_selection(font, mixed, 0, 20, rects, 8), 3);
    // The caret before the Hebrew word stands at the space's end and at the word's
    // right edge: no ink between the word's first letter's column and its caret.
    ren_caret c{};
    ASSERT_EQ(ren_font_caret(font, mixed, 4, &c), 0);
    EXPECT_NE(c.x, c.secondary_x);
    EXPECT_EQ(c.line, 0);
    int offset = -1, trailing = -1;
    EXPECT_EQ(ren_font_hit(font, mixed, -50, &offset, &trailing), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(ren_font_hit(font, mixed, 5000, &offset, &trailing), 0);
    EXPECT_EQ(offset, 20);
    EXPECT_EQ(trailing, 1);
}

TEST_F(editing, paragraph_carets_stand_on_the_lines_drawing_draws)
{
    const char *text = "Text \u05e9\u05dc\u05d5\u05dd wraps \u0645\u0631\u062d\u0628\u0627 in a box, and each line is "
                       "centred";
    const ren_rect box = {30, 40, 260, 400};
    clear();
    int height = 0;
    ASSERT_EQ(ren_font_draw_paragraph(font, text, &box, REN_ALIGN_CENTER, &height), 0);
    const support::rgb_image img = support::read_back(win_w, win_h);
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(font, &m), 0);
    const int lines = height / m.line_height;
    ASSERT_GE(lines, 3);
    // Each line's ink lies between the leftmost and rightmost carets of its places.
    std::vector<int> left(lines, INT32_MAX), right(lines, INT32_MIN);
    const int len = static_cast<int>(strlen(text));
    for (int o = 0; o <= len; ++o) {
        ren_caret c{};
        if (ren_font_paragraph_caret(font, text, &box, REN_ALIGN_CENTER, o, &c) != 0)
            continue;
        ASSERT_GE(c.line, 0);
        ASSERT_LT(c.line, lines);
        EXPECT_EQ(c.y, box.y + c.line * m.line_height);
        for (int x : {c.x, c.secondary_x}) {
            left[c.line] = std::min(left[c.line], x);
            right[c.line] = std::max(right[c.line], x);
        }
        // The caret's own place is where hitting its column on its line lands, or one
        // sharing that column.
        int back = -1, trailing = -1;
        EXPECT_EQ(ren_font_paragraph_hit(font, text, &box, REN_ALIGN_CENTER, c.x, c.y + 1, &back, &trailing), c.line);
        ren_caret there{};
        ASSERT_EQ(ren_font_paragraph_caret(font, text, &box, REN_ALIGN_CENTER, back, &there), 0);
        EXPECT_TRUE(there.x == c.x || there.secondary_x == c.x) << "offset " << o << " hit " << back;
    }
    for (int i = 0; i < lines; ++i) {
        const int top = box.y + i * m.line_height;
        const std::vector<int> cols = ink_columns(img, top, top + m.line_height);
        ASSERT_FALSE(cols.empty()) << "line " << i;
        // A glyph's ink may start a little left of its pen (its bearing) or end past
        // its advance; the spaces closing a line reach past its ink.
        EXPECT_GE(cols.front(), left[i] - 2) << "line " << i;
        EXPECT_LE(cols.back(), right[i] + 2) << "line " << i;
    }
}

namespace {

struct styled {
    const char *text;
    std::vector<ren_span> spans;
};

// The line height and baseline a span's line takes: the tallest and lowest of the
// fonts of the spans with a place on that line.
struct line_box {
    int height = 0, baseline = 0;
};

} // namespace

TEST_F(editing, each_span_looks_as_it_does_drawn_alone_at_the_same_place)
{
    ren_font *big = ren_font_open(bold.c_str(), 34);
    ren_font *small = ren_font_open(serif.c_str(), 17);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    for (ren_font *f : {big, small})
        ASSERT_EQ(ren_font_set_shaping(f, 1), 0);
    const std::string text = "Spans of mixed fonts and colours wrap as one text, lines as tall as their tallest";
    auto at = [&](const char *word) { return static_cast<int>(text.find(word)); };
    const int n = static_cast<int>(text.size());
    // Each span ends with the space after its last word, so no two spans' ink meet.
    const std::vector<ren_span> spans = {
        {0, at("of"), big, 255, 200, 64, 255},
        {at("of"), at("colours"), font, 255, 255, 255, 255},
        {at("colours"), at("wrap"), small, 90, 220, 255, 255},
        {at("wrap"), at("lines"), font, 255, 120, 120, 255},
        {at("lines"), n, big, 160, 255, 160, 255},
    };
    const ren_rect box = {20, 20, 420, 440};
    clear();
    const unsigned long draws_before = ren_get_stats().draws;
    int height = 0;
    ASSERT_EQ(ren_draw_spans(text.data(), n, spans.data(), static_cast<int>(spans.size()), &box, REN_ALIGN_LEFT,
                             &height),
              0);
    EXPECT_EQ(ren_get_stats().draws - draws_before, 5u) << "a draw for each font and colour";
    const support::rgb_image all = support::read_back(win_w, win_h);
    std::vector<line_box> lines;
    auto caret = [&](int offset) {
        ren_caret c{};
        EXPECT_EQ(ren_spans_caret(text.data(), n, spans.data(), static_cast<int>(spans.size()), &box, REN_ALIGN_LEFT,
                                  offset, &c),
                  0)
            << offset;
        return c;
    };
    for (const ren_span &s : spans)
        for (int o = s.start; o < s.end; ++o) {
            ren_caret c{};
            if (ren_spans_caret(text.data(), n, spans.data(), static_cast<int>(spans.size()), &box, REN_ALIGN_LEFT, o,
                                &c) != 0)
                continue;
            if (static_cast<int>(lines.size()) <= c.line)
                lines.resize(c.line + 1);
            ren_metrics m{};
            ASSERT_EQ(ren_font_metrics(s.font, &m), 0);
            lines[c.line].height = std::max(lines[c.line].height, m.line_height);
            lines[c.line].baseline = std::max(lines[c.line].baseline, m.baseline);
        }
    ASSERT_GE(lines.size(), 3u);
    int sum = 0;
    for (const line_box &l : lines)
        sum += l.height;
    EXPECT_EQ(height, sum);
    // Each span's piece of a line drawn alone in its font and colour where the piece
    // starts, its baseline on its line's.
    for (const ren_span &s : spans) {
        for (int from = s.start; from < s.end;) {
            // The piece ends where the span does or where the next line starts.
            int last = from;
            while (last < s.end && caret(last + 1).line == caret(from).line)
                ++last;
            const int next = last < s.end ? last + 1 : s.end;
            int to = next;
            while (to > from && text[to - 1] == ' ')
                --to;
            if (to > from) {
                const ren_caret a = caret(from), b = caret(to);
                ASSERT_EQ(a.line, b.line);
                ren_metrics m{};
                ASSERT_EQ(ren_font_metrics(s.font, &m), 0);
                const std::string word = text.substr(from, to - from);
                clear();
                ren_set_text_color(s.r, s.g, s.b, s.a);
                ASSERT_EQ(ren_font_draw(s.font, word.c_str(), a.x, a.y + lines[a.line].baseline - m.baseline, nullptr),
                          0);
                const support::rgb_image alone = support::read_back(win_w, win_h);
                int differ = 0, inked = 0;
                for (int y = a.y; y < a.y + lines[a.line].height; ++y)
                    for (int x = a.x - 2; x < b.x + 2; ++x) {
                        differ += memcmp(all.at(x, y), alone.at(x, y), 3) != 0;
                        inked += ink(alone, x, y);
                    }
                EXPECT_EQ(differ, 0) << "\"" << word << "\"";
                EXPECT_GT(inked, 20) << "\"" << word << "\"";
            }
            from = next;
        }
    }
    // Each line starts where the last one ended.
    int top = box.y;
    for (size_t i = 0; i < lines.size(); ++i) {
        int first_place = -1;
        for (int o = 0; o <= n && first_place < 0; ++o) {
            ren_caret c{};
            if (ren_spans_caret(text.data(), n, spans.data(), static_cast<int>(spans.size()), &box, REN_ALIGN_LEFT, o,
                                &c) == 0 &&
                c.line == static_cast<int>(i))
                first_place = o;
        }
        ASSERT_GE(first_place, 0);
        EXPECT_EQ(caret(first_place).y, top) << "line " << i;
        top += lines[i].height;
    }
}

TEST_F(editing, spans_of_one_font_break_carets_and_draw_as_the_fonts_paragraph)
{
    struct paragraph {
        std::string text;
        ren_rect box;
    } paragraphs[] = {
        {"abc \u05e9\u05dc\u05d5\u05dd 123, then a longer English stretch that wraps "
         "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 and more",
         {25, 30, 300, 400}},
        // A word too long for the box, cut where it stops fitting, never between a
        // letter and its spacing mark (ka and visarga, both drawn as the missing glyph
        // with its width).
        {"\u0915\u0903\u0915\u0903\u0915\u0903\u0915\u0903\u0915\u0903\u0915\u0903\u0915\u0903 ok",
         {25, 30, 40, 400}},
    };
    for (const paragraph &p : paragraphs)
    for (int shaping : {1, 0})
        for (int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT}) {
            const std::string &text = p.text;
            const int n = static_cast<int>(text.size());
            const ren_rect box = p.box;
            ASSERT_EQ(ren_font_set_shaping(font, shaping), 0);
            const std::string at = text.substr(0, 8) + (shaping ? ", shaped" : ", unshaped") + ", align " +
                                   std::to_string(align);
            // Colours changing at spaces: the same clusters as one span's.
            std::vector<ren_span> spans;
            for (int from = 0; from < n;) {
                int to = static_cast<int>(text.find(' ', static_cast<size_t>(from)));
                to = to < 0 ? n : to + 1;
                const auto k = static_cast<unsigned char>(spans.size() * 40);
                spans.push_back({from, to, font, 255, k, static_cast<unsigned char>(255 - k), 255});
                from = to;
            }
            const int count = static_cast<int>(spans.size());
            for (int o = 0; o <= n; ++o) {
                ren_caret want{}, got{};
                const int known = ren_font_paragraph_caret(font, text.c_str(), &box, align, o, &want);
                ASSERT_EQ(ren_spans_caret(text.data(), n, spans.data(), count, &box, align, o, &got), known)
                    << at << ", offset " << o;
                if (known != 0)
                    continue;
                EXPECT_EQ(got.line, want.line) << at << ", offset " << o;
                EXPECT_EQ(got.y, want.y) << at << ", offset " << o;
                EXPECT_EQ(got.x, want.x) << at << ", offset " << o;
                EXPECT_EQ(got.secondary_x, want.secondary_x) << at << ", offset " << o;
            }
            // One span, one colour: the very pixels of the font's paragraph.
            const ren_span whole = {0, n, font, 200, 230, 255, 255};
            clear();
            ren_set_text_color(200, 230, 255, 255);
            int want_height = 0, got_height = 0;
            ASSERT_EQ(ren_font_draw_paragraph(font, text.c_str(), &box, align, &want_height), 0);
            const support::rgb_image want = support::read_back(win_w, win_h);
            clear();
            ren_set_text_color(0, 0, 0, 255);
            ASSERT_EQ(ren_draw_spans(text.data(), n, &whole, 1, &box, align, &got_height), 0);
            const support::rgb_image got = support::read_back(win_w, win_h);
            EXPECT_EQ(got_height, want_height) << at;
            EXPECT_TRUE(got.px == want.px) << at;
            // The program's colour is as it was: the next draw is black.
            clear();
            ASSERT_EQ(ren_font_draw(font, "x", 10, 10, nullptr), 0);
            const support::rgb_image after = support::read_back(win_w, win_h);
            bool black = false;
            for (int y = 10; y < 40; ++y)
                for (int x = 10; x < 30; ++x)
                    black = black || (after.at(x, y)[0] == 0 && after.at(x, y)[1] == 0 && after.at(x, y)[2] == 0);
            EXPECT_TRUE(black) << at;
        }
}

TEST_F(editing, spans_hit_select_and_move_over_their_lines)
{
    ren_font *big = ren_font_open(bold.c_str(), 36);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ren_font_set_shaping(big, 1), 0);
    const std::string text = "tiny BIG \u05e9\u05dc\u05d5\u05dd tiny";
    const int n = static_cast<int>(text.size());
    const ren_span spans[] = {
        {0, 5, font, 255, 255, 255, 255},
        {5, 9, big, 255, 200, 64, 255},
        {9, n, font, 255, 255, 255, 255},
    };
    const ren_rect box = {10, 10, 600, 300};
    ren_metrics small_m{}, big_m{};
    ASSERT_EQ(ren_font_metrics(font, &small_m), 0);
    ASSERT_EQ(ren_font_metrics(big, &big_m), 0);
    ren_caret c{};
    ASSERT_EQ(ren_spans_caret(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, 0, &c), 0);
    EXPECT_EQ(c.y, box.y);
    // One line as tall as the big font's.
    ren_rect rects[8];
    const int count = ren_spans_selection(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, 0, n, rects, 8);
    ASSERT_EQ(count, 3); // Latin, Hebrew, Latin
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(rects[i].h, big_m.line_height);
        EXPECT_EQ(rects[i].y, box.y);
    }
    // Every place's caret hits back to a place with a caret there, and moving right
    // from the left end visits every place.
    std::vector<int> places;
    for (int o = 0; o <= n; ++o)
        if (ren_spans_caret(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, o, &c) == 0) {
            places.push_back(o);
            int back = -1, trailing = -1;
            EXPECT_EQ(ren_spans_hit(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, c.x, c.y + 2, &back, &trailing), 0);
            ren_caret there{};
            ASSERT_EQ(ren_spans_caret(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, back, &there), 0);
            EXPECT_TRUE(there.x == c.x || there.secondary_x == c.x) << o;
        }
    int at = 0, trailing = 0;
    ASSERT_EQ(ren_spans_hit(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, 0, 0, &at, &trailing), 0);
    std::vector<int> seen = {at};
    for (;;) {
        const int next = ren_spans_move(text.data(), n, spans, 3, &box, REN_ALIGN_LEFT, at, REN_MOVE_RIGHT);
        ASSERT_GE(next, 0);
        if (next == at)
            break;
        seen.push_back(at = next);
        ASSERT_LE(seen.size(), places.size());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, places);
}
