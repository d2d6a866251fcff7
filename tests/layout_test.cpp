// layout without a window (the test runs with no DISPLAY): pen positions from the
// font's own advances and kerning, line feeds, measuring and fitting, the trace
// lines and what the walk asks of its target, all against stb_truetype read here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "breaks.h"
#include "font.h"
#include "layout.h"
#include "ren_core.h"
#include "core_support.h"
#include "util.h"

namespace {

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The font as stb reads it, for the pen positions the walk should reach.
struct oracle {
    std::string bytes;
    stbtt_fontinfo info{};
    float scale = 0;
    oracle(const std::string &path, int px) : bytes(support::read_file(path))
    {
        stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
        scale = stbtt_ScaleForPixelHeight(&info, static_cast<float>(px));
    }
    int advance(int c) const
    {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&info, c, &adv, &lsb);
        return static_cast<int>(static_cast<float>(adv) * scale);
    }
    // Where the rasteriser's image of c starts, from the pen: its box is floored, so
    // a negative bearing is a pixel further left than the bearing truncated.
    int bearing(int c) const
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
        return x0;
    }
    int kerning(int a, int b) const
    {
        return static_cast<int>(std::lround(stbtt_GetCodepointKernAdvance(&info, a, b) * scale));
    }
    // The pen's x before each glyph of an ASCII line starting at 0.
    std::vector<int> pens(const std::string &line) const
    {
        std::vector<int> out;
        int pen = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            if (i > 0)
                pen += kerning(line[i - 1], line[i]);
            out.push_back(pen);
            pen += advance(line[i]);
        }
        return out;
    }
};

// An atlas of path at px and the layout's view of it.
struct loaded {
    font_atlas *atlas = font_init();
    layout_font font{};
    loaded(const std::string &path, int px)
    {
        EXPECT_EQ(font_load(atlas, path.c_str(), px, support::max_texture_side), font_loaded);
        font = layout_font_make(atlas, nullptr);
    }
    ~loaded()
    {
        layout_font_free(&font);
        font_free(atlas);
    }
};

// A target that counts what the walk asks of it; draws empty the batch.
struct counting_target {
    layout_batch *batch;
    int draws = 0;
    int uploads = 0;
    layout_target target()
    {
        return {this,
                [](void *u, layout_font *f) {
                    ++static_cast<counting_target *>(u)->draws;
                    layout_quads_empty(&f->pending);
                    return int{REN_SUCCESS};
                },
                [](void *u, layout_font *) {
                    ++static_cast<counting_target *>(u)->uploads;
                    return int{REN_SUCCESS};
                }};
    }
};

// The top-left corner of quad q and its left edge's offset from the pen.
const layout_target quiet_target_for_tests = {
    nullptr,
    [](void *, layout_font *f) {
        layout_quads_empty(&f->pending);
        return int{REN_SUCCESS};
    },
    [](void *, layout_font *) { return int{REN_SUCCESS}; }};

const vec2_i &corner(const layout_font &f, int q)
{
    return f.pending.quads.items[q * 6 + 4].pos;
}

} // namespace

TEST(layout, runs_with_no_display)
{
    EXPECT_EQ(getenv("DISPLAY"), nullptr);
}

TEST(layout, each_glyph_goes_where_advances_and_kerning_put_the_pen)
{
    struct row {
        const std::string *face;
        int px;
        const char *line;
    } rows[] = {
        {&sans, 32, "To AVoid Wavy Type"}, // kerned pairs
        {&sans, 16, "LT Yo fi"},
        {&mono, 20, "ciao mamma"},          // a font that kerns nothing
    };
    for (const row &r : rows) {
        loaded f(*r.face, r.px);
        oracle o(*r.face, r.px);
        layout_batch b = layout_batch_make(nullptr);
        counting_target t{&b};
        const layout_target target = t.target();
        ASSERT_EQ(layout_text(&f.font, &b, r.line, 7, 3, &target), REN_SUCCESS);
        const std::vector<int> pens = o.pens(r.line);
        ASSERT_EQ(f.font.pending.quads.idx, static_cast<int>(6 * pens.size())) << r.line;
        for (size_t i = 0; i < pens.size(); ++i)
            EXPECT_EQ(corner(f.font, static_cast<int>(i)).x, 7 + pens[i] + o.bearing(r.line[i]))
                << r.line << " glyph " << i;
        layout_batch_free(&b);
    }
}

