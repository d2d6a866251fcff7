// Renderers over an engine of the program's own, with no display: the texture
// operations and draw lists a string produces, as data; the engine's copy of every
// texture against the atlas image after random draws; refusals; two renderers side
// by side.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core_inspect.h"
#include "core_support.h"
#include "font.h"
#include "ren_core.h"

namespace {

// Checks the renderer against an in-memory engine whose callbacks copy what they are handed, so
// that a test can compare it with the atlas or the arguments it passed. Calls go from a test into
// the ren_ functions, back through the engine's function pointers and into the recorder, found
// again through the user pointer. The fixture creates one renderer over one recorder before each
// test, and frees it before checking that no texture is left. Tests that need a failure set a
// refusal flag and clear it again between calls.
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// An engine that keeps every texture's texels and every draw, and refuses what it
// is told to.
struct recorder {
    // One byte a texel, in rows of exactly w bytes with no padding.
    struct texture {
        int w, h, format;
        std::vector<unsigned char> texels;
    };
    struct draw {
        uintptr_t texture;
        std::vector<ren_vertex> vertices;
        bool clipped;
        ren_rect clip;
    };
    std::map<uintptr_t, texture> textures;
    // Counts up and is not reset, so a handle is never 0 and a destroyed one is not given out
    // again; a late use of it misses the map instead of reaching a newer texture.
    uintptr_t next = 1;
    std::vector<draw> draws;
    int updates = 0;
    bool refuse_create = false;
    bool refuse_update = false;
    int destroyed = 0;

    // The engine carries a raw pointer to this recorder, so the recorder must stay in place and
    // outlive whatever calls the engine. The lambdas capture nothing, which is what lets them
    // become plain function pointers.
    ren_engine engine()
    {
        ren_engine e{};
        e.user = this;
        e.create_texture = [](void *user, int w, int h, int format, uintptr_t *t) {
            auto *r = static_cast<recorder *>(user);
            if (r->refuse_create)
                return -1;
            *t = r->next++;
            // The 0xab fill stands in for undefined contents: a texel the renderer assumes to be
            // zero but never uploads shows up as a difference from the atlas.
            r->textures[*t] = {w, h, format, std::vector<unsigned char>(static_cast<size_t>(w) * h, 0xab)};
            return 0;
        };
        e.update_texture = [](void *user, uintptr_t t, int x, int y, int w, int h, const unsigned char *px,
                              int stride) {
            auto *r = static_cast<recorder *>(user);
            if (r->refuse_update)
                return -1;
            texture &tex = r->textures.at(t);
            // The rectangle must be non-empty and wholly inside the texture; touching the right or
            // bottom edge is allowed.
            EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= tex.w && y + h <= tex.h);
            // Source rows are stride bytes apart and destination rows tex.w apart, so rows are
            // copied singly. With tex.w 512, x 5 and y 2, row 1 lands at 3 * 512 + 5 = 1541.
            for (int row = 0; row < h; ++row)
                memcpy(&tex.texels[static_cast<size_t>(y + row) * tex.w + x], px + static_cast<size_t>(row) * stride,
                       static_cast<size_t>(w));
            ++r->updates;
            return 0;
        };
        e.destroy_texture = [](void *user, uintptr_t t) {
            auto *r = static_cast<recorder *>(user);
            // erase gives 1 only for a live handle, so destroying a texture twice fails here.
            EXPECT_EQ(r->textures.erase(t), 1u);
            ++r->destroyed;
        };
        e.draw = [](void *user, uintptr_t t, const ren_vertex *v, int count, const ren_rect *clip) {
            auto *r = static_cast<recorder *>(user);
            EXPECT_EQ(count % 3, 0);
            EXPECT_EQ(r->textures.count(t), 1u);
            // The vertices and the clip are copied because the test reads them after the call has
            // returned. A null clip is kept as clipped false with a zeroed rectangle, which tells
            // it from a real empty one.
            r->draws.push_back({t, std::vector<ren_vertex>(v, v + count), clip != nullptr,
                                clip != nullptr ? *clip : ren_rect{}});
            return 0;
        };
        return e;
    }
};

