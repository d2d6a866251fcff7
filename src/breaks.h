// breaks: where UTF-8 text may be divided, as ICU's break iterators find it with
// the root locale's rules: between grapheme clusters and between words (UAX #29),
// and where a line may end (UAX #14). The text is a pointer and a byte length, needs
// no terminator and is never read past its length; every offset is a byte offset.
// Malformed UTF-8 reads as U+FFFD, one for each maximal ill-formed subpart (a lone
// continuation byte, a lead byte with fewer continuation bytes than it announces, a
// byte that cannot begin a sequence). No offset returned lies past the length or
// inside a code point, malformed ones included. Knows nothing of fonts or widths.
#pragma once

#include <cstddef>

enum class break_kind { grapheme, word, line };

// ICU's iterators of each kind, opened once and kept, and the text they were last
// set to. Not for two threads at once.
struct text_breaker;

// A breaker; null when memory is exhausted or ICU cannot open its iterators.
// Released with breaker_free (null: ignored).
[[nodiscard]] text_breaker *breaker_make();
void breaker_free(text_breaker *b);

// The calls below take the len bytes at text (text may be null when len is 0) and
// treat an offset past len as len. A boundary depends on what follows it, so a text
// cut short may have boundaries near its end that the whole would not: a caller
// that passes part of a longer text passes some of what comes after the offsets it
// asks about. The breaker takes a call with the text (address and length) of the
// call before as the same text and reuses what its iterators know of it; a caller
// that rewrites bytes in place calls breaker_forget_text before asking again.
//
// When ICU cannot take the text (a null text of nonzero length, len of 2^31 bytes
// or more, which ICU's 32-bit offsets cannot reach, or a failure inside ICU), each
// call answers as if the text were one segment with no boundary inside it:
// breaker_next gives len, breaker_prev 0, breaker_is_boundary true at 0 and len
// only, and breaker_line_at_or_before 0.

// The first boundary after offset (len when there is none before the end), and the
// last before it (0 when there is none). Both ends of the text are boundaries of
// every kind here; for lines, the ends aside, they are the line-break opportunities.
[[nodiscard]] size_t breaker_next(text_breaker *b, break_kind kind, const char *text, size_t len,
                                  size_t offset);
[[nodiscard]] size_t breaker_prev(text_breaker *b, break_kind kind, const char *text, size_t len,
                                  size_t offset);

// Whether offset is a boundary of kind: 0 and len always are, an offset inside a
// code point or past len never.
[[nodiscard]] bool breaker_is_boundary(text_breaker *b, break_kind kind, const char *text, size_t len,
                                       size_t offset);

// The last line-break opportunity at or before offset other than the text's start
// (a line ends there, the next starts there), 0 when there is none. The text's end
// counts only when the text ends in a mandatory break (a line feed, carriage return,
// next line, line or paragraph separator, vertical tab or form feed): a text cut
// short ends where a line may not. *mandatory (when not null) says whether the
// break is a mandatory one; false when the answer is 0.
[[nodiscard]] size_t breaker_line_at_or_before(text_breaker *b, const char *text, size_t len, size_t offset,
                                               bool *mandatory);

// Makes the next call set its text anew even if it is at the same address and of
// the same length as the last one.
void breaker_forget_text(text_breaker *b);