TEST(layout, a_line_feed_returns_the_pen_one_cell_lower_and_ends_the_pair)
{
    loaded f(sans, 32);
    oracle o(sans, 32);
    layout_batch b = layout_batch_make(nullptr);
    counting_target t{&b};
    const layout_target target = t.target();
    ASSERT_EQ(layout_text(&f.font, &b, "T\no\n\nT", 10, 20, &target), REN_SUCCESS);
    ASSERT_EQ(f.font.pending.quads.idx, 18);
    const int cell = static_cast<int>(f.atlas->glyph_max_h);
    EXPECT_EQ(corner(f.font, 0).x, 10 + o.bearing('T'));
    EXPECT_EQ(corner(f.font, 1).x, 10 + o.bearing('o')); // no kerning after the line feed
    EXPECT_EQ(corner(f.font, 2).x, corner(f.font, 0).x);
    EXPECT_EQ(corner(f.font, 2).y, corner(f.font, 0).y + 3 * cell);
    layout_batch_free(&b);
}

TEST(layout, measuring_and_fitting_follow_the_same_walk)
{
    loaded f(sans, 32);
    oracle o(sans, 32);
    const int cell = static_cast<int>(f.atlas->glyph_max_h);
    const std::vector<int> to = o.pens("To");
    const int to_width = to[1] + o.advance('o');
    struct measure_row {
        const char *text;
        int width, height;
    } measures[] = {
        {"", 0, 0},
        {"To", to_width, cell},
        {"To\nT", to_width, 2 * cell},
        {"T\nTo\n", to_width, 3 * cell},
    };
    for (const measure_row &m : measures) {
        int w = -1, h = -1;
        layout_measure(&f.font, m.text, &w, &h);
        EXPECT_EQ(w, m.width) << m.text;
        EXPECT_EQ(h, m.height) << m.text;
    }
    struct fit_row {
        int max_width;
        int bytes, width;
    } fits[] = {
        {-1, 0, 0},
        {o.advance('T') - 1, 0, 0},
        {to[1] + o.advance('o') - 1, 1, o.advance('T')},
        {to_width, 2, to_width},
        {100000, 2, to_width}, // stops at the line feed
    };
    for (const fit_row &r : fits) {
        int bytes = -1, width = -1;
        layout_fit(&f.font, "To\nTo", r.max_width, &bytes, &width);
        EXPECT_EQ(bytes, r.bytes) << r.max_width;
        EXPECT_EQ(width, r.width) << r.max_width;
    }
}

TEST(layout, new_glyphs_ask_for_uploads_and_a_trace_line_each_glyph)
{
    loaded f(mono, 20);
    char *text = nullptr;
    size_t len = 0;
    FILE *trace = open_memstream(&text, &len);
    layout_batch b = layout_batch_make(trace);
    counting_target t{&b};
    const layout_target target = t.target();
    // Cached ASCII, then two glyphs new to the atlas and one of them again.
    ASSERT_EQ(layout_text(&f.font, &b, "ab\xc3\xa9\xc3\xa8\xc3\xa9", 0, 0, &target), REN_SUCCESS);
    EXPECT_EQ(t.uploads, 2);
    EXPECT_EQ(t.draws, 0);
    fflush(trace);
    EXPECT_EQ(std::count(text, text + len, '\n'), 5);
    EXPECT_EQ(std::string(text, len).rfind("g: u=", 0), 0u);
    layout_batch_free(&b);
    fclose(trace);
    free(text);

    // More distinct glyphs than cells in one string: waiting quads are drawn before
    // a cell they sample is given away, and nothing is traced without a stream.
    layout_batch quiet = layout_batch_make(nullptr);
    counting_target q{&quiet};
    const layout_target quiet_target = q.target();
    std::string many;
    for (unsigned int c = 0x100; c < 0x100 + 600; ++c) {
        many += static_cast<char>(0xc0 | c >> 6);
        many += static_cast<char>(0x80 | (c & 0x3f));
    }
    ASSERT_EQ(layout_text(&f.font, &quiet, many.c_str(), 0, 0, &quiet_target), REN_SUCCESS);
    EXPECT_GE(q.draws, 1);
    EXPECT_EQ(q.uploads, 600);
    EXPECT_EQ(quiet.trace_len, 0u);
    layout_batch_free(&quiet);
}

namespace {

// The width of the first len bytes of s, measured as a string of its own.
int width_of(layout_font *f, const std::string &s, size_t len)
{
    int w = 0, h = 0;
    layout_measure(f, s.substr(0, len).c_str(), &w, &h);
    return w;
}

} // namespace

