// cache: owns the 512 glyph slots and the ageing bitmap; finds slots through the
// code-point map; never touches pixels, fonts or GL. The font atlas is its only
// caller: search, and on a miss get a slot, rasterise into its cell, insert.
#include "cache.h"

#include <cstring>

#include "hash.h"

static constexpr unsigned int slot_count = 512;
static constexpr int wipe_period = 256;

static hm_ref *hash_table;
static font_glyph cache_array[slot_count];
static uint64_t bitmap[slot_count / 64];
static int cycles;

static bool is_set(unsigned int x)
{
    return (bitmap[x / 64] >> (x % 64)) & 1u;
}

// Every 256th touch wipes the bitmap before marking its own slot, so at most 256
// bits are ever set and at least 256 slots are free.
static void set_bit(unsigned int x)
{
    cycles = (cycles + 1) % wipe_period;
    if (cycles == 0)
        memset(bitmap, 0, sizeof bitmap);
    bitmap[x / 64] |= uint64_t{1} << (x % 64);
}

static hm_entry *map_slot(unsigned int x)
{
    hm_entry e{cache_array[x].codepoint, &cache_array[x]};
    return hm_insert(hash_table, &e);
}

// The map never forgets a code point, so it fills up after 512 distinct ones; only
// the slots know which glyphs still exist (at most 257 of them), so start it anew
// from those.
static void rebuild_map()
{
    hm_destroy(hash_table);
    hash_table = hm_create(slot_count);
    for (unsigned int x = 0; x < slot_count; ++x)
        if (cache_array[x].codepoint != 0)
            map_slot(x);
}

void cache_init()
{
    hash_table = hm_create(slot_count);
}

void cache_destroy()
{
    hm_destroy(hash_table);
    hash_table = nullptr;
}

void cache_reset()
{
    memset(cache_array, 0, sizeof cache_array);
    memset(bitmap, 0, sizeof bitmap);
    cycles = 0;
}

const font_glyph *cache_search(unsigned int code)
{
    hm_entry *e = hm_search(hash_table, code);
    if (e == nullptr)
        return nullptr;
    auto *g = static_cast<font_glyph *>(e->data);
    // A reused slot leaves its earlier code point's entry behind; that entry now
    // points at another glyph, so it counts as a miss.
    if (g->codepoint != code)
        return nullptr;
    set_bit(static_cast<unsigned int>(g - cache_array));
    return g;
}

int cache_touches_to_wipe()
{
    return wipe_period - cycles;
}

void cache_touch_marked(std::span<uint8_t, slot_count> marks, int count)
{
    if (count == 0)
        return;
    for (unsigned int word = 0; word < slot_count / 64; ++word) {
        uint64_t bits = 0;
        for (unsigned int byte = 0; byte < 64; byte += 8) {
            uint64_t m = 0;
            memcpy(&m, marks.data() + word * 64 + byte, sizeof m);
            // Eight marks of 0 or 1, one per byte, gathered into the top byte with
            // mark j at bit 56 + j: every other product lands on its own bit
            // outside the top byte, so nothing carries into it.
            bits |= ((m * 0x0102040810204080u) >> 56) << byte;
        }
        bitmap[word] |= bits;
    }
    memset(marks.data(), 0, marks.size());
    cycles = (cycles + count) % wipe_period;
}

unsigned int cache_get()
{
    for (unsigned int x = 0; x < slot_count; ++x)
        if (!is_set(x))
            return x;
    return slot_count;
}

const font_glyph *cache_insert(const font_glyph *g, unsigned int x)
{
    if (x >= slot_count || is_set(x))
        return nullptr;
    set_bit(x);
    cache_array[x] = *g;
    if (map_slot(x) == nullptr) {
        rebuild_map();
        if (map_slot(x) == nullptr)
            return nullptr;
    }
    return &cache_array[x];
}

unsigned int cache_slot_of(const font_glyph *g)
{
    return static_cast<unsigned int>(g - cache_array);
}

int cache_cycles()
{
    return cycles;
}

bool cache_slot_touched(unsigned int x)
{
    return x < slot_count && is_set(x);
}
