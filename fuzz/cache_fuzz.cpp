// The glyph cache driven by an operation sequence, checked against a plain model
// of its ageing: a search never returns another code point's glyph, a hit names
// the slot the model holds the code point in, and a miss is handed the slot the
// model ranks first: of the slots untouched since the last wipe, the one touched
// longest ago, slots that never held a glyph first and lowest first. Runs of hits
// are also handed over as marked touches, which rank their slots in slot order, or
// in the order they had when they were the most recently touched slots already.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache.h"

namespace {

struct model {
    unsigned int code[512];
    unsigned int holder[3001]; // by code point: 1 + the slot holding it, or 0
    bool touched[512];     // since the last wipe
    uint64_t last_use[512]; // the clock at the slot's last touch; 0 for never
    uint64_t clock;
    int cycles;
    void touch(unsigned int x)
    {
        cycles = (cycles + 1) % 256;
        if (cycles == 0)
            memset(touched, 0, sizeof touched);
        touched[x] = true;
        last_use[x] = ++clock;
    }
    // Written out from the rule, by looking at every slot: the least of last use
    // and slot, among the untouched slots.
    unsigned int choice() const
    {
        uint64_t best = UINT64_MAX;
        for (unsigned int x = 0; x < 512; ++x) {
            const uint64_t key = touched[x] ? UINT64_MAX : last_use[x] << 9 | x;
            best = key < best ? key : best;
        }
        return best == UINT64_MAX ? 512 : static_cast<unsigned int>(best & 511);
    }
    // The slot holding c, or 512.
    unsigned int slot_of(unsigned int c) const { return holder[c] == 0 ? 512 : holder[c] - 1; }
    void fill(unsigned int x, unsigned int c)
    {
        if (code[x] != 0)
            holder[code[x]] = 0;
        code[x] = c;
        holder[c] = x + 1;
    }
};

model m;

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One cache for the whole run: every input carries on from the state the
    // previous ones left, as a long-running program would.
    static glyph_cache *cache = cache_create();
    static std::array<uint8_t, 512> marks{};
    for (size_t i = 0; i + 2 < size; i += 3) {
        // Two bytes pick a code point from a range wide enough to force wipes,
        // slot reuse and map rebuilds; the third says how many to ask for in a row
        // and whether the run's leading hits are touched as one marked batch, as
        // the renderer's text loop does.
        unsigned int code = 1 + ((unsigned int)data[i] << 8 | data[i + 1]) % 3000;
        unsigned int run = 1 + data[i + 2] % 8;
        unsigned int r = 0;
        if (data[i + 2] & 0x80) {
            int count = 0;
            unsigned int marked[8];
            for (; r < run && count + 1 < cache_touches_to_wipe(cache); ++r, code = code % 3000 + 1) {
                unsigned int slot = m.slot_of(code);
                if (slot == 512)
                    break;
                marks[slot] = 1;
                marked[count++] = slot;
            }
            cache_touch_marked(cache, marks, count);
            std::sort(marked, marked + count);
            const int distinct = static_cast<int>(std::unique(marked, marked + count) - marked);
            // Already the most recently touched slots: they keep their order. Else
            // they rank in slot order.
            auto key = [](unsigned int x) { return m.last_use[x] << 9 | x; };
            uint64_t keys[512];
            for (unsigned int x = 0; x < 512; ++x)
                keys[x] = key(x);
            std::nth_element(keys, keys + (512 - distinct), keys + 512);
            const uint64_t newest_from = distinct == 0 ? 0 : keys[512 - distinct];
            bool in_place = true;
            for (int k = 0; k < distinct; ++k)
                in_place = in_place && key(marked[k]) >= newest_from;
            if (in_place)
                std::sort(marked, marked + distinct, [&](unsigned int a, unsigned int b) { return key(a) < key(b); });
            for (int k = 0; k < distinct; ++k) {
                const unsigned int x = marked[k];
                check(cache_slot_touched(cache, x));
                m.touched[x] = true;
                m.last_use[x] = ++m.clock;
            }
            m.cycles = (m.cycles + count) % 256;
        }
        for (; r < run; ++r, code = code % 3000 + 1) {
            const font_glyph *hit = cache_search(cache, code);
            if (hit != nullptr) {
                check(hit->codepoint == code);
                unsigned int slot = hit->u; // the records here keep their slot in u
                check(m.code[slot] == code);
                m.touch(slot);
                continue;
            }
            check(m.slot_of(code) == 512);
            unsigned int slot = cache_get(cache);
            check(slot == m.choice());
            check(!m.touched[slot]);
            font_glyph g{code, slot, 0, 1, 1, 1, 0, 0, 0, 0};
            const font_glyph *in = cache_insert(cache, &g, slot);
            check(in != nullptr && in->codepoint == code && in->u == slot);
            m.touch(slot);
            m.fill(slot, code);
        }
        check(cache_cycles(cache) == m.cycles);
    }
    return 0;
}