TEST(layout, breaking_ends_a_line_at_the_last_opportunity_that_fits)
{
    loaded f(sans, 16);
    struct row {
        const char *text;
        const char *fits;  // the longest start the width must hold
        int bytes;         // where the line ends
        const char *drawn; // the part whose advance the line reports
    } rows[] = {
        {"hello world", "hello wo", 6, "hello"},
        {"well-known fact", "well-kno", 5, "well-"},
        {"a  spaced  line", "a  spa", 3, "a"},
        {"unbreakable", "unbrea", 6, "unbrea"}, // no opportunity fits: whole code points
        {"short\nnext", "short and more", 5, "short"},
        {"all of it fits", "all of it fits and more", 14, "all of it fits"},
    };
    for (const row &r : rows) {
        const int max_width = width_of(&f.font, r.fits, strlen(r.fits));
        int bytes = -1, width = -1;
        layout_break(&f.font, r.text, max_width, &bytes, &width);
        EXPECT_EQ(bytes, r.bytes) << r.text;
        EXPECT_EQ(width, width_of(&f.font, r.drawn, strlen(r.drawn))) << r.text;
    }
}

TEST(layout, a_paragraph_breaks_where_the_rules_allow_and_never_inside_a_word_that_fits)
{
    loaded f(sans, 16);
    const std::string text =
        "Line breaking follows the Unicode rules: a line may end after spaces and after "
        "hyphens in well-known words, never inside a word that fits, and a word like "
        "pneumonoultramicroscopicsilicovolcanoconiosis, longer than the line, is cut "
        "between characters.";
    // rules[i]: a line may break after byte i, by ICU's line iterator over the whole.
    text_breaker *breaker = breaker_make();
    ASSERT_NE(breaker, nullptr);
    std::vector<bool> rules(text.size());
    for (size_t i = 0; i + 1 < text.size(); ++i)
        rules[i] = breaker_is_boundary(breaker, break_kind::line, text.data(), text.size(), i + 1);
    rules[text.size() - 1] = true;
    breaker_free(breaker);
    for (int max_width : {90, 160, 300}) {
        size_t at = 0;
        int lines = 0;
        while (at < text.size()) {
            int bytes = 0, width = 0;
            layout_break(&f.font, text.c_str() + at, max_width, &bytes, &width);
            ASSERT_GT(bytes, 0) << max_width;
            const size_t end = at + static_cast<size_t>(bytes);
            EXPECT_LE(width, max_width);
            const bool at_rule = end == text.size() || rules[end - 1];
            if (!at_rule) {
                // Cut inside a word: only one that does not fit the line at all, and as
                // late as the width allows.
                size_t word_end = end;
                while (word_end < text.size() && !rules[word_end - 1])
                    ++word_end;
                const std::string line = text.substr(at);
                EXPECT_GT(width_of(&f.font, line, word_end - at), max_width) << line;
                EXPECT_GT(width_of(&f.font, line, static_cast<size_t>(bytes) + 1), max_width) << line;
            } else if (end < text.size()) {
                // The next opportunity would not have fitted.
                size_t next = end + 1;
                while (next < text.size() && !rules[next - 1])
                    ++next;
                size_t next_text = next;
                while (next_text > end && text[next_text - 1] == ' ')
                    --next_text;
                EXPECT_GT(width_of(&f.font, text.substr(at), next_text - at), max_width)
                    << text.substr(at, static_cast<size_t>(bytes)) << "|";
            }
            at = end;
            ++lines;
        }
        EXPECT_GT(lines, 1) << max_width;
    }
}

