// Carets without a window: caret places, carets, hit testing, selections and moves
// over lines laid out as drawing lays them out, against the lines worked out here
// from HarfBuzz's clusters, FriBidi's levels and visual order, stb's advances and
// ICU's word boundaries, read on the same fonts.
#include <algorithm>
#include <cmath>
#include <fribidi.h>
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>
#include <set>
#include <stb_truetype.h>
#include <string>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <vector>

#include "caret.h"
#include "cache.h"
#include "edit.h"
#include "font.h"
#include "layout.h"
#include "ren_core.h"
#include "core_support.h"

namespace {

// Both paths are read from disk by the atlas and again by the oracles, so a case fails at its
// first font_load check when one of these fonts is absent.
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string deva = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
// The atlas is loaded at this height and both oracles scale their advances by it, so the expected
// columns match only while all three use the same value.
constexpr int px = 32;

// An atlas of path at px and the layout's view of it, by the font's own rules (as
// ren_font_open makes them).
struct loaded {
    // The atlas has to exist before the constructor body runs, since the body loads into it and
    // then makes font over it. The struct owns both.
    font_atlas *atlas = font_init();
    layout_font font{};
    loaded(const std::string &path, bool shaping)
    {
        // A failed load is recorded but does not stop the constructor: gtest's fatal ASSERT macros
        // return from the function, which a constructor cannot do with them.
        EXPECT_EQ(font_load(atlas, path.c_str(), px, support::max_texture_side), font_loaded) << path;
        font = layout_font_make(atlas, nullptr, layout_rules::font);
        // Set after layout_font_make so that the test's choice replaces whatever the font's own
        // rules gave.
        font.shaping = shaping;
    }
    ~loaded()
    {
        // Freed in the reverse of the order they were made, the view first and then the atlas it
        // was made over.
        layout_font_free(&font);
        font_free(atlas);
    }
    // The destructor frees through plain handles, so a copy would free the same atlas twice.
    loaded(const loaded &) = delete;
    loaded &operator=(const loaded &) = delete;
};

// ---- the oracle -----------------------------------------------------------------

struct code {
    uint32_t cp;
    // A byte offset into the UTF-8 text, the unit HarfBuzz's clusters and ICU's boundaries also
    // come in here, so the three can be compared directly.
    size_t offset;
};

std::vector<code> decode(const std::string &s)
{
    // UTF-8 spends at least one byte on a code point, so the string's size bounds the count; the
    // extra element keeps the buffer from being empty for an empty string.
    std::vector<FriBidiChar> u(s.size() + 1);
    const FriBidiStrIndex n =
        fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, s.data(), static_cast<FriBidiStrIndex>(s.size()), u.data());
    std::vector<code> out;
    size_t at = 0;
    for (FriBidiStrIndex i = 0; i < n; ++i) {
        out.push_back({u[i], at});
        at += u[i] < 0x80 ? 1 : u[i] < 0x800 ? 2 : u[i] < 0x10000 ? 3 : 4;
    }
    return out;
}

// A cluster of HarfBuzz's on screen, 1/64 px from the line's start.
struct want_cluster {
    // A half-open byte range. Both oracles push clusters with end at 0 and fill it in once all the
    // starts are known.
    size_t start, end;
    int64_t left, right;
    bool rtl;
};

