// byte_range: a read-only byte range of a font file with big-endian loads that
// never read outside it. Shared by the font checks.
#pragma once

#include <cstdint>

// A read past the end gives 0; has says beforehand whether a read fits.
struct bytes {
    const unsigned char *data;
    uint64_t len;

    [[nodiscard]] bool has(uint64_t at, uint64_t n) const { return at <= len && n <= len - at; }
    [[nodiscard]] uint32_t u8(uint64_t at) const { return has(at, 1) ? data[at] : 0; }
    [[nodiscard]] uint32_t u16(uint64_t at) const
    {
        return has(at, 2) ? uint32_t{data[at]} << 8 | data[at + 1] : 0;
    }
    [[nodiscard]] uint32_t u32(uint64_t at) const
    {
        return has(at, 4) ? uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
                                uint32_t{data[at + 2]} << 8 | data[at + 3]
                          : 0;
    }
};