TEST(layout, a_long_string_is_laid_out_in_bounded_batches)
{
    loaded f(mono, 20);
    layout_batch b = layout_batch_make(nullptr);
    struct drawing {
        long glyphs = 0;
        int draws = 0;
    } seen;
    const layout_target target = {&seen,
                                  [](void *u, layout_font *font) {
                                      auto *d = static_cast<drawing *>(u);
                                      d->glyphs += font->pending.quads.idx / 6;
                                      ++d->draws;
                                      layout_quads_empty(&font->pending);
                                      return int{REN_SUCCESS};
                                  },
                                  [](void *, layout_font *) { return int{REN_SUCCESS}; }};
    const std::string text(200000, 'x');
    ASSERT_EQ(layout_text(&f.font, &b, text.c_str(), 0, 0, &target), REN_SUCCESS);
    EXPECT_EQ(seen.draws, 200000 / layout_batch_glyphs);
    EXPECT_EQ(seen.glyphs + f.font.pending.quads.idx / 6, 200000);
    EXPECT_LE(f.font.pending.quads.size, 6 * layout_batch_glyphs + 8);
    layout_batch_free(&b);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(layout, quads_that_cannot_be_stored_are_an_error_not_a_silent_loss)
{
    // A child whose address space cannot grow by a batch: the layout must say so.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        loaded f(mono, 20);
        layout_batch b = layout_batch_make(nullptr);
        const std::string text(60000, 'x');
        rlimit cap{};
        getrlimit(RLIMIT_AS, &cap);
        // Room for what is mapped now and a little more, not for 60,000 quads (5.8 MB).
        std::string maps = support::read_file("/proc/self/statm");
        const rlim_t pages = std::stoul(maps);
        cap.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        setrlimit(RLIMIT_AS, &cap);
        errno = 0;
        const int result = layout_text(&f.font, &b, text.c_str(), 0, 0, &quiet_target_for_tests);
        _exit(result == REN_ERRNO && errno == ENOMEM ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

// ---- the font's own lines and unrounded advances -------------------------------------

namespace {

const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string free_serif = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";
const std::string *const text_faces[] = {&sans, &serif, &free_serif, &mono};
constexpr int text_sizes[] = {12, 16, 20, 32, 48};

// An atlas of path at px laid out by the font's own rules.
struct by_font_rules : loaded {
    by_font_rules(const std::string &path, int px) : loaded(path, px)
    {
        layout_font_free(&font);
        font = layout_font_make(atlas, nullptr, layout_rules::font);
    }
};

// HarfBuzz's extents of the font at path at the scale stb gives px, in 1/64 px.
hb_font_extents_t harfbuzz_extents(const std::string &path, int px)
{
    const std::string bytes = support::read_file(path);
    hb_blob_t *blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_font_t *font = hb_font_create(face);
    const oracle o(path, px);
    const auto scale = static_cast<int>(std::lround(static_cast<double>(o.scale) * hb_face_get_upem(face) * 64.0));
    hb_font_set_scale(font, scale, scale);
    hb_font_extents_t e{};
    hb_font_get_h_extents(font, &e);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return e;
}

int nearest(double v)
{
    return static_cast<int>(std::lround(v));
}

const char *const sixty_words =
    "A quick look at any paragraph set by a good program shows words that start where "
    "the font says they start, letters that never touch, and lines that sit as far apart "
    "as the designer meant them to sit, not a pixel more. Serifs on ui, ck and mp keep their "
    "room; a Jolly Type of Wavy AVoid kerns as it should, and small text stays even from "
    "the first word to the sixtieth one here.";

// The positions of each glyph of an ASCII line by stb's unrounded advances and
// kerning, in pixels, and the line's whole advance after them.
std::vector<double> unrounded_pens(const oracle &o, const std::string &line, double *end)
{
    std::vector<double> pens;
    double pen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0)
            pen += stbtt_GetCodepointKernAdvance(&o.info, line[i - 1], line[i]) * static_cast<double>(o.scale);
        pens.push_back(pen);
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&o.info, line[i], &adv, &lsb);
        pen += adv * static_cast<double>(o.scale);
    }
    *end = pen;
    return pens;
}

} // namespace

TEST(layout_lines, lines_are_the_fonts_own_ascent_descent_and_gap_apart)
{
    for (const std::string *face : text_faces)
        for (int px : text_sizes) {
            by_font_rules f(*face, px);
            const hb_font_extents_t e = harfbuzz_extents(*face, px);
            const std::string at = *face + " at " + std::to_string(px);
            EXPECT_EQ(f.font.line_height, nearest((e.ascender - e.descender + e.line_gap) / 64.0)) << at;
            EXPECT_EQ(f.font.baseline, nearest(e.ascender / 64.0)) << at;
            EXPECT_EQ(f.font.descent, nearest(-e.descender / 64.0)) << at;
            // Much less than the cell, which spans the font's whole box.
            EXPECT_LT(f.font.line_height, static_cast<int>(f.atlas->glyph_max_h)) << at;
            int w = 0, h = 0;
            layout_measure(&f.font, "gjpqy\nTop\n", &w, &h);
            EXPECT_EQ(h, 3 * f.font.line_height) << at;
            // Drawn, the second line's box starts a line height below the first's.
            layout_batch b = layout_batch_make(nullptr);
            counting_target t{&b};
            const layout_target target = t.target();
            ASSERT_EQ(layout_text(&f.font, &b, "x\nx", 0, 0, &target), REN_SUCCESS);
            EXPECT_EQ(corner(f.font, 1).y - corner(f.font, 0).y, f.font.line_height) << at;
            layout_batch_free(&b);
        }
}

