// breaks: ICU's character, word and line iterators over one UText on the caller's
// UTF-8. Owns the iterators and the UText; the caller owns the text. Every search
// is ICU's own, from the offset asked about: nothing walks the text from its start.
#include "breaks.h"

#include <cstdint>
#include <new>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace {

constexpr int kind_count = 3;

int index_of(break_kind kind)
{
    return static_cast<int>(kind);
}

constexpr UBreakIteratorType icu_types[kind_count] = {UBRK_CHARACTER, UBRK_WORD, UBRK_LINE};

} // namespace

struct text_breaker {
    UBreakIterator *iterators[kind_count] = {}; // by break_kind
    // Over the text of the last call; each iterator keeps a shallow clone of its own,
    // so this one is reopened in place for the next text without disturbing theirs.
    UText text = UTEXT_INITIALIZER;
    bool text_open = false; // text is open over text_start and text_len
    const char *text_start = nullptr;
    size_t text_len = 0;
    bool iterator_on_text[kind_count] = {}; // iterator k was set to text since it was last opened
};

namespace {

// Opens b's UText over the len bytes at start, and forgets which iterators were set
// to the text before. False when ICU refuses the text; no text then counts as open.
bool open_text(text_breaker *b, const char *start, size_t len)
{
    for (bool &on_text : b->iterator_on_text)
        on_text = false;
    b->text_open = false;
    if (len > INT32_MAX)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // Reopening the same UText reuses the buffer it allocated the first time.
    utext_openUTF8(&b->text, start, static_cast<int64_t>(len), &status);
    if (U_FAILURE(status))
        return false;
    b->text_open = true;
    b->text_start = start;
    b->text_len = len;
    return true;
}

// kind's iterator set to the len bytes at start, or null when ICU cannot take them.
// The same text as the last call's is neither reopened nor set again, so the
// iterator keeps the boundaries it has found in it.
UBreakIterator *iterator_over(text_breaker *b, break_kind kind, const char *start, size_t len)
{
    const bool same_text = b->text_open && b->text_start == start && b->text_len == len;
    if (!same_text && !open_text(b, start, len))
        return nullptr;
    const int k = index_of(kind);
    if (!b->iterator_on_text[k]) {
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setUText(b->iterators[k], &b->text, &status);
        if (U_FAILURE(status))
            return nullptr;
        b->iterator_on_text[k] = true;
    }
    return b->iterators[k];
}

// The start of the code point offset (at most len, the text's length) falls in, as
// ICU decodes the text: an offset inside a sequence moves back to its lead byte.
int32_t code_point_start(text_breaker *b, size_t offset)
{
    utext_setNativeIndex(&b->text, static_cast<int64_t>(offset));
    return static_cast<int32_t>(utext_getNativeIndex(&b->text));
}

bool is_hard_break(UBreakIterator *it)
{
    const int32_t status = ubrk_getRuleStatus(it);
    return status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
}

} // namespace

text_breaker *breaker_make()
{
    auto *b = new (std::nothrow) text_breaker;
    if (!b)
        return nullptr;
    for (int k = 0; k < kind_count; ++k) {
        UErrorCode status = U_ZERO_ERROR;
        b->iterators[k] = ubrk_open(icu_types[k], "root", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            breaker_free(b);
            return nullptr;
        }
    }
    // Setting an empty UTF-8 text now makes the UText and the iterators' clones of it
    // allocate their UTF-8 buffers here, once, rather than on a later call.
    for (int k = 0; k < kind_count; ++k) {
        if (!iterator_over(b, static_cast<break_kind>(k), nullptr, 0)) {
            breaker_free(b);
            return nullptr;
        }
    }
    return b;
}

void breaker_free(text_breaker *b)
{
    if (!b)
        return;
    for (UBreakIterator *it : b->iterators)
        ubrk_close(it);
    utext_close(&b->text);
    delete b;
}

void breaker_forget_text(text_breaker *b)
{
    b->text_open = false;
}

size_t breaker_next(text_breaker *b, break_kind kind, const char *text, size_t len, size_t offset)
{
    UBreakIterator *it = iterator_over(b, kind, text, len);
    if (!it || offset >= len)
        return len;
    const int32_t after = ubrk_following(it, static_cast<int32_t>(offset));
    return after == UBRK_DONE ? len : static_cast<size_t>(after);
}

size_t breaker_prev(text_breaker *b, break_kind kind, const char *text, size_t len, size_t offset)
{
    UBreakIterator *it = iterator_over(b, kind, text, len);
    if (!it || offset == 0)
        return 0;
    if (offset > len)
        offset = len;
    // ICU searches before the start of the code point an offset falls in; that start
    // is itself before such an offset, and may be the answer.
    const int32_t start = code_point_start(b, offset);
    if (static_cast<size_t>(start) < offset && ubrk_isBoundary(it, start))
        return static_cast<size_t>(start);
    const int32_t before = ubrk_preceding(it, start);
    return before == UBRK_DONE ? 0 : static_cast<size_t>(before);
}

bool breaker_is_boundary(text_breaker *b, break_kind kind, const char *text, size_t len, size_t offset)
{
    UBreakIterator *it = iterator_over(b, kind, text, len);
    if (!it)
        return offset == 0 || offset == len;
    return offset <= len && ubrk_isBoundary(it, static_cast<int32_t>(offset));
}

size_t breaker_line_at_or_before(text_breaker *b, const char *text, size_t len, size_t offset, bool *mandatory)
{
    if (mandatory)
        *mandatory = false;
    UBreakIterator *it = iterator_over(b, break_kind::line, text, len);
    if (!it)
        return 0;
    if (offset > len)
        offset = len;
    if (offset == 0)
        return 0;
    const int32_t start = code_point_start(b, offset);
    int32_t at = ubrk_isBoundary(it, start) ? start : ubrk_preceding(it, start);
    // ICU ends every text with a boundary; a line may end there only after a hard break.
    if (at == static_cast<int32_t>(len) && !is_hard_break(it))
        at = ubrk_preceding(it, at);
    if (at <= 0) // the text's start, or UBRK_DONE
        return 0;
    if (mandatory)
        *mandatory = is_hard_break(it);
    return static_cast<size_t>(at);
}