// The line as FriBidi orders it and HarfBuzz shapes it: level runs (a neutral's
// script its neighbour's, as Unicode's script rules have it) in FriBidi's visual
// order, each shaped in its direction with the whole line as context; clusters left
// to right with HarfBuzz's advances summed.
std::vector<want_cluster> shaped_clusters(const std::string &path, const std::string &text)
{
    const std::vector<code> codes = decode(text);
    const auto n = static_cast<FriBidiStrIndex>(codes.size());
    std::vector<FriBidiChar> chars;
    for (const code &c : codes)
        chars.push_back(c.cp);
    std::vector<FriBidiCharType> types(codes.size());
    std::vector<FriBidiBracketType> brackets(codes.size());
    std::vector<FriBidiLevel> levels(codes.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    // Starting from the neutral direction makes FriBidi take the paragraph's direction from the
    // text's first strong character and write it back here, so the reordering below uses the
    // resolved direction.
    FriBidiParType base = FRIBIDI_PAR_ON;
    EXPECT_NE(fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()), 0);
    // FriBidi permutes the map it is handed. Starting from the identity, map[v] afterwards is the
    // index in the text of the code point shown at visual position v.
    std::vector<FriBidiStrIndex> map(codes.size());
    for (FriBidiStrIndex i = 0; i < n; ++i)
        map[i] = i;
    // The reordering call may change the levels it is given, so it gets a copy; the runs and their
    // directions are still read from levels.
    std::vector<FriBidiLevel> reordered = levels;
    EXPECT_NE(fribidi_reorder_line(0, types.data(), n, 0, base, reordered.data(), nullptr, map.data()), 0);

    // Level runs in the text's order, then in the order the visual map meets them.
    std::vector<size_t> run_of(codes.size());
    std::vector<std::pair<size_t, size_t>> runs; // code ranges
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i == 0 || levels[i] != levels[i - 1])
            runs.push_back({i, i});
        runs.back().second = i + 1;
        run_of[i] = runs.size() - 1;
    }
    std::vector<size_t> order;
    for (FriBidiStrIndex v = 0; v < n; ++v)
        if (std::find(order.begin(), order.end(), run_of[map[v]]) == order.end())
            order.push_back(run_of[map[v]]);

    hb_unicode_funcs_t *uni = hb_unicode_funcs_get_default();
    auto real = [](hb_script_t s) {
        return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
    };
    auto script_at = [&](size_t i) {
        // The test decrements k before the body uses it, so the body sees i down to 0 and the
        // unsigned counter does not wrap inside it.
        for (size_t k = i + 1; k-- > 0;)
            if (real(hb_unicode_script(uni, codes[k].cp)))
                return hb_unicode_script(uni, codes[k].cp);
        for (size_t k = i; k < codes.size(); ++k)
            if (real(hb_unicode_script(uni, codes[k].cp)))
                return hb_unicode_script(uni, codes[k].cp);
        return HB_SCRIPT_LATIN;
    };

    // stb keeps a pointer into these bytes and the read-only blob refers to them without copying,
    // so the string has to outlive both.
    const std::string bytes = support::read_file(path);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    hb_blob_t *blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_font_t *font = hb_font_create(face);
    hb_ot_font_set_funcs(font);
    // stb's scale is pixels per font unit. Times the units per em it gives the em in pixels, and
    // times 64 the unit the clusters use. A face of 2048 units at a scale of 1/64 has a 32 px em,
    // so HarfBuzz gets 2048 and its advances come out in 1/64 px.
    const int scale = static_cast<int>(std::lround(static_cast<double>(stbtt_ScaleForPixelHeight(&info, px)) *
                                                   hb_face_get_upem(face) * 64.0));
    hb_font_set_scale(font, scale, scale);
    hb_buffer_t *buf = hb_buffer_create();
    std::vector<want_cluster> out;
    // The pen runs on from one run to the next, in screen order, so every edge is measured from
    // the start of the line and not of its run.
    int64_t pen = 0;
    for (size_t r : order) {
        const size_t first = runs[r].first, last = runs[r].second;
        const size_t from = codes[first].offset;
        const size_t to = last < codes.size() ? codes[last].offset : text.size();
        // Clearing also drops the direction, script and language, which is why all three are set
        // again for each run.
        hb_buffer_clear_contents(buf);
        // The whole text goes in with the run marked out by offset and length. HarfBuzz then sees
        // the letters on either side, which Arabic joining depends on, and reports clusters as
        // byte offsets into the whole text, not into the run.
        hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(from),
                           static_cast<int>(to - from));
        // Odd embedding levels run right to left, even ones left to right.
        const bool rtl = levels[first] % 2 == 1;
        hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, script_at(first));
        hb_buffer_set_language(buf, hb_language_get_default());
        hb_shape(font, buf, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &count);
        for (unsigned int i = 0; i < count; ++i) {
            if (out.empty() || out.back().start != gi[i].cluster)
                out.push_back({gi[i].cluster, 0, pen, pen, rtl});
            pen += gp[i].x_advance;
            // Moved on with each glyph, so a base and its marks, or the several glyphs of a
            // conjunct, share one pair of edges.
            out.back().right = pen;
        }
    }
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    std::vector<size_t> starts;
    for (const want_cluster &c : out)
        starts.push_back(c.start);
    // out is in screen order, where the neighbour is often not the next cluster of the text, so
    // the ends come from a sorted copy of the starts. For the starts 6, 4, 2, 0 of an 8-byte
    // Hebrew word, the cluster at 4 ends at 6 and the one at 6 ends at the text's size, 8.
    std::sort(starts.begin(), starts.end());
    for (want_cluster &c : out) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), c.start);
        c.end = next == starts.end() ? text.size() : *next;
    }
    return out;
}

// The line with shaping off: a code point a glyph at stb's advances and kerning
// summed unrounded, each position rounded to 1/64 px once, code points gathered into
// the grapheme clusters ICU finds.
std::vector<want_cluster> walked_clusters(const std::string &path, const std::string &text)
{
    const std::string bytes = support::read_file(path);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    const double scale = stbtt_ScaleForPixelHeight(&info, px);
    std::set<size_t> graphemes;
    UErrorCode status = U_ZERO_ERROR;
    // Over a UTF-8 UText, ICU reports boundaries as byte offsets, so they can be looked up by a
    // code's offset without conversion.
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator *it = ubrk_open(UBRK_CHARACTER, "root", nullptr, 0, &status);
    ubrk_setUText(it, ut, &status);
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
        graphemes.insert(static_cast<size_t>(b));
    // The iterator reads through the UText, so it is closed first.
    ubrk_close(it);
    utext_close(ut);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<want_cluster> out;
    double pen = 0;
    int64_t last_64 = 0;
    const std::vector<code> codes = decode(text);
    for (size_t i = 0; i < codes.size(); ++i) {
        // Kerning belongs to a pair, so it is added before this code point's position is taken;
        // the first one has no partner.
        if (i > 0)
            pen += stbtt_GetCodepointKernAdvance(&info, static_cast<int>(codes[i - 1].cp),
                                                 static_cast<int>(codes[i].cp)) * scale;
        // Rounding a copy of the pen keeps the error from adding up. With advances of 10.3 px the
        // third glyph ends at 30.9 * 64 = 1977.6, rounded to 1978, where three separately rounded
        // steps of 659 would give 1977.
        const auto at_64 = static_cast<int64_t>(std::nearbyint(pen * 64));
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&info, static_cast<int>(codes[i].cp), &adv, &lsb);
        pen += adv * scale;
        if (out.empty() || graphemes.count(codes[i].offset) != 0) {
            // The previous cluster ends where this one begins, after kerning, so neighbours share
            // an edge exactly and no caret between them can split.
            if (!out.empty())
                out.back().right = at_64;
            out.push_back({codes[i].offset, 0, at_64, 0, false});
        }
        last_64 = static_cast<int64_t>(std::nearbyint(pen * 64));
    }
    // No later cluster closes the last one, so its right edge is the pen after the final advance.
    if (!out.empty())
        out.back().right = last_64;
    // Nothing is reordered here, so the list is already in text order and the next entry's start
    // is the end.
    for (size_t i = 0; i < out.size(); ++i)
        out[i].end = i + 1 < out.size() ? out[i + 1].start : text.size();
    return out;
}