TEST(layout_lines, an_unshaped_line_is_as_wide_as_its_unrounded_advances_and_words_start_where_they_sum)
{
    const std::string line = sixty_words;
    for (const std::string *face : text_faces)
        for (int px : text_sizes) {
            by_font_rules f(*face, px);
            const oracle o(*face, px);
            const std::string at = *face + " at " + std::to_string(px);
            double end = 0;
            const std::vector<double> pens = unrounded_pens(o, line, &end);
            int w = 0, h = 0;
            layout_measure(&f.font, line.c_str(), &w, &h);
            EXPECT_NEAR(w, end, 1.0) << at;
            layout_batch b = layout_batch_make(nullptr);
            counting_target t{&b};
            const layout_target target = t.target();
            ASSERT_EQ(layout_text(&f.font, &b, line.c_str(), 0, 0, &target), REN_SUCCESS);
            ASSERT_EQ(f.font.pending.quads.idx, static_cast<int>(6 * line.size())) << at;
            for (size_t i = 0; i < line.size(); ++i) {
                if (i == 0 || line[i - 1] == ' ') { // each word's first glyph
                    EXPECT_NEAR(corner(f.font, static_cast<int>(i)).x - o.bearing(line[i]), pens[i], 1.0)
                        << at << ", glyph " << i;
                }
            }
            layout_batch_free(&b);
        }
}

TEST(layout_lines, fitting_breaking_measuring_and_paragraphs_agree)
{
    const std::string text = sixty_words;
    for (const std::string *face : text_faces)
        for (int px : {12, 20, 48})
            for (bool shaping : {false, true}) {
                by_font_rules f(*face, px);
                f.font.shaping = shaping;
                const std::string at = *face + " at " + std::to_string(px) + (shaping ? " shaped" : "");
                const int max_width = 25 * px;
                std::vector<layout_line> lines;
                layout_paragraph(&f.font, text.c_str(), max_width, &lines);
                ASSERT_GT(lines.size(), 1u) << at;
                size_t at_byte = 0;
                for (const layout_line &l : lines) {
                    ASSERT_EQ(l.start, at_byte) << at;
                    // Breaking the rest ends the line where the paragraph ends it.
                    int bytes = -1, width = -1;
                    layout_break(&f.font, text.c_str() + l.start, max_width, &bytes, &width);
                    EXPECT_EQ(static_cast<size_t>(bytes), l.bytes) << at;
                    EXPECT_LE(width, max_width) << at;
                    // The line measured alone, without the spaces that end it, is as wide.
                    std::string alone = text.substr(l.start, l.bytes);
                    while (!alone.empty() && alone.back() == ' ')
                        alone.pop_back();
                    int w = 0, h = 0;
                    layout_measure(&f.font, alone.c_str(), &w, &h);
                    EXPECT_NEAR(width, w, shaping ? 1 : 0) << at << ": " << alone;
                    // The paragraph's own estimate sums the line's steps from the hard
                    // line's start, rounded there: within a pixel.
                    EXPECT_NEAR(l.width, w, 1) << at << ": " << alone;
                    // And it fits whole.
                    int fit_bytes = -1, fit_width = -1;
                    layout_fit(&f.font, alone.c_str(), w, &fit_bytes, &fit_width);
                    EXPECT_EQ(static_cast<size_t>(fit_bytes), alone.size()) << at;
                    EXPECT_EQ(fit_width, w) << at;
                    at_byte += l.bytes;
                }
                EXPECT_EQ(at_byte, text.size()) << at;
            }
}

// ---- breaking by Unicode's rules -------------------------------------------------

namespace {

// One line of Unicode's LineBreakTest: its text, and the byte offsets inside it
// where a line may break (÷), the text's ends left out.
struct break_case {
    std::string text;
    std::vector<size_t> breaks;
    std::vector<size_t> starts; // of each code point
};

std::vector<break_case> line_break_cases()
{
    std::vector<break_case> cases;
    const std::string file = support::read_file("/usr/share/unicode/auxiliary/LineBreakTest.txt");
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find('\n', at);
        if (end == std::string::npos)
            end = file.size();
        const std::string line = file.substr(at, std::min(end, file.find('#', at)) - at);
        at = end + 1;
        break_case c;
        bool ok = !line.empty();
        for (size_t i = 0; i < line.size() && ok;) {
            if (line.compare(i, 2, "\xc3\xb7") == 0) { // ÷
                if (!c.starts.empty())
                    c.breaks.push_back(c.text.size());
                i += 2;
            } else if (line.compare(i, 2, "\xc3\x97") == 0) { // ×
                i += 2;
            } else if (std::isxdigit(static_cast<unsigned char>(line[i]))) {
                size_t used = 0;
                const unsigned long cp = std::stoul(line.substr(i), &used, 16);
                // A line feed or a NUL cannot stand inside one line of a C string.
                ok = cp != 0 && cp != '\n';
                c.starts.push_back(c.text.size());
                c.text += support::utf8({static_cast<unsigned int>(cp)});
                i += used;
            } else {
                ++i;
            }
        }
        if (ok && !c.starts.empty()) {
            if (!c.breaks.empty() && c.breaks.back() == c.text.size())
                c.breaks.pop_back();
            cases.push_back(c);
        }
    }
    return cases;
}

