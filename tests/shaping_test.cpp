// Shaped text without a window: the glyphs and places HarfBuzz gives, the visual
// order FriBidi gives, fallback fonts per code point and clusters kept whole when
// fitting. The oracles are HarfBuzz, FriBidi and stb run here on the same fonts.
#include <cmath>
#include <fribidi.h>
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "font.h"
#include "layout.h"
#include "shape.h"
#include "ren_core.h"
#include "core_support.h"

namespace {

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string deva = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
const std::string cjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct loaded {
    font_atlas *atlas = font_init();
    layout_font font{};
    loaded(const std::string &path, int px, bool shaping = true)
    {
        EXPECT_EQ(font_load(atlas, path.c_str(), px, support::max_texture_side), font_loaded) << path;
        font = layout_font_make(atlas, nullptr);
        font.shaping = shaping;
    }
    ~loaded()
    {
        layout_font_free(&font);
        font_free(atlas);
    }
};

const layout_target quiet_target = {
    nullptr, [](void *, layout_font *f) {
        layout_quads_empty(&f->pending);
        return int{REN_SUCCESS};
    },
    [](void *, layout_font *) { return int{REN_SUCCESS}; }};

// What HarfBuzz makes of text in the font at path, shaped as one run.
struct hb_result {
    std::vector<unsigned int> glyphs;
    std::vector<int64_t> x; // pen plus offset, 1/64 px
    std::vector<int32_t> y;
};
hb_result harfbuzz(const std::string &path, float scale, const std::string &text, hb_direction_t dir,
                   hb_script_t script)
{
    const std::string bytes = support::read_file(path);
    hb_blob_t *blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_font_t *font = hb_font_create(face);
    hb_ot_font_set_funcs(font);
    const int s = static_cast<int>(std::lround(static_cast<double>(scale) * hb_face_get_upem(face) * 64.0));
    hb_font_set_scale(font, s, s);
    hb_buffer_t *buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, -1);
    hb_buffer_set_direction(buf, dir);
    hb_buffer_set_script(buf, script);
    hb_buffer_set_language(buf, hb_language_get_default());
    hb_shape(font, buf, nullptr, 0);
    unsigned int n = 0;
    hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    hb_result r;
    int64_t pen = 0;
    for (unsigned int i = 0; i < n; ++i) {
        r.glyphs.push_back(info[i].codepoint);
        r.x.push_back(pen + pos[i].x_offset);
        r.y.push_back(pos[i].y_offset);
        pen += pos[i].x_advance;
    }
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return r;
}

// The quads laid out, in order: the cell corner each samples and its top-left corner.
struct drawn {
    int u, v, x, y;
};
std::vector<drawn> quads_of(const layout_font &f)
{
    std::vector<drawn> out;
    for (int i = 0; i + 6 <= f.pending.quads.idx; i += 6) {
        const v_text &c = f.pending.quads.items[i + 4];
        out.push_back({c.uv.u, c.uv.v, c.pos.x, c.pos.y});
    }
    return out;
}

// Quad i shows glyph index glyph of f's atlas.
bool shows(const drawn &q, font_atlas *atlas, unsigned int glyph)
{
    const font_glyph *g = font_get_glyph_by_index(atlas, glyph, nullptr);
    return g != nullptr && static_cast<int>(g->u) == q.u && static_cast<int>(g->v) == q.v;
}

std::vector<unsigned int> cmap_glyphs(const std::string &path, const std::u32string &text)
{
    const std::string bytes = support::read_file(path);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    std::vector<unsigned int> g;
    for (char32_t c : text)
        g.push_back(static_cast<unsigned int>(stbtt_FindGlyphIndex(&info, static_cast<int>(c))));
    return g;
}

} // namespace