int pixel(int64_t at_64)
{
    // Rounds to the nearest pixel with halves going up, for negative positions too, as the shift
    // floors: 96 (1.5 px) gives 2, -32 gives 0 and -33 gives -1.
    return static_cast<int>((at_64 + 32) >> 6);
}

// The carets the calls should give at each caret place, from the oracle's clusters:
// the primary at the edge of the cluster before the place on its own side, the
// secondary at the leading edge of the cluster after it.
struct want_caret {
    size_t offset;
    // Both in 1/64 px. They are compared as they stand for distances and go through pixel() when
    // set against a caret's columns.
    int64_t primary, secondary;
};

std::vector<want_caret> carets_of(const std::vector<want_cluster> &clusters)
{
    std::vector<want_caret> out;
    // The leading edge is the one where reading enters the cluster, the right edge for a
    // right-to-left one; trailing is the opposite edge.
    auto leading = [](const want_cluster &c) { return c.rtl ? c.right : c.left; };
    auto trailing = [](const want_cluster &c) { return c.rtl ? c.left : c.right; };
    const want_cluster *at_start = nullptr;
    for (const want_cluster &c : clusters)
        if (c.start == 0)
            at_start = &c;
    // With no cluster at offset 0 the line counts as empty: one place, with both carets at its
    // start.
    if (at_start == nullptr) {
        out.push_back({0, 0, 0});
        return out;
    }
    // Offset 0 has no cluster before it, so both carets take the leading edge of the first one.
    out.push_back({0, leading(*at_start), leading(*at_start)});
    for (const want_cluster &before : clusters) {
        const want_cluster *after = nullptr;
        for (const want_cluster &c : clusters)
            if (c.start == before.end)
                after = &c;
        out.push_back({before.end, trailing(before), after != nullptr ? leading(*after) : trailing(before)});
    }
    // The clusters came in screen order, while expect_carets steps through the places by rising
    // offset.
    std::sort(out.begin(), out.end(), [](const want_caret &a, const want_caret &b) { return a.offset < b.offset; });
    return out;
}

struct line_case {
    // Goes into failure messages and has no part in any check.
    const char *what;
    const std::string *font;
    std::string text;
};

