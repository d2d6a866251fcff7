// cache: slot choice, touches, the wipe every 256 touches, stale entries after slot
// reuse and the map's rebuild. Records are synthetic: the cache never reads pixels.
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <vector>

#include "cache.h"

namespace {

glyph_cache *cache; // the case's own, made by the fixture

font_glyph record(unsigned int code)
{
    return font_glyph{code, code * 3, 0, 1, 2, 3, 4, 5, 0};
}

// What the atlas does on a miss: take the lowest free slot and insert there.
unsigned int add(unsigned int code)
{
    unsigned int slot = cache_get(cache);
    font_glyph g = record(code);
    const font_glyph *in = cache_insert(cache, &g, slot);
    EXPECT_NE(in, nullptr) << code;
    return slot;
}

int bits_set()
{
    int n = 0;
    for (unsigned int x = 0; x < 512; ++x)
        n += cache_slot_touched(cache, x);
    return n;
}

struct cache_fixture : testing::Test {
    void SetUp() override
    {
        cache = cache_create();
        for (unsigned int c = 32; c <= 126; ++c)
            ASSERT_EQ(add(c), c - 32);
    }
    void TearDown() override { cache_destroy(cache); }
};

} // namespace

TEST_F(cache_fixture, after_the_ascii_range_the_next_slot_is_95)
{
    EXPECT_EQ(cache_get(cache), 95u);
    EXPECT_EQ(cache_cycles(cache), 95);
    EXPECT_EQ(bits_set(), 95);
}

TEST_F(cache_fixture, a_hit_touches_its_slot_and_a_miss_touches_nothing)
{
    const font_glyph *g = cache_search(cache, 65);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->codepoint, 65u);
    EXPECT_EQ(g->u, 65u * 3);
    EXPECT_EQ(cache_cycles(cache), 96);
    EXPECT_EQ(bits_set(), 95); // slot 33 was already marked
    EXPECT_EQ(cache_search(cache, 0x4e2d), nullptr);
    EXPECT_EQ(cache_cycles(cache), 96);
}

TEST_F(cache_fixture, insert_refuses_a_used_slot_and_changes_nothing)
{
    font_glyph g = record(0x263a);
    EXPECT_EQ(cache_insert(cache, &g, 10), nullptr);
    EXPECT_EQ(cache_cycles(cache), 95);
    EXPECT_EQ(bits_set(), 95);
    EXPECT_EQ(cache_search(cache, 42)->codepoint, 42u); // slot 10 still holds its glyph
    EXPECT_EQ(cache_search(cache, 0x263a), nullptr);
}

TEST_F(cache_fixture, insert_returns_the_slot_that_search_then_finds)
{
    font_glyph g = record(0x263a);
    const font_glyph *in = cache_insert(cache, &g, cache_get(cache));
    EXPECT_EQ(cache_search(cache, 0x263a), in);
}

TEST_F(cache_fixture, misses_fill_slots_95_to_255_then_wipe_and_start_again_from_0)
{
    unsigned int code = 0x400;
    for (unsigned int slot = 95; slot <= 254; ++slot)
        ASSERT_EQ(add(code++), slot);
    // The 161st new code point makes the 256th touch: the bitmap is wiped first.
    ASSERT_EQ(add(code++), 255u);
    EXPECT_EQ(cache_cycles(cache), 0);
    EXPECT_EQ(bits_set(), 1);
    EXPECT_TRUE(cache_slot_touched(cache, 255));
    for (unsigned int slot = 0; slot <= 254; ++slot)
        ASSERT_EQ(add(code++), slot);
    // Bits 0..255 are set: the 417th new code point takes 256, the 512th touch.
    EXPECT_EQ(cache_get(cache), 256u);
    EXPECT_EQ(add(code++), 256u);
    EXPECT_EQ(bits_set(), 1);
}

