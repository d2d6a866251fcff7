// The vertex stacks: growth by 8, pop order, clear, the 16-byte layout GL reads.
#include <cstring>
#include <gtest/gtest.h>

#include "stack.h"

namespace {

// The four numbers land in pos.x, pos.y, uv.u and uv.v, in that order.
v_text vertex(int a, int b, int c, int d)
{
    return v_text{{{a}, {b}}, {{c}, {d}}};
}

bool is_zero(const v_text &v)
{
    return v.pos.x == 0 && v.pos.y == 0 && v.uv.u == 0 && v.uv.v == 0;
}

} // namespace

TEST(stack, grows_by_8_elements_at_a_time)
{
    vtstack s = vtstack_init();
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.size, 0);
    // Each row gives a running total of pushes, not a count of new ones, because pushed carries
    // over from row to row. The totals sit on both sides of the growth steps: the 8th element
    // still fits in 8, the 9th forces 16 and the 17th forces 24.
    const std::pair<int, int> pushes_capacity[] = {{1, 8}, {8, 8}, {9, 16}, {17, 24}};
    int pushed = 0;
    for (auto [pushes, capacity] : pushes_capacity) {
        for (; pushed < pushes; ++pushed) {
            v_text v = vertex(pushed, 0, 0, 0);
            ASSERT_EQ(vtstack_push(&s, &v), 0);
        }
        EXPECT_EQ(s.idx, pushes);
        EXPECT_EQ(s.size, capacity);
    }
    vtstack_free(&s);
}

TEST(stack, pops_in_reverse_then_gives_zero_elements)
{
    vtstack s = vtstack_init();
    EXPECT_TRUE(is_zero(vtstack_pop(&s))); // fresh: nothing allocated by the pop
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.size, 0);
    v_text a = vertex(1, 2, 3, 4), b = vertex(5, 6, 7, 8);
    vtstack_push(&s, &a);
    vtstack_push(&s, &b);
    EXPECT_EQ(vtstack_pop(&s).pos.x, 5);
    EXPECT_EQ(vtstack_pop(&s).uv.v, 4);
    // A pop past the bottom must leave idx at 0; if it went to -1, the next push would write in
    // front of the block.
    EXPECT_TRUE(is_zero(vtstack_pop(&s)));
    EXPECT_EQ(s.idx, 0);
    vtstack_free(&s);
}

TEST(stack, clear_keeps_storage_and_the_next_push_writes_at_0)
{
    vtstack s = vtstack_init();
    v_text a = vertex(1, 1, 1, 1), b = vertex(2, 2, 2, 2);
    // Ten pushes go past the first 8 elements, so the capacity that clear has to keep is 16.
    for (int i = 0; i < 10; ++i)
        vtstack_push(&s, &a);
    v_text *items = s.items;
    EXPECT_EQ(vtstack_clear(&s), 0);
    EXPECT_EQ(s.items, items);
    EXPECT_EQ(s.size, 16);
    EXPECT_EQ(s.idx, 0);
    vtstack_push(&s, &b);
    EXPECT_EQ(s.items[0].pos.x, 2);
    EXPECT_EQ(s.items[1].pos.x, 1); // old elements are overwritten, not erased
    vtstack_free(&s);
}

TEST(stack, six_vertices_lie_as_96_bytes_of_int32_followed_by_zeros)
{
    vtstack s = vtstack_init();
    for (int i = 0; i < 6; ++i) {
        // Every field gets a different value, so swapped fields would show, and the third is
        // negative to check the sign: vertex 2 is 20, 21, -22, 23.
        v_text v = vertex(10 * i, 10 * i + 1, -(10 * i + 2), 10 * i + 3);
        vtstack_push(&s, &v);
    }
    int32_t words[32];
    memcpy(words, s.items, sizeof words); // capacity 8: 128 bytes
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(words[4 * i + 0], 10 * i);
        EXPECT_EQ(words[4 * i + 1], 10 * i + 1);
        EXPECT_EQ(words[4 * i + 2], -(10 * i + 2));
        EXPECT_EQ(words[4 * i + 3], 10 * i + 3);
    }
    // Words 24 to 31 are elements 6 and 7, which were allocated but not pushed.
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(words[i], 0);
    vtstack_free(&s);
}

TEST(stack, grow_adds_zeroed_elements_after_the_old_ones)
{
    vcstack s = vcstack_init();
    // Eight pushes fill the first block exactly, so growing by 4 must give 12.
    for (int i = 0; i < 8; ++i) {
        v_col c{{{i}, {i}}, {{i}, {i}}};
        vcstack_push(&s, &c);
    }
    ASSERT_EQ(vcstack_grow(&s, 4), 0);
    EXPECT_EQ(s.size, 12);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.items[i].col.y, i);
    for (int i = 8; i < 12; ++i)
        EXPECT_TRUE(s.items[i].pos.x == 0 && s.items[i].col.y == 0);
    vcstack_free(&s);
}

TEST(stack, null_stacks_and_elements_are_refused)
{
    v_text a = vertex(1, 1, 1, 1);
    vtstack s = vtstack_init();
    EXPECT_EQ(vtstack_push(nullptr, &a), -1);
    EXPECT_EQ(vtstack_push(&s, nullptr), -1);
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(vtstack_grow(nullptr, 8), -1);
    EXPECT_EQ(vtstack_clear(nullptr), -1);
    // Freeing null counts as success, unlike push, grow and clear, which report -1.
    EXPECT_EQ(vtstack_free(nullptr), 0);
    // A pop has no error code to return, so null gives the same zero element as an empty stack.
    EXPECT_TRUE(is_zero(vtstack_pop(nullptr)));
    EXPECT_EQ(vcstack_clear(nullptr), -1);
    EXPECT_EQ(vcstack_free(nullptr), 0);
}

TEST(stack, a_failed_enlargement_keeps_what_the_stack_held)
{
    vtstack s = vtstack_init();
    v_text a = vertex(7, 7, 7, 7);
    for (int i = 0; i < 8; ++i)
        vtstack_push(&s, &a);
    // The stack holds 8, so asking for 0x7fffffff - 7 more makes 2147483648, one above the limit.
    // The saved pointer shows that the block was neither moved nor replaced.
    v_text *items = s.items;
    // Past the capacity limit of 2^31 - 1 elements: refused, nothing changes.
    EXPECT_EQ(vtstack_grow(&s, 0x7fffffff - 7), -1);
    EXPECT_EQ(s.items, items);
    EXPECT_EQ(s.size, 8);
    EXPECT_EQ(s.idx, 8);
    EXPECT_EQ(s.items[7].pos.x, 7);
    vtstack_free(&s);
}