// The byte offsets where f's clusters of text start (grapheme clusters unshaped,
// HarfBuzz's shaped), read off where fitting stops: a break is never inside one.
std::vector<bool> cluster_starts(layout_font *f, const break_case &c)
{
    std::vector<bool> starts(c.text.size() + 1, false);
    starts[0] = starts[c.text.size()] = true;
    for (size_t k = 1; k < c.starts.size(); ++k) {
        int w = 0, h = 0, bytes = 0, width = 0;
        layout_measure(f, c.text.substr(0, c.starts[k]).c_str(), &w, &h);
        layout_fit(f, c.text.c_str(), w, &bytes, &width);
        starts[static_cast<size_t>(bytes)] = true;
    }
    return starts;
}

} // namespace

// Every line of Unicode's own test data that the calls can answer (no line feed in
// it, no break the rules allow inside a cluster, which a line never splits): broken
// at every width its starts give, the line ends at the last opportunity the rules
// give that fits, after the spaces that follow it.
TEST(layout_breaks, unicode_line_break_test_through_breaking)
{
    const std::vector<break_case> cases = line_break_cases();
    ASSERT_GT(cases.size(), 7000u);
    for (bool shaping : {false, true}) {
        by_font_rules f(sans, 16);
        f.font.shaping = shaping;
        size_t answered = 0, agreed = 0;
        std::vector<std::string> differing;
        for (const break_case &c : cases) {
            const std::vector<bool> starts = cluster_starts(&f.font, c);
            if (std::any_of(c.breaks.begin(), c.breaks.end(), [&](size_t b) { return !starts[b]; }))
                continue; // the rules would cut a cluster
            ++answered;
            bool same = true;
            for (size_t k = 1; k < c.starts.size() && same; ++k) {
                int w = 0, h = 0;
                layout_measure(&f.font, c.text.substr(0, c.starts[k]).c_str(), &w, &h);
                int fit = 0, fit_width = 0, bytes = 0, width = 0;
                layout_fit(&f.font, c.text.c_str(), w, &fit, &fit_width);
                layout_break(&f.font, c.text.c_str(), w, &bytes, &width);
                size_t spaced = static_cast<size_t>(fit);
                while (spaced < c.text.size() && c.text[spaced] == ' ')
                    ++spaced;
                size_t want = static_cast<size_t>(fit);
                if (spaced == c.text.size()) {
                    want = spaced;
                } else {
                    for (size_t b : c.breaks)
                        if (b <= spaced)
                            want = b;
                }
                same = static_cast<size_t>(bytes) == want;
            }
            agreed += same;
            if (!same && differing.size() < 10)
                differing.push_back(c.text);
        }
        EXPECT_GT(answered, 6000u) << shaping;
        RecordProperty(shaping ? "agreed_shaped" : "agreed", std::to_string(agreed) + " of " + std::to_string(answered));
        EXPECT_GE(static_cast<double>(agreed), 0.995 * static_cast<double>(answered))
            << agreed << " of " << answered << (shaping ? " shaped" : "") << "; first differing: "
            << (differing.empty() ? "" : differing.front());
    }
}

TEST(layout_breaks, flags_malformed_text_and_clusters_break_whole)
{
    by_font_rules f(sans, 16);
    const std::string flags = "Visit \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 soon, and \xf0\x9f\x87\xab\xf0\x9f\x87\xb7 later";
    const std::string accents = "e\xcc\x81" "e\xcc\x81" "e\xcc\x81";
    const struct row {
        std::string text;
        int max_width;
        bool shaping;
        int bytes; // -1: any, as long as it is a cluster boundary
    } rows[] = {
        {flags, 60, false, -1},
        {flags, 60, true, -1},
        {"\xff\xef\xff\xff\xff", 0, false, 0},
        {"\xff\xef\xff\xff\xff", 0, true, 0},
        {"ab \xe2\x82 cd", 25, false, -1}, // a truncated sequence between spaces
        {accents, 5, false, 0},            // nothing fits: no bytes, never a lone accent
        {accents, 5, true, 0},
        {"x \xf0\x9f\x8f\xbb y", 8, true, 1}, // the space and its modifier are one cluster
    };
    for (const row &r : rows) {
        f.font.shaping = r.shaping;
        int bytes = -1, width = -1;
        layout_break(&f.font, r.text.c_str(), r.max_width, &bytes, &width);
        if (r.bytes >= 0) {
            EXPECT_EQ(bytes, r.bytes) << r.text << (r.shaping ? " shaped" : "");
        }
        EXPECT_NE(static_cast<unsigned char>(r.text[static_cast<size_t>(bytes)]) & 0xc0, 0x80) << r.text;
        // A paragraph of it never starts a line with a mark or inside a sequence.
        std::vector<layout_line> lines;
        layout_paragraph(&f.font, r.text.c_str(), r.max_width, &lines);
        for (const layout_line &l : lines) {
            const auto lead = static_cast<unsigned char>(r.text[l.start]);
            EXPECT_NE(lead & 0xc0, 0x80) << r.text;
            EXPECT_FALSE(r.text.compare(l.start, 2, "\xcc\x81") == 0) << r.text;
        }
    }
    // Three accented e's in a box too narrow for one: three lines, accents on theirs.
    f.font.shaping = false;
    std::vector<layout_line> lines;
    layout_paragraph(&f.font, accents.c_str(), 5, &lines);
    EXPECT_EQ(lines.size(), 3u);
}