// Touches handed over as marks set the bits and count the touches that many
// single touches would, wherever the marks fall in a word, and clear the marks.
TEST_F(cache_fixture, marked_touches_set_the_bits_and_count_of_single_touches)
{
    EXPECT_EQ(cache_touches_to_wipe(cache), 256 - 95);
    std::vector<bool> want(512);
    for (unsigned int x = 0; x < 95; ++x)
        want[x] = true;
    int cycles = 95;
    const struct {
        std::vector<unsigned int> slots;
        int touches; // of them, some slots touched more than once
    } cases[] = {
        {{511}, 1},
        {{95, 96, 97, 98, 99, 100, 101, 102}, 8}, // all eight of one group of marks
        {{0, 63, 64, 127, 128, 448}, 9},          // word edges, and slot 0 already set
        {{}, 0},
    };
    std::array<uint8_t, 512> marks{};
    for (const auto &k : cases) {
        for (unsigned int x : k.slots) {
            marks[x] = 1;
            want[x] = true;
        }
        cache_touch_marked(cache, marks, k.touches);
        cycles += k.touches;
        EXPECT_EQ(cache_cycles(cache), cycles);
        EXPECT_EQ(cache_touches_to_wipe(cache), 256 - cycles);
        for (unsigned int x = 0; x < 512; ++x)
            ASSERT_EQ(cache_slot_touched(cache, x), want[x]) << x;
        EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 0);
    }
    // Every third slot from 103 on, in as many touches as come before the wipe.
    for (unsigned int x = 103; x < 512; x += 3) {
        marks[x] = 1;
        want[x] = true;
    }
    ASSERT_EQ(cache_touches_to_wipe(cache), 256 - cycles);
    cache_touch_marked(cache, marks, 256 - cycles - 1);
    EXPECT_EQ(cache_cycles(cache), 255);
    for (unsigned int x = 0; x < 512; ++x)
        ASSERT_EQ(cache_slot_touched(cache, x), want[x]) << x;
    // The next touch is the wiping one: a hit on slot 7.
    EXPECT_EQ(cache_touches_to_wipe(cache), 1);
    ASSERT_NE(cache_search(cache, 39), nullptr);
    EXPECT_EQ(bits_set(), 1);
}

TEST_F(cache_fixture, a_reused_slot_no_longer_answers_for_its_old_code_point)
{
    unsigned int code = 0x400;
    for (int i = 0; i < 161; ++i)
        add(code++);
    // The wipe freed slots 0..254; slot 0 held the space and now takes a new glyph.
    ASSERT_EQ(add(0x2603), 0u);
    int cycles = cache_cycles(cache);
    EXPECT_EQ(cache_search(cache, 32), nullptr);
    EXPECT_EQ(cache_cycles(cache), cycles); // a stale entry is a miss and touches nothing
    // The space comes back in a slot of its own.
    unsigned int slot = add(32);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(cache_search(cache, 32)->codepoint, 32u);
    EXPECT_EQ(cache_search(cache, 0x2603)->codepoint, 0x2603u);
}

TEST_F(cache_fixture, thousands_of_distinct_code_points_never_answer_for_another)
{
    // The map never forgets a code point; past 512 distinct ones it is rebuilt.
    for (unsigned int code = 0x1000; code < 0x1000 + 2000; ++code) {
        if (const font_glyph *hit = cache_search(cache, code)) {
            ADD_FAILURE() << "new code point " << code << " found as " << hit->codepoint;
            continue;
        }
        unsigned int slot = cache_get(cache);
        ASSERT_LE(slot, 256u);
        font_glyph g = record(code);
        ASSERT_NE(cache_insert(cache, &g, slot), nullptr) << code;
        if (code % 97 == 0)
            for (unsigned int back = 32; back < code; back += 7)
                if (const font_glyph *f = cache_search(cache, back)) {
                    ASSERT_EQ(f->codepoint, back);
                }
    }
    for (unsigned int code = 32; code < 0x1000 + 2000; ++code)
        if (const font_glyph *f = cache_search(cache, code)) {
            ASSERT_EQ(f->codepoint, code);
        }
}