const std::vector<line_case> &shaped_lines()
{
    static const std::vector<line_case> lines = {
        {"Latin with kerning and a ligature", &sans, "Wavy Type, office"},
        {"e and a combining acute", &sans, "cafe\u0301 ok"},
        {"Devanagari conjuncts and vowel signs", &deva,
         "\u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f"},
        {"emoji joined by ZWJ", &sans, "a\U0001F468\u200D\U0001F469\u200D\U0001F467b \U0001F44D\U0001F3FD!"},
        {"Hebrew", &sans, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
        {"Arabic with lam-alef", &sans, "\u0645\u0631\u062d\u0628\u0627 \u0644\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
        {"Hebrew among Latin and digits", &sans, "abc \u05e9\u05dc\u05d5\u05dd 123"},
        {"Latin inside a right-to-left line", &sans, "\u05e9\u05dc\u05d5\u05dd, abc!"},
    };
    return lines;
}

// The line's caret places: cluster starts and the end.
std::vector<size_t> places_of(const std::vector<want_cluster> &clusters, size_t len)
{
    // The end is put in by hand because no cluster starts there. For an empty text it could equal
    // a start, so duplicates are dropped after sorting.
    std::vector<size_t> places{len};
    for (const want_cluster &c : clusters)
        places.push_back(c.start);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

// Every offset of the line (and one past it) is a caret place exactly when the
// oracle says so, with its carets where the oracle puts them.
void expect_carets(const caret_line &line, size_t len, const std::vector<want_caret> &want, const char *what)
{
    // Steps through want alongside the offsets, which works because carets_of returns them sorted
    // and each at its own offset.
    size_t next = 0;
    // Goes one past the end so that an offset outside the text is seen to be refused as well.
    for (size_t offset = 0; offset <= len + 1; ++offset) {
        ren_caret got{-1, -1, -1, -1};
        const bool place = next < want.size() && want[next].offset == offset;
        // A fatal failure here returns from this helper alone; the calling test goes on to its
        // next line.
        ASSERT_EQ(caret_at(line, offset, &got), place) << what << ", offset " << offset;
        if (!place)
            continue;
        EXPECT_EQ(got.x, pixel(want[next].primary)) << what << ", offset " << offset;
        EXPECT_EQ(got.secondary_x, pixel(want[next].secondary)) << what << ", offset " << offset;
        EXPECT_EQ(got.y, 0) << what;
        ++next;
    }
    // Catches places the oracle has and the loop did not reach, such as one beyond the text's
    // size.
    EXPECT_EQ(next, want.size()) << what;
}

} // namespace

TEST(caret, runs_with_no_display)
{
    // The suite is meant to run with no X display named in the environment; with DISPLAY set this
    // case fails, so a need for a window cannot go unnoticed.
    EXPECT_EQ(getenv("DISPLAY"), nullptr);
}

TEST(caret, every_offset_has_the_carets_harfbuzz_and_fribidi_put_there_and_no_other_offset_is_a_place)
{
    for (const line_case &c : shaped_lines()) {
        // A new font and breaker for each line, so nothing laid out for one case can carry over to
        // the next.
        loaded f(*c.font, true);
        breaker_on_demand breaker;
        const std::vector<want_cluster> clusters = shaped_clusters(*c.font, c.text);
        const std::vector<want_caret> want = carets_of(clusters);
        expect_carets(edit_first_line(&f.font, c.text.c_str(), &breaker), c.text.size(), want, c.what);
    }
}

TEST(caret, a_direction_change_splits_the_caret_and_a_plain_line_never_does)
{
    loaded f(sans, true);
    breaker_on_demand breaker;
    struct row {
        const char *text;
        size_t offset;
        bool split;
    } rows[] = {
        {"office hours", 6, false},                                    // after a ligature
        {"abc \u05e9\u05dc\u05d5\u05dd", 4, true},                     // Latin, then Hebrew
        {"abc \u05e9\u05dc\u05d5\u05dd", 8, false},                    // inside the Hebrew
        {"\u05e9\u05dc\u05d5\u05dd 123", 9, true},                     // digits in a right-to-left line
        {"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", 9, false}, // Hebrew words
    };
    for (const row &r : rows) {
        const caret_line line = edit_first_line(&f.font, r.text, &breaker);
        ren_caret got{};
        ASSERT_TRUE(caret_at(line, r.offset, &got)) << r.text;
        EXPECT_EQ(got.x != got.secondary_x, r.split) << r.text << " at " << r.offset;
    }
}

// With shaping off the Hebrew row is laid out in the text's order from the left, so its offsets
// rise with x like the Latin ones.
TEST(caret, with_shaping_off_places_are_grapheme_clusters_at_the_walks_advances)
{
    struct row {
        const char *what;
        std::string text;
    } rows[] = {
        {"Latin, kerned", "AVoid Wavy"},
        {"e and a combining acute", "cafe\u0301 ok"},
        {"an emoji sequence", "a\U0001F468\u200D\U0001F469\u200D\U0001F467b"},
        {"Hebrew as written", "\u05e9\u05dc\u05d5\u05dd"},
    };
    for (const row &r : rows) {
        loaded f(sans, false);
        breaker_on_demand breaker;
        const std::vector<want_cluster> clusters = walked_clusters(sans, r.text);
        const std::vector<want_caret> want = carets_of(clusters);
        expect_carets(edit_first_line(&f.font, r.text.c_str(), &breaker), r.text.size(), want, r.what);
        for (const want_caret &w : want)
            EXPECT_EQ(w.primary, w.secondary) << r.what << ": nothing is reordered";
    }
}

TEST(caret, every_pixel_column_hits_the_nearest_caret)
{
    for (const line_case &c : shaped_lines()) {
        loaded f(*c.font, true);
        breaker_on_demand breaker;
        const std::vector<want_cluster> clusters = shaped_clusters(*c.font, c.text);
        const std::vector<want_caret> want = carets_of(clusters);
        const caret_line line = edit_first_line(&f.font, c.text.c_str(), &breaker);
        // The clusters' right edges are compared because the last cluster in the list is not taken
        // for granted as the widest reach.
        int64_t width = 0;
        for (const want_cluster &k : clusters)
            width = std::max(width, k.right);
        // Eight columns beyond each end check that a point off the line goes to the place at that
        // end.
        for (int x = -8; x <= pixel(width) + 8; ++x) {
            const int64_t p = int64_t{x} * 64;
            // The nearest edge on the line, exactly; the places with a caret there.
            int64_t nearest = INT64_MAX;
            // Distances are taken in 1/64 px against the unrounded edges, so a hit that compared
            // rounded columns could pick a neighbour and fail here.
            for (const want_caret &w : want)
                for (int64_t e : {w.primary, w.secondary})
                    nearest = std::min(nearest, std::abs(e - p));
            int trailing = -1;
            const size_t got = caret_hit(line, x, &trailing);
            const auto it = std::find_if(want.begin(), want.end(), [&](const want_caret &w) { return w.offset == got; });
            ASSERT_NE(it, want.end()) << c.what << ", column " << x << " hit " << got;
            // The distance is compared and not the offset: two places may be equally near, or lie
            // on the same edge, and either one is accepted.
            EXPECT_EQ(std::min(std::abs(it->primary - p), std::abs(it->secondary - p)), nearest)
                << c.what << ", column " << x << " hit " << got;
            EXPECT_TRUE(trailing == 0 || trailing == 1) << c.what;
        }
    }
}

// Goes from a place to its caret's column and back. The column is already rounded to a pixel, so
// the round trip is exact only where no other place's primary or secondary rounds to the same one.
TEST(caret, hitting_a_caret_gives_its_place_back)
{
    for (const line_case &c : shaped_lines()) {
        loaded f(*c.font, true);
        breaker_on_demand breaker;
        const caret_line line = edit_first_line(&f.font, c.text.c_str(), &breaker);
        const std::vector<want_caret> want = carets_of(shaped_clusters(*c.font, c.text));
        for (const want_caret &w : want) {
            ren_caret at{};
            ASSERT_TRUE(caret_at(line, w.offset, &at));
            int trailing = 0;
            const size_t back = caret_hit(line, at.x, &trailing);
            // Where two places share a column (the two sides of a change of direction),
            // either is the place there.
            bool shared = false;
            for (const want_caret &other : want)
                shared = shared || (other.offset != w.offset && (pixel(other.primary) == at.x ||
                                                                 pixel(other.secondary) == at.x));
            if (!shared) {
                EXPECT_EQ(back, w.offset) << c.what;
            } else {
                // For a shared column it is enough that the place returned has one of its two
                // carets there.
                ren_caret there{};
                ASSERT_TRUE(caret_at(line, back, &there));
                EXPECT_TRUE(there.x == at.x || there.secondary_x == at.x) << c.what << " at " << w.offset;
            }
        }
    }
}

TEST(caret, a_selection_covers_exactly_the_columns_of_its_clusters_one_rectangle_a_direction)
{
    const std::string text = "abc \u05e9\u05dc\u05d5\u05dd 123 def";
    loaded f(sans, true);
    breaker_on_demand breaker;
    const std::vector<want_cluster> clusters = shaped_clusters(sans, text);
    const std::vector<size_t> places = places_of(clusters, text.size());
    const caret_line line = edit_first_line(&f.font, text.c_str(), &breaker);
    // All ordered pairs of places are tried. b starts at a, so empty selections are included, and
    // those must give no rectangle.
    for (size_t a = 0; a < places.size(); ++a)
        for (size_t b = a; b < places.size(); ++b) {
            const size_t start = places[a], end = places[b];
            std::vector<ren_rect> rects;
            caret_selection(line, start, end, &rects);
            std::set<int> got, want;
            for (const ren_rect &r : rects) {
                EXPECT_EQ(r.y, 0);
                EXPECT_EQ(r.h, f.font.line_height);
                // Columns are half-open, from x up to but not including x + w, so rectangles that
                // touch do not count as overlapping.
                for (int x = r.x; x < r.x + r.w; ++x)
                    EXPECT_TRUE(got.insert(x).second) << "rectangles overlap at " << x;
            }
            // One rectangle for each stretch of chosen clusters of one direction.
            size_t stretches = 0;
            const want_cluster *last = nullptr;
            for (const want_cluster &c : clusters) {
                // Both ends of the selection are places, so each cluster lies wholly inside or
                // wholly outside it.
                const bool chosen = c.start >= start && c.end <= end;
                if (chosen) {
                    // Both edges are rounded by the same rule, so adjoining clusters meet at one
                    // column with no gap and no overlap.
                    for (int x = pixel(c.left); x < pixel(c.right); ++x)
                        want.insert(x);
                    // The whole line shows "abc ", "123", the Hebrew with its space, then " def".
                    // The first two both run left to right and touch, so these four level runs
                    // make three stretches.
                    if (last == nullptr || last->rtl != c.rtl)
                        ++stretches;
                }
                // Reset at a cluster outside the selection, so chosen clusters on either side of a
                // gap count as two stretches even in the same direction.
                last = chosen ? &c : nullptr;
            }
            EXPECT_EQ(got, want) << "[" << start << ", " << end << ")";
            EXPECT_EQ(rects.size(), stretches) << "[" << start << ", " << end << ")";
        }
}

namespace {

// The places a run of moves visits from offset, the last when it stays.
std::vector<int> walk(const caret_text &t, size_t from, int move, breaker_on_demand *b)
{
    std::vector<int> seen;
    size_t at = from;
    // The cap keeps moves that go round in a circle from hanging the test; the texts walked here
    // need fewer than 64 moves.
    for (int i = 0; i < 64; ++i) {
        const size_t next = caret_text_move(t, at, move, b);
        // A move that returns its own offset marks the end, and the starting place itself is not
        // in the list.
        if (next == at)
            break;
        seen.push_back(static_cast<int>(next));
        at = next;
    }
    return seen;
}

} // namespace

TEST(caret, moves_step_through_places_in_the_texts_order_and_across_the_screen)
{
    struct row {
        const char *what;
        const char *text;
        int move;
        size_t from;
        std::vector<int> visits;
    } rows[] = {
        {"next, by cluster", "cafe\u0301 ok", REN_MOVE_NEXT, 0, {1, 2, 3, 6, 7, 8, 9}},
        {"previous, by cluster", "cafe\u0301 ok", REN_MOVE_PREV, 9, {8, 7, 6, 3, 2, 1, 0}},
        {"right through Latin into Hebrew", "abc \u05e9\u05dc\u05d5\u05dd", REN_MOVE_RIGHT, 0,
         {1, 2, 3, 12, 10, 8, 6, 4}},
        {"left back again", "abc \u05e9\u05dc\u05d5\u05dd", REN_MOVE_LEFT, 4, {6, 8, 10, 12, 3, 2, 1, 0}},
        {"right from the left end of Latin in a right-to-left line", "\u05e9\u05dc\u05d5\u05dd abc",
         REN_MOVE_RIGHT, 9, {10, 11, 12, 8, 6, 4, 2, 0}},
        {"left in a right-to-left line goes on in the text", "\u05e9\u05dc\u05d5\u05dd", REN_MOVE_LEFT, 0,
         {2, 4, 6, 8}},
        {"right from the digits on the left of a right-to-left line", "\u05e9\u05dc 12", REN_MOVE_RIGHT, 5,
         {6, 7, 4, 2, 0}},
        {"next, by cluster, in a right-to-left line", "\u05e9\u05dc 12", REN_MOVE_NEXT, 0, {2, 4, 5, 6, 7}},
    };
    for (const row &r : rows) {
        loaded f(sans, true);
        breaker_on_demand breaker;
        caret_text t;
        edit_first_line_text(&f.font, r.text, &breaker, &t);
        EXPECT_EQ(walk(t, r.from, r.move, &breaker), r.visits) << r.what;
    }
}

TEST(caret, moving_right_from_the_left_end_visits_every_place_once_and_left_undoes_it)
{
    for (const line_case &c : shaped_lines()) {
        loaded f(*c.font, true);
        breaker_on_demand breaker;
        caret_text t;
        edit_first_line_text(&f.font, c.text.c_str(), &breaker, &t);
        const std::vector<size_t> places = places_of(shaped_clusters(*c.font, c.text), c.text.size());
        int trailing = 0;
        // A column far left of the line gives the place at its left end, which for right-to-left
        // text is not offset 0.
        const size_t left_end = caret_hit(caret_line_of(t.lines[0]), -100, &trailing);
        std::vector<int> right = walk(t, left_end, REN_MOVE_RIGHT, &breaker);
        // walk leaves out the place it starts from, so it is added before comparing with the full
        // set.
        right.insert(right.begin(), static_cast<int>(left_end));
        std::vector<int> sorted = right;
        std::sort(sorted.begin(), sorted.end());
        // Sorted but not stripped of duplicates, so a place visited twice fails as surely as one
        // missed.
        EXPECT_EQ(std::vector<size_t>(sorted.begin(), sorted.end()), places) << c.what;
        EXPECT_EQ(static_cast<size_t>(right.back()), caret_hit(caret_line_of(t.lines[0]), 100000, &trailing))
            << c.what;
        // Checks each step by itself: moving left from a place must give the one that moving right
        // came from.
        for (size_t i = 1; i < right.size(); ++i)
            EXPECT_EQ(caret_text_move(t, right[i], REN_MOVE_LEFT, &breaker), static_cast<size_t>(right[i - 1]))
                << c.what << " from " << right[i];
    }
}

namespace {

// ICU's word segments of text that hold a word (rule status other than none).
struct icu_words {
    // Entry i closes the segment that began at entry i - 1, so entry 0, the start of the text, has
    // no segment and the loops over this start at 1.
    std::vector<size_t> boundaries;
    std::vector<bool> word; // of the segment ending at each boundary
};

icu_words words_of(const std::string &text)
{
    icu_words w;
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator *it = ubrk_open(UBRK_WORD, "root", nullptr, 0, &status);
    ubrk_setUText(it, ut, &status);
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
        w.boundaries.push_back(static_cast<size_t>(b));
        // ICU's rule status describes the segment that ends at the boundary just returned; spaces
        // and punctuation have the status none.
        w.word.push_back(ubrk_getRuleStatus(it) != UBRK_WORD_NONE);
    }
    ubrk_close(it);
    utext_close(ut);
    EXPECT_TRUE(U_SUCCESS(status));
    return w;
}

} // namespace

TEST(caret, word_moves_stop_at_the_ends_and_starts_of_icus_words)
{
    const std::vector<std::string> texts = {
        "hello, world",
        "can't stop 3.14 at foo_bar.",
        "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abc",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "  spaces   and\ttabs  ",
    };
    for (const std::string &text : texts) {
        loaded f(sans, true);
        breaker_on_demand breaker;
        caret_text t;
        edit_first_line_text(&f.font, text.c_str(), &breaker, &t);
        const icu_words w = words_of(text);
        for (size_t o : places_of(shaped_clusters(sans, text), text.size())) {
            // What the moves must give when no word lies ahead or behind: the end of the text, and
            // its start.
            size_t next = text.size(), prev = 0;
            for (size_t i = 1; i < w.boundaries.size(); ++i) {
                // Keeps the first word end past o, since next differs from the text's size once
                // one is found. A word that ends exactly at the text's size gives the same value
                // either way.
                if (w.word[i] && w.boundaries[i] > o && next == text.size())
                    next = w.boundaries[i];
                // Overwritten as the loop goes on, so the last word start before o is what
                // remains. In "hello, world" at 7, the start of "world" is not before 7, so the
                // answer is 0.
                if (w.word[i] && w.boundaries[i - 1] < o)
                    prev = w.boundaries[i - 1];
            }
            EXPECT_EQ(caret_text_move(t, o, REN_MOVE_WORD_NEXT, &breaker), next) << text << " from " << o;
            EXPECT_EQ(caret_text_move(t, o, REN_MOVE_WORD_PREV, &breaker), prev) << text << " from " << o;
        }
    }
    // And by hand, the usual editor stops.
    loaded f(sans, true);
    breaker_on_demand breaker;
    caret_text t;
    edit_first_line_text(&f.font, "hello, big world", &breaker, &t);
    // The words are [0, 5), [7, 10) and [11, 16): forward stops are their ends, backward stops
    // their starts.
    EXPECT_EQ(walk(t, 0, REN_MOVE_WORD_NEXT, &breaker), (std::vector<int>{5, 10, 16}));
    EXPECT_EQ(walk(t, 16, REN_MOVE_WORD_PREV, &breaker), (std::vector<int>{11, 7, 0}));
}

TEST(caret, a_paragraph_puts_each_line_where_drawing_aligns_it)
{
    loaded f(sans, true);
    const std::string text = "one two three four five six seven eight nine ten";
    const ren_rect box = {10, 20, 200, 400};
    for (int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT}) {
        breaker_on_demand breaker;
        caret_text t;
        edit_paragraph(&f.font, text.c_str(), box, align, &breaker, &t);
        std::vector<layout_line> lines;
        // Gives the line breaks to compare with, for the same text and width as the caret
        // paragraph.
        layout_paragraph(&f.font, text.c_str(), box.w, &lines);
        ASSERT_EQ(t.lines.size(), lines.size());
        // At least three lines, so that a first, an inner and a last line are all checked.
        ASSERT_GT(lines.size(), 2u);
        for (size_t i = 0; i < lines.size(); ++i) {
            const layout_line &l = lines[i];
            std::string alone = text.substr(l.start, l.bytes);
            // A line is aligned by its text without the closing space, so the space is taken off
            // before measuring. Counting it would shift centred and right-aligned lines.
            while (!alone.empty() && alone.back() == ' ')
                alone.pop_back();
            int w = 0, h = 0;
            layout_measure(&f.font, alone.c_str(), &w, &h);
            // With the box at 10 and 200 wide, a line measuring 150 starts at 10 when
            // left-aligned, at 10 + 50 / 2 = 35 when centred and at 10 + 200 - 150 = 60 when
            // right-aligned.
            const int x = align == REN_ALIGN_LEFT ? box.x : align == REN_ALIGN_CENTER ? box.x + (box.w - w) / 2
                                                                                       : box.x + box.w - w;
            ren_caret start{}, end{};
            ASSERT_TRUE(caret_text_at(t, l.start, &start));
            ASSERT_TRUE(caret_text_at(t, l.start + alone.size(), &end));
            EXPECT_EQ(start.line, static_cast<int>(i));
            EXPECT_EQ(start.x, x) << "line " << i << ", align " << align;
            EXPECT_EQ(end.x, x + w) << "line " << i << ", align " << align;
            EXPECT_EQ(start.y, box.y + static_cast<int>(i) * f.font.line_height);
            // The closing space is on its line, past its text.
            if (alone.size() < l.bytes) {
                ren_caret after_space{};
                ASSERT_TRUE(caret_text_at(t, l.start + alone.size() + 1, &after_space));
                // The offset after the closing space is the next line's start, and the caret
                // belongs to that line; on the last line there is no other to go to.
                EXPECT_EQ(after_space.line, i + 1 < lines.size() ? static_cast<int>(i) + 1 : static_cast<int>(i));
            }
            // Above and below the paragraph: its first and last lines.
            size_t offset = 0;
            int trailing = 0;
            EXPECT_EQ(caret_text_hit(t, box.x - 1000, box.y - 50, &offset, &trailing), 0u);
            EXPECT_EQ(offset, 0u);
            EXPECT_EQ(caret_text_hit(t, box.x + box.w + 50, box.y + 1000, &offset, &trailing), lines.size() - 1);
        }
    }
}