TEST(shaping, each_script_draws_the_glyphs_and_places_harfbuzz_gives)
{
    struct row {
        const char *what;
        const std::string *font;
        const char *text;
        hb_direction_t dir;
        hb_script_t script;
    } rows[] = {
        {"Arabic, joined, right to left", &sans, "\u0633\u0644\u0627\u0645", HB_DIRECTION_RTL, HB_SCRIPT_ARABIC},
        {"lam-alef", &sans, "\u0644\u0627", HB_DIRECTION_RTL, HB_SCRIPT_ARABIC},
        {"Devanagari conjuncts and vowel signs", &deva, "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f",
         HB_DIRECTION_LTR, HB_SCRIPT_DEVANAGARI},
        {"a combining acute", &sans, "e\u0301", HB_DIRECTION_LTR, HB_SCRIPT_LATIN},
    };
    for (const row &r : rows) {
        loaded f(*r.font, 32);
        layout_batch b = layout_batch_make(nullptr);
        ASSERT_EQ(layout_text(&f.font, &b, r.text, 10, 50, &quiet_target), REN_SUCCESS) << r.what;
        const hb_result want = harfbuzz(*r.font, font_scale(f.atlas), r.text, r.dir, r.script);
        const std::vector<drawn> got = quads_of(f.font);
        ASSERT_EQ(got.size(), want.glyphs.size()) << r.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(shows(got[i], f.atlas, want.glyphs[i])) << r.what << " glyph " << i;
            const font_glyph *g = font_get_glyph_by_index(f.atlas, want.glyphs[i], nullptr);
            EXPECT_EQ(got[i].x, 10 + (want.x[i] + 32) / 64 + static_cast<int32_t>(g->x)) << r.what << " " << i;
            EXPECT_EQ(got[i].y, 50 - (want.y[i] + 32) / 64 + static_cast<int32_t>(g->y)) << r.what << " " << i;
        }
        layout_batch_free(&b);
    }
    // Joined Arabic letters are not the isolated forms the character map gives, and
    // lam followed by alef is one glyph.
    loaded f(sans, 32);
    const hb_result salam = harfbuzz(sans, font_scale(f.atlas), "\u0633\u0644\u0627\u0645", HB_DIRECTION_RTL,
                                     HB_SCRIPT_ARABIC);
    const std::vector<unsigned int> isolated = cmap_glyphs(sans, U"\u0645\u0627\u0644\u0633"); // visual order
    EXPECT_NE(salam.glyphs, isolated);
    EXPECT_EQ(harfbuzz(sans, font_scale(f.atlas), "\u0644\u0627", HB_DIRECTION_RTL, HB_SCRIPT_ARABIC).glyphs.size(), 1u);
}

TEST(shaping, a_line_is_drawn_in_the_visual_order_fribidi_gives)
{
    struct row {
        const char *text;
        std::u32string logical;
    } rows[] = {
        {"abc \u05e9\u05dc\u05d5\u05dd 123", U"abc \u05e9\u05dc\u05d5\u05dd 123"}, // left-to-right base
        {"\u05e9\u05dc\u05d5\u05dd, abc!", U"\u05e9\u05dc\u05d5\u05dd, abc!"},     // right-to-left base
    };
    for (const row &r : rows) {
        loaded f(sans, 24);
        layout_batch b = layout_batch_make(nullptr);
        ASSERT_EQ(layout_text(&f.font, &b, r.text, 0, 0, &quiet_target), REN_SUCCESS);
        std::vector<FriBidiChar> logical(r.logical.begin(), r.logical.end());
        std::vector<FriBidiChar> visual(logical.size());
        FriBidiParType base = FRIBIDI_PAR_ON;
        ASSERT_NE(fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &base,
                                  visual.data(), nullptr, nullptr, nullptr),
                  0);
        const std::vector<unsigned int> want = cmap_glyphs(sans, std::u32string(visual.begin(), visual.end()));
        const std::vector<drawn> got = quads_of(f.font);
        ASSERT_EQ(got.size(), want.size()) << r.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(shows(got[i], f.atlas, want[i])) << r.text << " position " << i;
            EXPECT_GE(got[i].x, i > 0 ? got[i - 1].x : got[i].x) << r.text << " position " << i;
        }
        layout_batch_free(&b);
    }
}

