// hash: an open-addressing map from 32-bit codes (code points) to caller-owned
// pointers. The bucket count is a power of two fixed at creation; collisions are
// resolved by triangular probing; nothing is removed and the table never grows.
#pragma once

#include <cstdint>

struct hm_entry {
    unsigned long code; // 0 marks an empty bucket, so code 0 is never stored
    void *data;         // the caller's; never followed or released by the map
};

// Header and buckets in one allocation. Buckets never move: a bucket pointer stays
// valid until hm_destroy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic" // the trailing array is the record's tail
struct hm_ref {
    uint32_t items; // 0 at creation; kept for the record's layout, never maintained
    uint32_t size;  // bucket count, a power of two from 1 to 4096
    hm_entry bucket[];
};
#pragma GCC diagnostic pop

// A map of size buckets, all empty; a size that is not a power of two is rounded
// up to the next one. Null for 0 or above 4096. Exhausted memory throws std::bad_alloc.
[[nodiscard]] hm_ref *hm_create(unsigned int size);

// Releases the map (not the data pointers); a null map is ignored.
void hm_destroy(hm_ref *hm);

// The bucket holding code, or null when it is absent (or code is 0).
[[nodiscard]] hm_entry *hm_search(hm_ref *hm, unsigned int code);

// Stores entry's code and data: a new code fills an empty bucket, a present one has
// its data replaced in place. Returns the bucket, or null when the map is full
// (or the code is 0).
hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry);
