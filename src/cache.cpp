// cache: owns one atlas's 512 glyph slots and their ageing bitmap; finds slots
// through the code-point map; never touches pixels, fonts or GL. The font atlas is
// its only caller: search, and on a miss get a slot, rasterise into its cell, insert.
#include "cache.h"

#include <cstring>

#include "hash.h"
#include "util.h"

static constexpr unsigned int slot_count = 512;
static constexpr int wipe_period = 256;

struct glyph_cache {
    hm_ref *map;
    font_glyph slots[slot_count];
    uint64_t bitmap[slot_count / 64];
    int cycles; // touches modulo the wipe period
};

static bool is_set(const glyph_cache *c, unsigned int x)
{
    return (c->bitmap[x / 64] >> (x % 64)) & 1u;
}

// Every 256th touch wipes the bitmap before marking its own slot, so at most 256
// bits are ever set and at least 256 slots are free.
static void set_bit(glyph_cache *c, unsigned int x)
{
    c->cycles = (c->cycles + 1) % wipe_period;
    if (c->cycles == 0)
        memset(c->bitmap, 0, sizeof c->bitmap);
    c->bitmap[x / 64] |= uint64_t{1} << (x % 64);
}

static hm_entry *map_slot(glyph_cache *c, unsigned int x)
{
    hm_entry e{c->slots[x].codepoint, &c->slots[x]};
    return hm_insert(c->map, &e);
}

// The map never forgets a code point, so it fills up after 512 distinct ones; only
// the slots know which glyphs still exist (at most 257 of them), so start it anew
// from those.
static void rebuild_map(glyph_cache *c)
{
    hm_destroy(c->map);
    c->map = hm_create(slot_count);
    for (unsigned int x = 0; x < slot_count; ++x)
        if (c->slots[x].codepoint != 0)
            map_slot(c, x);
}

glyph_cache *cache_create()
{
    auto *c = static_cast<glyph_cache *>(ecalloc(1, sizeof(glyph_cache)));
    c->map = hm_create(slot_count);
    return c;
}

void cache_destroy(glyph_cache *c)
{
    if (c == nullptr)
        return;
    hm_destroy(c->map);
    efree(c);
}

const font_glyph *cache_search(glyph_cache *c, unsigned int code)
{
    hm_entry *e = hm_search(c->map, code);
    if (e == nullptr)
        return nullptr;
    auto *g = static_cast<font_glyph *>(e->data);
    // A reused slot leaves its earlier code point's entry behind; that entry now
    // points at another glyph, so it counts as a miss.
    if (g->codepoint != code)
        return nullptr;
    set_bit(c, static_cast<unsigned int>(g - c->slots));
    return g;
}

int cache_touches_to_wipe(const glyph_cache *c)
{
    return wipe_period - c->cycles;
}

void cache_touch_marked(glyph_cache *c, std::span<uint8_t, slot_count> marks, int count)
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
        c->bitmap[word] |= bits;
    }
    memset(marks.data(), 0, marks.size());
    c->cycles = (c->cycles + count) % wipe_period;
}

unsigned int cache_get(const glyph_cache *c)
{
    for (unsigned int x = 0; x < slot_count; ++x)
        if (!is_set(c, x))
            return x;
    return slot_count;
}

const font_glyph *cache_insert(glyph_cache *c, const font_glyph *g, unsigned int x)
{
    if (x >= slot_count || is_set(c, x))
        return nullptr;
    set_bit(c, x);
    c->slots[x] = *g;
    if (map_slot(c, x) == nullptr) {
        rebuild_map(c);
        if (map_slot(c, x) == nullptr)
            return nullptr;
    }
    return &c->slots[x];
}

unsigned int cache_slot_of(const glyph_cache *c, const font_glyph *g)
{
    return static_cast<unsigned int>(g - c->slots);
}

int cache_cycles(const glyph_cache *c)
{
    return c->cycles;
}

bool cache_slot_touched(const glyph_cache *c, unsigned int x)
{
    return x < slot_count && is_set(c, x);
}
