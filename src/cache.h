// cache: the 512 glyph slots behind one atlas, found by code point, aged by a use
// bitmap that is wiped every 256 touches and ranked by when each slot was last
// touched. A slot untouched since the last wipe is free; a new glyph takes the free
// slot touched longest ago, a slot that never held a glyph counting as older than
// any other. Each touch is also stamped with a clock that the caches of one font's
// pages share, so slots of different caches can be compared by age. Each atlas
// page owns one cache; nothing here is process-wide.
#pragma once

#include <cstdint>
#include <span>

#include "font.h"

struct glyph_cache;

// A cache with every slot empty, the bitmap clear and the counter at 0, and its
// code-point map; never null. Its touches are stamped by clock (the caller's, which
// must outlive the cache; null: a clock of its own), advanced by each touch.
// Exhausted memory throws std::bad_alloc.
[[nodiscard]] glyph_cache *cache_create(uint64_t *clock = nullptr);

// Releases the cache and its map; null is ignored.
void cache_destroy(glyph_cache *cache);

// The record cached for code, after touching its slot; null when code has no slot
// (never cached, or its slot has since been given to another code point).
[[nodiscard]] const font_glyph *cache_search(glyph_cache *cache, unsigned int code);

// The touch, counted from now, that the next wipe comes with: 1 to 256.
[[nodiscard]] int cache_touches_to_wipe(const glyph_cache *cache);

// count touches made together of the slots whose mark is 1 (others 0), when no
// wipe comes with any of them: count is below cache_touches_to_wipe() and at least
// the number of marks. A loop that marks bytes and touches once at the end waits
// on no earlier touch. The marked slots rank as touched after every earlier touch
// and before every later one; among themselves they keep the order they had when
// they were the most recently touched slots already, and else rank in slot order,
// lowest first, whatever order the caller met them in. Clears the marks.
void cache_touch_marked(glyph_cache *cache, std::span<uint8_t, 512> marks, int count);

// One touch of slot x (below 512), as a search that finds its glyph makes.
void cache_touch_slot(glyph_cache *cache, unsigned int x);

// The slot a new glyph should take: of the slots not touched since the last wipe,
// the one touched longest ago; slots that never held a glyph come first, lowest
// first. Constant time. 512 only if every slot were touched since the last wipe,
// which the wipe every 256 touches rules out.
[[nodiscard]] unsigned int cache_get(const glyph_cache *cache);

// Copies *g into slot x (below 512) and maps g->codepoint to it, touching the slot.
// Returns the slot's record; null when slot x is in use. A map grown full of stale
// code points is rebuilt from the slots that hold glyphs, so insertion does not
// fail for want of buckets.
const font_glyph *cache_insert(glyph_cache *cache, const font_glyph *g, unsigned int x);

// The slot that holds g, a record returned by cache_search or cache_insert.
[[nodiscard]] unsigned int cache_slot_of(const glyph_cache *cache, const font_glyph *g);

// How many slots hold a glyph.
[[nodiscard]] int cache_glyph_count(const glyph_cache *cache);

// The clock's value at slot x's last touch (x below 512); 0 when it never held a
// glyph. Slots touched together get distinct stamps in their order of rank.
[[nodiscard]] uint64_t cache_slot_stamp(const glyph_cache *cache, unsigned int x);
// The stamp of the slot touched last; 0 before any touch.
[[nodiscard]] uint64_t cache_newest_stamp(const glyph_cache *cache);
// The clock's value at the wipe before the last one, the start of the cache's last
// whole wipe cycle; 0 before its second wipe.
[[nodiscard]] uint64_t cache_whole_cycle_start(const glyph_cache *cache);

// For tests and tools: the touch counter (touches modulo 256) and a slot's use bit.
[[nodiscard]] int cache_cycles(const glyph_cache *cache);
[[nodiscard]] bool cache_slot_touched(const glyph_cache *cache, unsigned int x);
