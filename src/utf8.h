// utf8: the one decoder of UTF-8 text. Malformed sequences are U+FFFD, each
// consuming at least one byte, and decoding goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The code point at s, of the len bytes there (len above 0), in *cp; the bytes it
// takes, at least 1 and at most len.
[[nodiscard]] size_t utf8_decode(const char *s, size_t len, uint32_t *cp);

struct line_code {
    uint32_t cp;
    uint32_t offset; // of its first byte in the line
};

// The code points of line's len bytes, appended to out after clearing it.
void utf8_decode_line(const char *line, size_t len, std::vector<line_code> *out);

// The length of the line starting at s: the bytes before its line feed or its NUL.
[[nodiscard]] size_t utf8_line_length(const char *s);
// The same, looking at no more than limit bytes: limit when the line goes on.
[[nodiscard]] size_t utf8_line_length_within(const char *s, size_t limit);

// A length standing for "up to the line's end", for callers that find the end as
// they go: a line feed or a NUL ends the line there.
constexpr size_t utf8_to_line_end = SIZE_MAX;
