// The glyph cache driven by an operation sequence, checked against a plain model
// of its ageing: a search never returns another code point's glyph, a hit names
// the slot the model holds the code point in, no touched slot is handed out, and
// no slot above 256 is ever used.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache.h"

namespace {

struct model {
    unsigned int code[512];
    bool touched[512];
    int cycles;
    void touch(unsigned int x)
    {
        cycles = (cycles + 1) % 256;
        if (cycles == 0)
            memset(touched, 0, sizeof touched);
        touched[x] = true;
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
    for (size_t i = 0; i + 2 < size; i += 3) {
        // Two bytes pick a code point from a range wide enough to force wipes,
        // slot reuse and map rebuilds; the third says how many to ask for in a row.
        unsigned int code = 1 + ((unsigned int)data[i] << 8 | data[i + 1]) % 3000;
        unsigned int run = 1 + data[i + 2] % 8;
        for (unsigned int r = 0; r < run; ++r, code = code % 3000 + 1) {
            const font_glyph *hit = cache_search(cache, code);
            if (hit != nullptr) {
                check(hit->codepoint == code);
                unsigned int slot = hit->u; // the records here keep their slot in u
                check(m.code[slot] == code);
                m.touch(slot);
                continue;
            }
            unsigned int slot = cache_get(cache);
            check(slot <= 256);
            check(!m.touched[slot]);
            font_glyph g{code, slot, 0, 1, 1, 1, 0, 0, 0};
            const font_glyph *in = cache_insert(cache, &g, slot);
            check(in != nullptr && in->codepoint == code && in->u == slot);
            m.touch(slot);
            m.code[slot] = code;
        }
        check(cache_cycles(cache) == m.cycles);
    }
    return 0;
}
