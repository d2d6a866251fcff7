// hash: the code-point map behind the glyph cache. Owns its one block of buckets;
// the data pointers stay the caller's. Codes below 128 hash to themselves, so the
// printable ASCII range lands collision-free in any map of 128 buckets or more.
#include "hash.h"

#include <cstring>

#include "util.h"

static constexpr unsigned int max_buckets = 4096;

static uint32_t hash(uint32_t code)
{
    if (code < 128)
        return code;
    return static_cast<uint32_t>((static_cast<uint64_t>(code) * 2654435761u) >> 32);
}

// The bucket that holds code, or the empty one where it would go. Triangular steps
// over a power-of-two table visit every bucket once in the first size probes, so
// after size probes the map is full and the code absent.
static hm_entry *lookup(hm_ref *hm, uint32_t code)
{
    uint32_t mask = hm->size - 1;
    uint32_t i = hash(code);
    uint32_t j = 1;
    for (uint32_t probe = 0; probe < hm->size; ++probe) {
        hm_entry *b = &hm->bucket[i & mask];
        if (b->code == 0 || b->code == code)
            return b;
        i += j;
        j += 1;
    }
    return nullptr;
}

hm_ref *hm_create(unsigned int size)
{
    if (size == 0 || size > max_buckets)
        return nullptr;
    uint32_t buckets = 1;
    while (buckets < size)
        buckets <<= 1;
    size_t bytes = sizeof(hm_ref) + buckets * sizeof(hm_entry);
    auto *hm = static_cast<hm_ref *>(xmalloc(bytes));
    memset(hm, 0, bytes);
    hm->items = 0;
    hm->size = buckets;
    return hm;
}

void hm_destroy(hm_ref *hm)
{
    efree(hm);
}

hm_entry *hm_search(hm_ref *hm, unsigned int code)
{
    if (code == 0)
        return nullptr;
    hm_entry *b = lookup(hm, code);
    return b != nullptr && b->code == code ? b : nullptr;
}

hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry)
{
    auto code = static_cast<uint32_t>(entry->code);
    if (code == 0)
        return nullptr;
    hm_entry *b = lookup(hm, code);
    if (b == nullptr)
        return nullptr;
    b->code = entry->code;
    b->data = entry->data;
    return b;
}