struct engines : testing::Test {
    recorder rec;
    ren_renderer *r = nullptr;
    void SetUp() override
    {
        const ren_engine e = rec.engine();
        r = ren_renderer_create(&e);
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override
    {
        ren_renderer_free(r);
        EXPECT_TRUE(rec.textures.empty()) << "every texture is destroyed with its renderer";
    }
    // The engine's copy of font's texture equals its atlas image.
    void expect_texture_is_atlas(ren_font *font)
    {
        const font_atlas *a = ren_font_atlas(font);
        const recorder::texture &t = rec.textures.at(ren_font_texture(font));
        // The sizes are asserted first because memcmp reads as many bytes from the atlas as the
        // texture holds. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(t.w, static_cast<int>(a->width));
        ASSERT_EQ(t.h, static_cast<int>(a->height));
        EXPECT_EQ(memcmp(t.texels.data(), a->atlas, t.texels.size()), 0);
    }
};

TEST(engine_records, an_incomplete_engine_is_refused)
{
    recorder rec;
    ren_engine e = rec.engine();
    // The other callbacks stay filled in, so the refusal can only come from the missing draw.
    e.draw = nullptr;
    EXPECT_EQ(ren_renderer_create(&e), nullptr);
    EXPECT_EQ(ren_renderer_create(nullptr), nullptr);
    EXPECT_EQ(ren_renderer_error(nullptr), REN_INVAL);
}

TEST_F(engines, a_string_is_one_draw_list_of_its_glyphs_quads_over_the_fonts_texture)
{
    ren_font *f = ren_renderer_font_open(r, sans.c_str(), 24);
    ASSERT_NE(f, nullptr) << ren_renderer_strerror(r);
    ASSERT_EQ(rec.textures.size(), 1u);
    const recorder::texture &t = rec.textures.begin()->second;
    EXPECT_EQ(t.format, REN_FORMAT_COVERAGE8);
    expect_texture_is_atlas(f);

    ASSERT_EQ(ren_renderer_set_text_color(r, 10, 20, 30, 200), 0);
    const ren_rect clip = {5, 6, 300, 40};
    ASSERT_EQ(ren_font_draw(f, "Hello, world", 10, 20, &clip), 0) << ren_renderer_strerror(r);
    ASSERT_EQ(rec.draws.size(), 1u);
    const recorder::draw &d = rec.draws[0];
    EXPECT_EQ(d.texture, ren_font_texture(f));
    // Two triangles make a quad, hence 6 vertices for each of the 12 characters, 72 in all.
    EXPECT_EQ(d.vertices.size(), 6u * 12) << "one quad a glyph, the space's too";
    EXPECT_TRUE(d.clipped);
    EXPECT_EQ(memcmp(&d.clip, &clip, sizeof clip), 0);
    const font_atlas *a = ren_font_atlas(f);
    for (const ren_vertex &v : d.vertices) {
        EXPECT_EQ(v.r, 10);
        EXPECT_EQ(v.g, 20);
        EXPECT_EQ(v.b, 30);
        EXPECT_EQ(v.a, 200);
        EXPECT_TRUE(v.u >= 0 && v.u <= 1 && v.v >= 0 && v.v <= 1);
        // Texel corners are whole texels of the atlas.
        EXPECT_FLOAT_EQ(v.u * a->width, std::round(v.u * a->width));
        EXPECT_FLOAT_EQ(v.v * a->height, std::round(v.v * a->height));
        EXPECT_TRUE(v.x >= 10 && v.y >= 20 && v.y < 20 + 40);
    }
    expect_texture_is_atlas(f);

    // Emptied so that the count of 1 below is the second call's alone.
    rec.draws.clear();
    ASSERT_EQ(ren_font_draw(f, "Hello", 0, 0, nullptr), 0);
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_FALSE(rec.draws[0].clipped);
}

TEST_F(engines, the_engines_textures_follow_their_atlases_through_random_draws_and_evictions)
{
    ren_font *a = ren_renderer_font_open(r, sans.c_str(), 18);
    ren_font *b = ren_renderer_font_open(r, serif.c_str(), 30);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // With b as a's fallback, drawing through a can change b's atlas too, which is why both are
    // compared after each round.
    ASSERT_EQ(ren_font_add_fallback(a, b), 0);
    // The fixed seed repeats the same strings on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    // Far more distinct code points than 512 cells, so cells are taken over and
    // updated again; Greek and Cyrillic the sans maps, CJK neither does.
    std::uniform_int_distribution<unsigned> cp(0x20, 0x52f);
    // 60 rounds of 40 make 2400 picks from the 1296 code points 0x20 to 0x52f, so many come back
    // after others have been drawn in between.
    for (int round = 0; round < 60; ++round) {
        std::vector<unsigned> codes;
        for (int i = 0; i < 40; ++i)
            codes.push_back(cp(rng));
        const std::string text = support::utf8(codes);
        ASSERT_EQ(ren_font_draw(a, text.c_str(), 0, round, nullptr), 0) << ren_renderer_strerror(r);
        expect_texture_is_atlas(a);
        expect_texture_is_atlas(b);
    }
    EXPECT_GT(rec.updates, 512);
    const ren_stats s = ren_renderer_stats(r);
    // The recorder counts each accepted update, the renderer's statistic leaves out the first
    // upload of each of the two fonts; hence the 2.
    EXPECT_EQ(s.atlas_uploads + 2, static_cast<unsigned long>(rec.updates)) << "the two whole images at open";
}

TEST_F(engines, a_refused_texture_fails_the_open_or_draw_clearly_and_the_next_one_works)
{
    rec.refuse_create = true;
    EXPECT_EQ(ren_renderer_font_open(r, sans.c_str(), 20), nullptr);
    EXPECT_EQ(ren_renderer_error(r), REN_TEXTURE);
    EXPECT_STREQ(ren_renderer_strerror(r), "Failed to create texture");
    EXPECT_TRUE(rec.textures.empty());
    rec.refuse_create = false;
    ren_font *f = ren_renderer_font_open(r, sans.c_str(), 20);
    ASSERT_NE(f, nullptr);

    // A glyph new to the atlas whose update is refused: the draw fails, what was laid
    // out is drawn with the next call, and that one works once updates do.
    rec.refuse_update = true;
    EXPECT_EQ(ren_font_draw(f, "\xe2\x82\xac", 0, 0, nullptr), -1);
    EXPECT_EQ(ren_renderer_error(r), REN_TEXTURE);
    rec.refuse_update = false;
    ASSERT_EQ(ren_font_draw(f, "x", 0, 0, nullptr), 0);
    // The same bytes as the refused draw: the glyph must get its update now, not be taken as
    // already uploaded.
    ASSERT_EQ(ren_font_draw(f, "\xe2\x82\xac", 0, 0, nullptr), 0);
    // The error outlives two successful draws, so a caller has to judge a call by its return value
    // and not by this code.
    EXPECT_EQ(ren_renderer_error(r), REN_TEXTURE) << "a success does not reset the error";
}

TEST_F(engines, two_renderers_keep_their_own_fonts_state_and_errors)
{
    recorder other_rec;
    const ren_engine e = other_rec.engine();
    ren_renderer *other = ren_renderer_create(&e);
    ASSERT_NE(other, nullptr);
    ren_font *mine = ren_renderer_font_open(r, sans.c_str(), 20);
    ren_font *theirs = ren_renderer_font_open(other, serif.c_str(), 32);
    ASSERT_TRUE(mine != nullptr && theirs != nullptr);
    EXPECT_EQ(ren_font_renderer(mine), r);
    EXPECT_EQ(ren_font_renderer(theirs), other);
    EXPECT_EQ(ren_font_add_fallback(mine, theirs), -1) << "a fallback draws through its own renderer's engine";
    // The refusal is recorded on the renderer of the font that was to get the fallback; the other
    // renderer's error stays untouched.
    EXPECT_EQ(ren_renderer_error(r), REN_INVAL);
    EXPECT_EQ(ren_renderer_error(other), REN_SUCCESS);

    ASSERT_EQ(ren_renderer_set_text_color(other, 255, 0, 0, 255), 0);
    ASSERT_EQ(ren_font_draw(mine, "ab", 0, 0, nullptr), 0);
    ASSERT_EQ(ren_font_draw(theirs, "cd", 0, 0, nullptr), 0);
    ASSERT_EQ(rec.draws.size(), 1u);
    ASSERT_EQ(other_rec.draws.size(), 1u);
    // Green is the channel that tells the two apart: white has 255 there and the red set on the
    // other renderer has 0, while their red channels are both 255.
    EXPECT_EQ(rec.draws[0].vertices[0].g, 255) << "white in its own renderer";
    EXPECT_EQ(other_rec.draws[0].vertices[0].g, 0);

    // Freed by hand, as the fixture only frees r, and before other_rec goes out of scope, since
    // destroying the textures calls back into it.
    ren_renderer_free(other);
    EXPECT_TRUE(other_rec.textures.empty());
    EXPECT_EQ(ren_font_renderer(theirs), nullptr) << "its fonts are closed with it";
    EXPECT_EQ(ren_font_draw(theirs, "cd", 0, 0, nullptr), -1);
    ASSERT_EQ(ren_font_draw(mine, "ab", 0, 0, nullptr), 0);
    expect_texture_is_atlas(mine);
}

TEST_F(engines, fonts_close_through_their_engine_and_a_closed_handle_is_refused)
{
    ren_font *f = ren_renderer_font_open(r, sans.c_str(), 20);
    ASSERT_NE(f, nullptr);
    ren_font_close(f);
    // Checked before TearDown, so the texture went with the close and not with the renderer.
    EXPECT_EQ(rec.destroyed, 1);
    EXPECT_TRUE(rec.textures.empty());
    int w = 0, h = 0;
    EXPECT_EQ(ren_font_measure(f, "x", &w, &h), -1);
    EXPECT_EQ(ren_renderer_font_open(r, "/nonexistent.ttf", 20), nullptr);
    EXPECT_EQ(ren_renderer_error(r), REN_ERRNO);
    // errno still holds the failed open's reason here; a call put in between could overwrite it.
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
