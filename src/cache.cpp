// cache: owns one atlas's 512 glyph slots, their ageing bitmap and their order of
// last touch, each touch stamped by a clock it may share; finds slots through the
// code-point map; never touches pixels, fonts or GL. The font atlas is its only
// caller: search, and on a miss get a slot, rasterise into its cell, insert.
#include "cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hash.h"
#include "util.h"

static constexpr unsigned int slot_count = 512;
static constexpr int wipe_period = 256;
// Four buckets a slot: right after a rebuild the map is at most a quarter full,
// and it is rebuilt before it is three quarters full, so a probe stays short.
static constexpr unsigned int map_buckets = 4 * slot_count;
static constexpr unsigned int map_limit = 3 * map_buckets / 4;
// The fixed link of the ring of slots: the slot after it is the one touched
// longest ago, the one before it the last touched.
static constexpr unsigned int anchor = slot_count;

struct glyph_cache {
    hm_ref *map;
    unsigned int map_entries; // codes put into the map since it was made, repeats counted
    font_glyph slots[slot_count];
    uint64_t bitmap[slot_count / 64];
    int cycles; // touches modulo the wipe period
    // Every slot in the order of its last touch, as a doubly linked ring through
    // anchor. Touching moves a slot to the newest end in constant time.
    uint16_t older[slot_count + 1];
    uint16_t newer[slot_count + 1];
    uint64_t stamps[slot_count]; // the clock at each slot's last touch; 0: never touched
    uint64_t *clock;             // shared with the other pages of a font, or own_clock
    uint64_t own_clock;
    uint64_t wipes[2];           // the clock at the wipe before the last, and at the last
};

static bool is_set(const glyph_cache *c, unsigned int x)
{
    return (c->bitmap[x / 64] >> (x % 64)) & 1u;
}

static void rank_newest(glyph_cache *c, unsigned int x)
{
    c->newer[c->older[x]] = c->newer[x];
    c->older[c->newer[x]] = c->older[x];
    const uint16_t newest = c->older[anchor];
    c->newer[newest] = static_cast<uint16_t>(x);
    c->older[x] = newest;
    c->newer[x] = anchor;
    c->older[anchor] = static_cast<uint16_t>(x);
}

// Every 256th touch wipes the bitmap before marking its own slot, so at most 256
// bits are ever set. The slots touched since the wipe are then the newest part of
// the ring and the oldest slot is always free: the slot choice never searches.
static void touch(glyph_cache *c, unsigned int x)
{
    const uint64_t now = ++*c->clock;
    c->cycles = (c->cycles + 1) % wipe_period;
    if (c->cycles == 0) {
        memset(c->bitmap, 0, sizeof c->bitmap);
        c->wipes[0] = c->wipes[1];
        c->wipes[1] = now;
    }
    c->bitmap[x / 64] |= uint64_t{1} << (x % 64);
    c->stamps[x] = now;
    rank_newest(c, x);
}

static hm_entry *map_slot(glyph_cache *c, unsigned int x)
{
    hm_entry e{c->slots[x].codepoint, &c->slots[x]};
    ++c->map_entries;
    return hm_insert(c->map, &e);
}

// The map never forgets a code point, so new code points fill it with stale
// entries; only the slots know which glyphs still exist, so start it anew from
// those.
static void rebuild_map(glyph_cache *c)
{
    // The new map first: when memory runs out the cache keeps its old one.
    hm_ref *fresh = hm_create(map_buckets);
    hm_destroy(c->map);
    c->map = fresh;
    c->map_entries = 0;
    for (unsigned int x = 0; x < slot_count; ++x)
        if (c->slots[x].codepoint != 0)
            map_slot(c, x);
}

glyph_cache *cache_create(uint64_t *clock)
{
    auto *c = static_cast<glyph_cache *>(xcalloc(1, sizeof(glyph_cache)));
    c->clock = clock != nullptr ? clock : &c->own_clock;
    try {
        c->map = hm_create(map_buckets);
    } catch (...) {
        efree(c);
        throw;
    }
    // Slot order stands for the order of last touch until slots are touched, so
    // the slots that never held a glyph are handed out lowest first.
    for (unsigned int x = 0; x <= slot_count; ++x) {
        c->older[x] = static_cast<uint16_t>(x == 0 ? anchor : x - 1);
        c->newer[x] = static_cast<uint16_t>(x == anchor ? 0 : x + 1);
    }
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
    touch(c, static_cast<unsigned int>(g - c->slots));
    return g;
}

