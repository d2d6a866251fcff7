// utf8: libunistring's decoder, with ASCII taken on its own.
#include "utf8.h"

#include <algorithm>
#include <cstring>
#include <unistr.h>

size_t utf8_decode(const char *s, size_t len, uint32_t *cp)
{
    // Where char is signed, a byte such as 0xC3 would be negative without the cast and pass for
    // ASCII.
    const auto lead = static_cast<unsigned char>(*s);
    if (lead < 0x80) { // most text: no call
        *cp = lead;
        return 1;
    }
    ucs4_t code = 0;
    const int n = u8_mbtouc(&code, reinterpret_cast<const uint8_t *>(s), len);
    *cp = code;
    // At least 1 keeps utf8_decode_line's loop moving; at most len keeps its len - off from
    // wrapping.
    return std::clamp<size_t>(static_cast<size_t>(std::max(n, 1)), 1, len);
}

void utf8_decode_line(const char *line, size_t len, std::vector<line_code> *out)
{
    out->clear();
    for (size_t off = 0; off < len;) {
        uint32_t cp = 0;
        const size_t n = utf8_decode(line + off, len - off, &cp);
        out->push_back({cp, static_cast<uint32_t>(off)});
        off += n;
    }
}

size_t utf8_line_length(const char *s)
{
    // Stops at a NUL too, so s must be terminated.
    return strcspn(s, "\n");
}

size_t utf8_line_length_within(const char *s, size_t limit)
{
    size_t n = 0;
    // The limit is tested first, so s[limit] is never read.
    while (n < limit && s[n] != '\n' && s[n] != '\0')
        ++n;
    return n;
}
