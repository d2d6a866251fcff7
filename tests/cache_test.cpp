// cache: slot choice by last touch, touches single and marked, the wipe every 256
// touches, working sets that fit and ones that do not, stale entries after slot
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
    return font_glyph{code, code * 3, 0, 1, 2, 3, 4, 5, 0, 0};
}

// What the atlas does on a miss: take the slot the cache names and insert there.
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

TEST_F(cache_fixture, misses_fill_the_never_used_slots_then_take_the_ones_touched_longest_ago)
{
    unsigned int code = 0x400;
    for (unsigned int slot = 95; slot <= 254; ++slot)
        ASSERT_EQ(add(code++), slot);
    // The 161st new code point makes the 256th touch: the bitmap is wiped first.
    ASSERT_EQ(add(code++), 255u);
    EXPECT_EQ(cache_cycles(cache), 0);
    EXPECT_EQ(bits_set(), 1);
    EXPECT_TRUE(cache_slot_touched(cache, 255));
    for (unsigned int slot = 256; slot <= 510; ++slot)
        ASSERT_EQ(add(code++), slot);
    // The 417th fills the last slot with the 512th touch, another wipe.
    ASSERT_EQ(add(code++), 511u);
    EXPECT_EQ(cache_cycles(cache), 0);
    EXPECT_EQ(bits_set(), 1);
    // Every slot holds a glyph now. A hit on the space (slot 0, touched longest
    // ago) makes it the newest, so the ASCII glyphs give way in their load order
    // without it, then the first new glyph (slot 95), then the space.
    ASSERT_NE(cache_search(cache, ' '), nullptr);
    for (unsigned int slot = 1; slot <= 95; ++slot)
        ASSERT_EQ(add(code++), slot);
    EXPECT_EQ(cache_search(cache, '!'), nullptr); // slot 1 went to another glyph
    ASSERT_NE(cache_search(cache, 0x400 + 1), nullptr); // slot 96, now the newest
    for (unsigned int slot = 97; slot <= 511; ++slot)
        ASSERT_EQ(add(code++), slot);
    for (unsigned int slot = 0; slot <= 95; ++slot)
        ASSERT_EQ(add(code++), slot);
    EXPECT_EQ(add(code++), 96u);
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
    for (int i = 0; i < 417; ++i)
        add(code++);
    // Every slot is full; slot 0 held the space, touched longest ago, and now takes
    // a new glyph.
    ASSERT_EQ(add(0x2603), 0u);
    int cycles = cache_cycles(cache);
    EXPECT_EQ(cache_search(cache, 32), nullptr);
    EXPECT_EQ(cache_cycles(cache), cycles); // a stale entry is a miss and touches nothing
    // The space comes back in a slot of its own, the next oldest.
    unsigned int slot = add(32);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(cache_search(cache, 32)->codepoint, 32u);
    EXPECT_EQ(cache_search(cache, 0x2603)->codepoint, 0x2603u);
}

TEST_F(cache_fixture, thousands_of_distinct_code_points_never_answer_for_another)
{
    // The map never forgets a code point; as stale ones pile up it is rebuilt from
    // the slots, and every glyph a slot holds is still found through it.
    std::array<unsigned int, 512> holder{};
    for (unsigned int c = 32; c <= 126; ++c)
        holder[c - 32] = c;
    for (unsigned int code = 0x1000; code < 0x1000 + 2000; ++code) {
        if (const font_glyph *hit = cache_search(cache, code)) {
            ADD_FAILURE() << "new code point " << code << " found as " << hit->codepoint;
            continue;
        }
        unsigned int slot = cache_get(cache);
        ASSERT_LT(slot, 512u);
        ASSERT_FALSE(cache_slot_touched(cache, slot)) << code;
        font_glyph g = record(code);
        ASSERT_NE(cache_insert(cache, &g, slot), nullptr) << code;
        holder[slot] = code;
        if (code % 97 == 0)
            for (unsigned int back = 32; back < code; back += 7)
                if (const font_glyph *f = cache_search(cache, back)) {
                    ASSERT_EQ(f->codepoint, back);
                }
    }
    for (unsigned int x = 0; x < 512; ++x) {
        const font_glyph *f = cache_search(cache, holder[x]);
        ASSERT_NE(f, nullptr) << x;
        ASSERT_EQ(cache_slot_of(cache, f), x);
    }
    for (unsigned int code = 32; code < 0x1000 + 2000; ++code)
        if (const font_glyph *f = cache_search(cache, code)) {
            ASSERT_EQ(f->codepoint, code);
        }
}

// The marks of one batch say nothing of the order the caller met the glyphs in;
// the batch ranks its slots after every touch before it, before every touch after
// it, and among themselves by slot.
TEST_F(cache_fixture, marked_touches_rank_after_earlier_touches_and_among_themselves_by_slot)
{
    for (int i = 0; i < 417; ++i)
        add(0x400 + i);
    // Every slot is full and the order of last touch is slot order. The caller
    // meets slots 40, 7 and 20, in that order, then slot 3 is looked up alone.
    std::array<uint8_t, 512> marks{};
    for (unsigned int x : {40u, 7u, 20u})
        marks[x] = 1;
    cache_touch_marked(cache, marks, 3);
    ASSERT_NE(cache_search(cache, 32 + 3), nullptr);
    std::vector<unsigned int> want;
    for (unsigned int x = 0; x < 512; ++x)
        if (x != 3 && x != 7 && x != 20 && x != 40)
            want.push_back(x);
    for (unsigned int x : {7u, 20u, 40u, 3u})
        want.push_back(x);
    std::vector<unsigned int> got;
    for (unsigned int i = 0; i < 512; ++i)
        got.push_back(add(0x2000 + i));
    EXPECT_EQ(got, want);
}

// A screen of 400 distinct glyphs, drawn over and over in any order, fits the 512
// slots: once drawn, it never misses, over many wipes of the bitmap.
TEST_F(cache_fixture, a_working_set_that_fits_never_misses_after_its_first_pass)
{
    // A long history first, so the set lands in slots that have held other glyphs.
    for (unsigned int i = 0; i < 1000; ++i) {
        add(0x5000 + i);
        ASSERT_NE(cache_search(cache, 'a' + i % 26), nullptr);
    }
    const unsigned int steps[] = {1, 399, 7, 13, 1, 7}; // forward, backward, strided
    int misses = 0;
    for (unsigned int pass = 0; pass < std::size(steps); ++pass)
        for (unsigned int i = 0, at = 0; i < 400; ++i, at = (at + steps[pass]) % 400) {
            const unsigned int code = 0x3000 + at;
            if (cache_search(cache, code) != nullptr)
                continue;
            ASSERT_EQ(pass, 0u) << "code " << code << " missed again";
            add(code);
            ++misses;
        }
    EXPECT_EQ(misses, 400);
}

// 600 distinct glyphs in a cycle never fit: each one has gone when it comes round
// again, and the slots are taken in turn, each the one used longest ago.
TEST_F(cache_fixture, a_working_set_larger_than_the_slots_evicts_the_least_recently_used)
{
    unsigned int n = 0;
    for (unsigned int pass = 0; pass < 3; ++pass)
        for (unsigned int i = 0; i < 600; ++i, ++n) {
            ASSERT_EQ(cache_search(cache, 0x3000 + i), nullptr) << pass << " " << i;
            ASSERT_EQ(add(0x3000 + i), (95 + n) % 512) << pass << " " << i;
        }
}