// ---- hostile text: bounded work, no end, no false success ---------------------------

namespace {

// Under the address sanitizer, whose shadow memory no address-space cap leaves room
// for, the cases run uncapped and the longest a tenth as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_capped = false;
constexpr size_t long_text = 1u << 20;
#else
constexpr bool address_space_capped = true;
constexpr size_t long_text = 10u << 20;
#endif

// Runs work in a child whose address space may grow by at most headroom bytes past
// what is mapped now, killed by an alarm if it hangs; true when it exited 0. A
// guard against a stall, not a speed goal: the alarm is minutes away.
template <typename Work>
bool in_bounded_child(size_t headroom, Work work)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(240);
        if (address_space_capped) {
            rlimit cap{};
            getrlimit(RLIMIT_AS, &cap);
            const rlim_t pages = std::stoul(support::read_file("/proc/self/statm"));
            cap.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
            setrlimit(RLIMIT_AS, &cap);
        }
        _exit(work() ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string repeated(const std::string &unit, size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s += unit;
    return s;
}

// The width a measure gives, or -1 when memory ran out: never another number.
int width_or_out_of_memory(layout_font *f, const std::string &text)
{
    try {
        int w = 0, h = 0;
        layout_measure(f, text.c_str(), &w, &h);
        return w;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

} // namespace

// Each as a case of text a user could type or paste: laid out within a bounded
// address space (a few times the text, far below what quadratic work or an unbounded
// memo would need) to a right answer, or to memory running out, never to a wrong one.
TEST(layout_hostile, long_and_dense_lines_stay_within_bounds)
{
    const struct row {
        const char *what;
        std::string text;
        bool shaping;
        size_t headroom;
    } rows[] = {
        {"100 KB of words", repeated("lorem ipsum dolor ", 100000), true, 256u << 20},
        {"10 MB in one line", repeated("lorem ipsum dolor ", long_text), true, 1024u << 20},
        {"300 KB of unclosed isolates", repeated("\xe2\x81\xa6" "a", 300000), true, 256u << 20},
        {"a letter with 50,000 marks", "\xd8\xa8" + repeated("\xd9\x8e", 100000), true, 256u << 20},
        {"10 MB unshaped", repeated("lorem ipsum dolor ", long_text), false, 256u << 20},
    };
    for (const row &r : rows) {
        // The width with no bound, to hold the bounded answer to.
        by_font_rules reference(sans, 16);
        reference.font.shaping = r.shaping;
        const int want = width_or_out_of_memory(&reference.font, r.text);
        ASSERT_GT(want, 0) << r.what;
        EXPECT_TRUE(in_bounded_child(r.headroom, [&] {
            by_font_rules f(sans, 16);
            f.font.shaping = r.shaping;
            const int got = width_or_out_of_memory(&f.font, r.text);
            if (got != want && got != -1)
                return false;
            // Broken into lines of 600 px, every line taken once.
            std::vector<layout_line> lines;
            try {
                layout_paragraph(&f.font, r.text.c_str(), 600, &lines);
            } catch (const std::bad_alloc &) {
                return true;
            }
            size_t bytes = 0;
            for (const layout_line &l : lines)
                bytes += l.bytes;
            return bytes == r.text.size();
        })) << r.what;
    }
}

// A font whose box is huge asks for an atlas far past any use: refused at once.
TEST(layout_hostile, a_font_with_a_huge_box_is_refused_before_its_atlas_is_made)
{
    std::string font = support::read_file(sans);
    const size_t head = support::font_table(font, "head");
    support::put_be16(font, head + 36, -16000); // xMin, yMin, xMax, yMax
    support::put_be16(font, head + 38, -16000);
    support::put_be16(font, head + 40, 16000);
    support::put_be16(font, head + 42, 16000);
    support::run_dir dir;
    dir.write("huge.ttf", font);
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_load(atlas, dir.file("huge.ttf").c_str(), 512, support::max_texture_side), font_too_large);
    font_free(atlas);
}

// Memory running out at any one allocation of the layout: the call throws, nothing
// is left half made, and the same call succeeds once memory is back.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
long failing_new = 0; // the operator new call, counted down, that fails; 0: none
}
// The replacements pair malloc with free themselves, which the compiler cannot see
// through the inlined calls of code that pairs new with delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size)
{
    if (failing_new > 0 && --failing_new == 0)
        throw std::bad_alloc();
    if (void *p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete(void *p, size_t) noexcept
{
    free(p);
}

TEST(layout_hostile, each_failed_allocation_is_an_error_and_the_next_call_works)
{
    const std::string mixed = "To AVoid \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 123, e\xcc\x81t\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
    for (bool shaping : {false, true}) {
        // Every allocation of a font's making, one after another.
        for (long n = 1;; ++n) {
            font_atlas *atlas = font_init();
            failing_new = n;
            util_fail_allocation(n);
            bool threw = false;
            try {
                const font_load_result r = font_load(atlas, sans.c_str(), 16, support::max_texture_side);
                layout_font f = layout_font_make(atlas, nullptr, layout_rules::font);
                EXPECT_EQ(r, font_loaded);
                layout_font_free(&f);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const bool reached = failing_new == 0;
            failing_new = 0;
            util_fail_allocation(0);
            font_free(atlas);
            if (!threw && !reached) {
                EXPECT_GT(n, 5) << "a font's making allocates more than that";
                break; // past the last allocation
            }
            ASSERT_LT(n, 10000);
        }
        // Every allocation of a layout, a measure, a fit and a paragraph.
        by_font_rules f(sans, 16);
        f.font.shaping = shaping;
        layout_batch b = layout_batch_make(nullptr);
        counting_target t{&b};
        const layout_target target = t.target();
        int untouched_width = 0, untouched_height = 0;
        {
            by_font_rules fresh(sans, 16);
            fresh.font.shaping = shaping;
            layout_measure(&fresh.font, mixed.c_str(), &untouched_width, &untouched_height);
        }
        for (long n = 1;; ++n) {
            failing_new = n;
            bool threw = false;
            int result = REN_SUCCESS;
            try {
                result = layout_text(&f.font, &b, mixed.c_str(), 0, 0, &target);
                int w = 0, h = 0, bytes = 0;
                layout_measure(&f.font, (mixed + "\n" + std::to_string(n)).c_str(), &w, &h);
                layout_fit(&f.font, (std::to_string(n) + mixed).c_str(), 100, &bytes, &w);
                std::vector<layout_line> lines;
                layout_paragraph(&f.font, (mixed + " " + mixed + std::to_string(n)).c_str(), 90, &lines);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const bool reached = failing_new == 0;
            failing_new = 0;
            // layout_text turns its own failures into REN_ERRNO.
            EXPECT_TRUE(result == REN_SUCCESS || (result == REN_ERRNO && errno == ENOMEM)) << n;
            layout_quads_empty(&f.font.pending);
            // With memory back, the same text lays out as it does untouched.
            int w = 0, h = 0;
            layout_measure(&f.font, mixed.c_str(), &w, &h);
            EXPECT_EQ(w, untouched_width) << n;
            ASSERT_EQ(layout_text(&f.font, &b, mixed.c_str(), 0, 0, &target), REN_SUCCESS) << n;
            layout_quads_empty(&f.font.pending);
            if (!threw && !reached && result == REN_SUCCESS) {
                EXPECT_GT(n, 20) << "laying out, measuring and breaking allocate more than that";
                break;
            }
            ASSERT_LT(n, 10000);
        }
        layout_batch_free(&b);
    }
}
#endif

// Text rewritten in place, at the same address and length, is broken as it now is.
TEST(layout_breaks, text_rewritten_in_place_breaks_as_it_now_reads)
{
    by_font_rules f(sans, 16);
    char text[] = "aaaa bbbb cccc";
    int w = 0, h = 0;
    layout_measure(&f.font, "aaaa bbbb c", &w, &h);
    int bytes = 0, width = 0;
    layout_break(&f.font, text, w, &bytes, &width);
    EXPECT_EQ(bytes, 10);
    text[9] = 'x'; // "aaaa bbbbxcccc": the last opportunity is after the first word
    layout_break(&f.font, text, w, &bytes, &width);
    EXPECT_EQ(bytes, 5);
}