TEST(caret, paragraph_ends_empty_lines_and_moves_across_lines)
{
    loaded f(sans, true);
    const ren_rect box = {0, 0, 120, 400};
    breaker_on_demand breaker;
    // Refilled by each edit_paragraph call below, and the line counts checked after them rely on
    // the earlier lines being replaced.
    caret_text t;
    // A closing line feed leaves an empty line for the caret after it.
    edit_paragraph(&f.font, "ab\n", box, REN_ALIGN_LEFT, &breaker, &t);
    ASSERT_EQ(t.lines.size(), 2u);
    ren_caret c{};
    ASSERT_TRUE(caret_text_at(t, 3, &c));
    EXPECT_EQ(c.line, 1);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, f.font.line_height);
    // The line feed is one step in either direction: 2 is before it on the first line and 3 after
    // it on the second.
    EXPECT_EQ(caret_text_move(t, 2, REN_MOVE_RIGHT, &breaker), 3u);
    EXPECT_EQ(caret_text_move(t, 3, REN_MOVE_LEFT, &breaker), 2u);
    // An empty text is one empty line, centred where the box's middle is.
    edit_paragraph(&f.font, "", box, REN_ALIGN_CENTER, &breaker, &t);
    ASSERT_EQ(t.lines.size(), 1u);
    ASSERT_TRUE(caret_text_at(t, 0, &c));
    // An empty line has no width, so its centre is 0 + 120 / 2.
    EXPECT_EQ(c.x, 60);
    // Where a line wraps, the place is on the next line, and moving right across the
    // space at the end of a line goes there.
    const char *wrapped = "hello world again";
    edit_paragraph(&f.font, wrapped, box, REN_ALIGN_LEFT, &breaker, &t);
    ASSERT_GE(t.lines.size(), 2u);
    // The wrap point is read from the layout, not written as a number, so the checks hold wherever
    // the font makes the line break.
    const size_t second = t.lines[1].start;
    ASSERT_TRUE(caret_text_at(t, second, &c));
    EXPECT_EQ(c.line, 1);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(caret_text_move(t, second - 1, REN_MOVE_RIGHT, &breaker), second);
    EXPECT_EQ(caret_text_move(t, second, REN_MOVE_LEFT, &breaker), second - 1);
    EXPECT_EQ(caret_text_move(t, second, REN_MOVE_PREV, &breaker), second - 1);
}