TEST(shaping, fallback_fonts_draw_what_the_font_lacks_and_fitting_keeps_clusters_whole)
{
    loaded latin(sans, 24);
    loaded han(cjk, 24);
    ASSERT_TRUE(layout_add_fallback(&latin.font, &han.font));
    EXPECT_FALSE(layout_add_fallback(&latin.font, &latin.font));
    EXPECT_FALSE(layout_add_fallback(&latin.font, &han.font));
    layout_batch b = layout_batch_make(nullptr);
    ASSERT_EQ(layout_text(&latin.font, &b, "A\u6f22B", 0, 0, &quiet_target), REN_SUCCESS);
    EXPECT_EQ(latin.font.pending.quads.idx, 12); // A and B
    EXPECT_EQ(han.font.pending.quads.idx, 6);    // the ideograph
    // Without the fallback the same line, remembered as shaped with it, is drawn
    // by the font alone again.
    layout_remove_fallback(&latin.font, &han.font);
    layout_quads_empty(&latin.font.pending);
    layout_quads_empty(&han.font.pending);
    ASSERT_EQ(layout_text(&latin.font, &b, "A\u6f22B", 0, 0, &quiet_target), REN_SUCCESS);
    EXPECT_EQ(latin.font.pending.quads.idx, 18);
    EXPECT_EQ(han.font.pending.quads.idx, 0);
    layout_batch_free(&b);

    // "e" and its accent are one cluster: no width ends a fit between them.
    loaded f(sans, 32);
    int cluster_bytes = 0, cluster_width = 0;
    layout_fit(&f.font, "e\u0301", 1000, &cluster_bytes, &cluster_width);
    EXPECT_EQ(cluster_bytes, 3); // "e" and U+0301, which is two bytes
    std::vector<int> seen(5);
    for (int max_width = 0; max_width < 3 * cluster_width; ++max_width) {
        int bytes = -1, width = -1;
        layout_fit(&f.font, "e\u0301x", max_width, &bytes, &width);
        ASSERT_TRUE(bytes == 0 || bytes == 3 || bytes == 4) << max_width << ": " << bytes;
        EXPECT_LE(width, max_width);
        ++seen[static_cast<size_t>(bytes)];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[3], 0);
    EXPECT_GT(seen[4], 0);
}

TEST(shaping, a_glyph_of_another_font_does_not_pair_across_glyphs_in_between)
{
    // A font that kerns nothing, with a fallback that kerns U+038E and U+03B1: the '.'
    // between them ends the pair, on the first layout (every glyph looked up) and on
    // the next (the '.' taken by the run of remembered ASCII glyphs) alike.
    const std::string liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
    loaded f(deva, 32, false);
    loaded greek(liberation, 32, false);
    ASSERT_TRUE(layout_add_fallback(&f.font, &greek.font));
    layout_batch b = layout_batch_make(nullptr);
    int first_x = 0;
    for (int pass = 0; pass < 2; ++pass) {
        layout_quads_empty(&f.font.pending);
        layout_quads_empty(&greek.font.pending);
        ASSERT_EQ(layout_text(&f.font, &b, "\u038e.\u03b1", 0, 0, &quiet_target), REN_SUCCESS);
        ASSERT_EQ(greek.font.pending.quads.idx, 12);
        const int alpha_x = quads_of(greek.font)[1].x;
        if (pass == 0)
            first_x = alpha_x;
        EXPECT_EQ(alpha_x, first_x) << "pass " << pass;
    }
    layout_batch_free(&b);
}