void cache_touch_slot(glyph_cache *c, unsigned int x)
{
    if (x < slot_count)
        touch(c, x);
}

int cache_glyph_count(const glyph_cache *c)
{
    int n = 0;
    for (const font_glyph &g : c->slots)
        n += g.codepoint != 0;
    return n;
}

int cache_touches_to_wipe(const glyph_cache *c)
{
    return wipe_period - c->cycles;
}

void cache_touch_marked(glyph_cache *c, std::span<uint8_t, slot_count> marks, int count)
{
    if (count == 0)
        return;
    uint64_t marked[slot_count / 64];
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
        marked[word] = bits;
    }
    // The marked slots rank newest. Text drawn again and again marks the same slots
    // each time, which then already are the newest block of the ring: they stay in
    // the order they have. Otherwise they move there in slot order.
    unsigned int count_marked = 0;
    for (uint64_t bits : marked)
        count_marked += static_cast<unsigned int>(std::popcount(bits));
    // Stamped in their order of rank, newest highest, all after every earlier touch.
    const uint64_t base = *c->clock;
    bool in_place = true;
    unsigned int at = c->older[anchor];
    for (unsigned int k = 0; k < count_marked && in_place; ++k, at = c->older[at]) {
        in_place = at != anchor && ((marked[at / 64] >> (at % 64)) & 1u) != 0;
        if (in_place)
            c->stamps[at] = base + count_marked - k;
    }
    if (!in_place) {
        // Every marked slot taken out of the ring, then all of them put back at its
        // newest end in one chain of slot order: the same order as moving each to the
        // newest end in turn, for far fewer dependent reads.
        for (unsigned int word = 0; word < slot_count / 64; ++word)
            for (uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
                const unsigned int x = word * 64 + static_cast<unsigned int>(std::countr_zero(bits));
                c->newer[c->older[x]] = c->newer[x];
                c->older[c->newer[x]] = c->older[x];
            }
        unsigned int last = c->older[anchor];
        uint64_t stamp = base;
        for (unsigned int word = 0; word < slot_count / 64; ++word)
            for (uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
                const unsigned int x = word * 64 + static_cast<unsigned int>(std::countr_zero(bits));
                c->newer[last] = static_cast<uint16_t>(x);
                c->older[x] = static_cast<uint16_t>(last);
                c->stamps[x] = ++stamp;
                last = x;
            }
        c->newer[last] = anchor;
        c->older[anchor] = static_cast<uint16_t>(last);
    }
    memset(marks.data(), 0, marks.size());
    c->cycles = (c->cycles + count) % wipe_period;
    // A count below the touches to the wipe is at least the marks: the clock moves
    // past every stamp given.
    *c->clock = base + static_cast<uint64_t>(std::max<int>(count, static_cast<int>(count_marked)));
}

unsigned int cache_get(const glyph_cache *c)
{
    const unsigned int oldest = c->newer[anchor];
    return is_set(c, oldest) ? slot_count : oldest;
}

const font_glyph *cache_insert(glyph_cache *c, const font_glyph *g, unsigned int x)
{
    if (x >= slot_count || is_set(c, x))
        return nullptr;
    touch(c, x);
    if (c->map_entries >= map_limit)
        rebuild_map(c);
    c->slots[x] = *g;
    // Below the limit the map always has empty buckets: only code point 0, which
    // marks an empty bucket, is refused.
    if (map_slot(c, x) == nullptr)
        return nullptr;
    return &c->slots[x];
}

unsigned int cache_slot_of(const glyph_cache *c, const font_glyph *g)
{
    return static_cast<unsigned int>(g - c->slots);
}

uint64_t cache_slot_stamp(const glyph_cache *c, unsigned int x)
{
    return x < slot_count ? c->stamps[x] : 0;
}

uint64_t cache_newest_stamp(const glyph_cache *c)
{
    const unsigned int newest = c->older[anchor];
    return newest == anchor ? 0 : c->stamps[newest];
}

uint64_t cache_whole_cycle_start(const glyph_cache *c)
{
    return c->wipes[0];
}

int cache_cycles(const glyph_cache *c)
{
    return c->cycles;
}

bool cache_slot_touched(const glyph_cache *c, unsigned int x)
{
    return x < slot_count && is_set(c, x);
}