TEST(caret, a_long_line_is_edited_over_the_glyphs_drawing_places)
{
    // Past 4,096 bytes a shaped line is drawn in pieces, each ordered on its own: the
    // carets must follow those pieces, not the line shaped whole.
    // Hebrew words across the place the first piece ends: the second piece starts
    // right to left.
    std::string text;
    // The first loop stops at 3,906 bytes and the second at 4,500, so byte 4,096 falls among the
    // Hebrew words.
    while (text.size() < 3900)
        text += "abc 123 text, ";
    while (text.size() < 4500)
        text += "\u05e9\u05dc\u05d5\u05dd ";
    while (text.size() < 9000)
        text += "abc \u05e9\u05dc\u05d5\u05dd 123 text, ";
    for (bool shaping : {true, false}) {
        loaded f(sans, shaping);
        layout_batch b = layout_batch_make(nullptr);
        // Both callbacks do nothing but report success, so the quads are left in the font's
        // pending batch, where the checks below read them.
        const layout_target quiet = {
            nullptr, [](void *, layout_font *) { return int{REN_SUCCESS}; },
            [](void *, layout_font *) { return int{REN_SUCCESS}; }};
        ASSERT_EQ(layout_text(&f.font, &b, text.c_str(), 0, 0, &quiet), REN_SUCCESS);
        breaker_on_demand breaker;
        glyph_run &run = layout_line_run(&f.font, text.c_str(), text.size());
        const vtstack &q = f.font.pending.quads;
        // Each glyph adds six vertices, and one missing or extra would shift the indices used
        // below.
        ASSERT_EQ(static_cast<size_t>(q.idx), 6 * run.glyphs.size()) << shaping;
        for (size_t i = 0; i < run.glyphs.size(); ++i) {
            const run_glyph &g = run.glyphs[i];
            const font_glyph *record = font_get_glyph(f.atlas, g.key, nullptr);
            ASSERT_NE(record, nullptr);
            // Of a glyph's six vertices, the one at index 4 is compared: its x must be the glyph's
            // rounded pen position plus the record's own x offset. For glyph 2 that is vertex 16.
            ASSERT_EQ(q.items[6 * i + 4].pos.x, static_cast<int>(pixel(g.x)) + static_cast<int>(record->x))
                << (shaping ? "shaped" : "unshaped") << ", glyph " << i;
        }
        // And over them every place is visited once moving right from the left end.
        caret_text t;
        edit_first_line_text(&f.font, text.c_str(), &breaker, &t);
        int trailing = 0;
        size_t at = caret_hit(caret_line_of(t.lines[0]), -100, &trailing);
        std::set<size_t> seen{at};
        // Written out because walk stops after 64 moves. The set ends the test at the first
        // repeated place, so moves in a circle cannot loop for ever.
        for (size_t next; (next = caret_text_move(t, at, REN_MOVE_RIGHT, &breaker)) != at; at = next)
            ASSERT_TRUE(seen.insert(next).second) << "visited twice: " << next;
        size_t places = 0;
        // Counts the places offset by offset, independently of the moves. As the walk repeats
        // none, equal counts mean it reached them all.
        for (size_t o = 0; o <= text.size(); ++o)
            places += caret_text_is_place(t, o);
        EXPECT_EQ(seen.size(), places);
        // The target drew nothing, so the quads are still pending; they are dropped before the
        // batch and the font are freed.
        layout_quads_empty(&f.font.pending);
        layout_batch_free(&b);
    }
}
