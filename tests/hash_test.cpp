// hash: bucket counts, the identity hash below 128, triangular probing, replacement
// in place and a full map. Home positions are read off where codes land.
#include <gtest/gtest.h>
#include <vector>

#include "hash.h"

namespace {

struct map {
    hm_ref *hm;
    explicit map(unsigned int size) : hm(hm_create(size)) {}
    ~map() { hm_destroy(hm); }
    long insert(unsigned int code, void *data = nullptr)
    {
        hm_entry e{code, data};
        hm_entry *b = hm_insert(hm, &e);
        return b == nullptr ? -1 : b - hm->bucket;
    }
    long search(unsigned int code)
    {
        hm_entry *b = hm_search(hm, code);
        return b == nullptr ? -1 : b - hm->bucket;
    }
};

} // namespace

TEST(hash, create_rounds_up_to_a_power_of_two_up_to_4096)
{
    const std::pair<unsigned int, unsigned int> sizes[] = {
        {1, 1}, {3, 4}, {500, 512}, {512, 512}, {3000, 4096}, {4096, 4096},
    };
    for (auto [asked, got] : sizes) {
        map m(asked);
        ASSERT_NE(m.hm, nullptr) << asked;
        EXPECT_EQ(m.hm->size, got) << asked;
        EXPECT_EQ(m.hm->items, 0u);
        for (unsigned int i = 0; i < got; ++i)
            ASSERT_TRUE(m.hm->bucket[i].code == 0 && m.hm->bucket[i].data == nullptr);
    }
    EXPECT_EQ(hm_create(0), nullptr);
    EXPECT_EQ(hm_create(4097), nullptr);
    hm_destroy(nullptr);
}

TEST(hash, codes_land_at_their_home_in_an_empty_map)
{
    // Below 128 a code is its own hash; above, the top 32 bits of code * 2654435761.
    const std::pair<unsigned int, long> homes[] = {
        {1, 1}, {127, 127}, {128, 79}, {233, 144},
    };
    for (auto [code, home] : homes) {
        map m(512);
        EXPECT_EQ(m.insert(code), home) << code;
        EXPECT_EQ(m.search(code), home) << code;
    }
}

TEST(hash, probes_the_triangular_sequence_past_the_ascii_range)
{
    map m(512);
    for (unsigned int c = 32; c <= 126; ++c)
        ASSERT_EQ(m.insert(c), c);
    // 128's home is 79; 79, 80, 82, 85, 89, 94, 100, 107, 115 and 124 hold ASCII codes.
    EXPECT_EQ(m.insert(128), 134);
    EXPECT_EQ(m.search(128), 134);
    EXPECT_EQ(m.insert(233), 144);
    EXPECT_EQ(m.search(127), -1); // absent: null, and the map is unchanged
    EXPECT_EQ(m.search(127), -1);
}

TEST(hash, inserting_a_present_code_replaces_its_data_in_place)
{
    map m(512);
    int a = 0, b = 0;
    long first = m.insert(300, &a);
    EXPECT_EQ(m.insert(300, &b), first);
    EXPECT_EQ(hm_search(m.hm, 300)->data, &b);
    int used = 0;
    for (unsigned int i = 0; i < m.hm->size; ++i)
        used += m.hm->bucket[i].code != 0;
    EXPECT_EQ(used, 1);
}

TEST(hash, a_full_map_answers_null_without_hanging)
{
    map m(64);
    for (unsigned int c = 1; c <= 64; ++c)
        ASSERT_NE(m.insert(c * 1000), -1);
    EXPECT_EQ(m.insert(99), -1);
    EXPECT_EQ(m.search(99), -1);
    EXPECT_NE(m.search(64000), -1); // the stored codes are still found
    int d = 0;
    EXPECT_NE(m.insert(5000, &d), -1); // and can still have their data replaced
}

TEST(hash, code_0_is_refused)
{
    map m(16);
    EXPECT_EQ(m.insert(0), -1);
    EXPECT_EQ(m.search(0), -1);
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_EQ(m.hm->bucket[i].data, nullptr);
}