namespace {

void put_u16(std::string &t, uint16_t v)
{
    t += static_cast<char>(v >> 8);
    t += static_cast<char>(v & 0xff);
}

// DejaVu Sans with its GSUB replaced by one whose ccmp feature runs `doublings`
// multiple substitutions of A by A A, one after another: 2^doublings As for each.
std::string doubling_font(int doublings)
{
    std::string font = support::read_file(sans);
    const uint32_t glyph_a = [&] {
        stbtt_fontinfo info;
        stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(font.data()), 0);
        return static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A'));
    }();
    std::string gsub;
    const auto feature_list = uint16_t{30};
    const auto lookup_list = static_cast<uint16_t>(feature_list + 12 + 2 * doublings);
    // Header: version 1.0, then the offsets of the three lists.
    put_u16(gsub, 1), put_u16(gsub, 0), put_u16(gsub, 10), put_u16(gsub, feature_list), put_u16(gsub, lookup_list);
    // ScriptList at 10: one script, DFLT, whose default LangSys asks for feature 0.
    put_u16(gsub, 1), gsub += "DFLT", put_u16(gsub, 8);
    put_u16(gsub, 4), put_u16(gsub, 0);                   // Script: default LangSys at 4
    put_u16(gsub, 0), put_u16(gsub, 0xffff), put_u16(gsub, 1), put_u16(gsub, 0); // LangSys
    // FeatureList: ccmp, its lookups 0 .. doublings - 1.
    put_u16(gsub, 1), gsub += "ccmp", put_u16(gsub, 8);
    put_u16(gsub, 0), put_u16(gsub, static_cast<uint16_t>(doublings));
    for (int i = 0; i < doublings; ++i)
        put_u16(gsub, static_cast<uint16_t>(i));
    // LookupList: that many lookups of type 2, each of one subtable that replaces A
    // (its coverage) by the sequence A A.
    const auto lookups = static_cast<uint16_t>(doublings);
    put_u16(gsub, lookups);
    const auto first_lookup = static_cast<uint16_t>(2 + 2 * lookups);
    constexpr uint16_t lookup_size = 8 + 8 + 6 + 6; // lookup, subtable, coverage, sequence
    for (int i = 0; i < doublings; ++i)
        put_u16(gsub, static_cast<uint16_t>(first_lookup + i * lookup_size));
    const auto a = static_cast<uint16_t>(glyph_a);
    for (int i = 0; i < doublings; ++i) {
        put_u16(gsub, 2), put_u16(gsub, 0), put_u16(gsub, 1), put_u16(gsub, 8); // lookup
        put_u16(gsub, 1), put_u16(gsub, 8), put_u16(gsub, 1), put_u16(gsub, 14); // subtable
        put_u16(gsub, 1), put_u16(gsub, 1), put_u16(gsub, a);                    // coverage
        put_u16(gsub, 2), put_u16(gsub, a), put_u16(gsub, a);                    // sequence
    }
    while (font.size() % 4 != 0)
        font += '\0';
    const size_t at = font.size();
    font += gsub;
    // The directory's GSUB record now names the new table.
    const uint16_t tables = static_cast<uint16_t>(support::be32(font, 4) >> 16);
    for (uint16_t i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * size_t{i};
        if (font.compare(record, 4, "GSUB") == 0) {
            support::put_be32(font, record + 8, static_cast<uint32_t>(at));
            support::put_be32(font, record + 12, static_cast<uint32_t>(gsub.size()));
        }
    }
    return font;
}

} // namespace

// A font whose substitutions multiply a glyph: twice is shaped as the font says, 16
// and 256 times are refused for that text, within bounded memory either way.
TEST(shaping, substitutions_that_multiply_glyphs_without_end_are_refused)
{
    support::run_dir dir;
    for (int doublings : {1, 4, 8}) {
        dir.write("doubling.ttf", doubling_font(doublings));
        font_atlas *atlas = font_init();
        ASSERT_EQ(font_load(atlas, dir.file("doubling.ttf").c_str(), 16, support::max_texture_side), font_loaded);
        layout_font f = layout_font_make(atlas, nullptr, layout_rules::font);
        f.shaping = true;
        const std::string text(100000, 'A');
        bool refused = false;
        int w = 0, h = 0;
        try {
            layout_measure(&f, text.c_str(), &w, &h);
        } catch (const shaping_refused &) {
            refused = true;
        }
        EXPECT_EQ(refused, doublings > 3) << doublings;
        if (!refused) { // two As for each, as wide as 200,000 of the plain font's
            loaded plain(sans, 16);
            int plain_w = 0;
            layout_measure(&plain.font, std::string(200000, 'A').c_str(), &plain_w, &h);
            EXPECT_NEAR(w, plain_w, plain_w * 1e-4) << doublings;
        }
        layout_font_free(&f);
        font_free(atlas);
    }
}
