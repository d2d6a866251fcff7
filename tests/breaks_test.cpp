// breaks without a window: Unicode's own break tests (from the unicode-data package)
// through every call, a table of edge cases (flags, joiners, marks, right-to-left
// words, words ICU finds with its dictionaries, empty, malformed and unterminated
// UTF-8), random bytes, texts ICU refuses, a long paragraph broken line by line, and
// ICU's allocations: none while breaking, and a breaker that cannot be made for want
// of memory is null and leaves behind nothing ICU would not leave itself.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unicode/ubrk.h>
#include <unicode/uclean.h>
#include <unicode/utext.h>
#include <unordered_set>
#include <vector>

#include "breaks.h"
#include "core_support.h"

namespace {

using breaker_ptr = std::unique_ptr<text_breaker, decltype(&breaker_free)>;

breaker_ptr make_breaker()
{
    return {breaker_make(), &breaker_free};
}

const char *name_of(break_kind kind)
{
    switch (kind) {
    case break_kind::grapheme:
        return "grapheme";
    case break_kind::word:
        return "word";
    case break_kind::line:
        return "line";
    }
    return "?";
}

// The byte count of the code point at i, malformed sequences read as Unicode
// recommends (and ICU does): each maximal ill-formed subpart is one U+FFFD.
size_t sequence_length(const std::string &s, size_t i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80)
        return 1;
    size_t trail = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf)
        trail = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
        trail = 2;
    else if (lead >= 0xf0 && lead <= 0xf4)
        trail = 3;
    else
        return 1;
    if (lead == 0xe0)
        low = 0xa0; // no overlong forms
    else if (lead == 0xed)
        high = 0x9f; // no surrogates
    else if (lead == 0xf0)
        low = 0x90;
    else if (lead == 0xf4)
        high = 0x8f; // nothing past U+10FFFF
    size_t n = 1;
    for (; n <= trail && i + n < s.size(); ++n) {
        const auto c = static_cast<unsigned char>(s[i + n]);
        if (n == 1 ? c < low || c > high : c < 0x80 || c > 0xbf)
            break;
    }
    return n;
}

// Whether each offset of s, its end included, starts a code point.
std::vector<bool> code_point_starts(const std::string &s)
{
    std::vector<bool> starts(s.size() + 1, false);
    for (size_t i = 0; i < s.size(); i += sequence_length(s, i))
        starts[i] = true;
    starts[s.size()] = true;
    return starts;
}

// Whether the code point before at is one a line must end after (UAX #14's BK, CR,
// LF and NL classes).
bool ends_in_hard_break(const std::string &s, size_t at)
{
    const auto ends_with = [&](const char *bytes) {
        const std::string tail = bytes;
        return at >= tail.size() && s.compare(at - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with("\n") || ends_with("\r") || ends_with("\v") || ends_with("\f") || ends_with("\u0085") ||
           ends_with("\u2028") || ends_with("\u2029");
}

// What the breaker says wrongly of text, whose boundaries of kind are expected (0
// and the end among them, ascending), through every call at every offset up to
// two past the end; empty when it says nothing wrong. The text is copied to a
// buffer that ends with it, or with the bytes after when there are some, so a read
// past the end is one the sanitizers see or one that changes an answer.
std::string disagreement(text_breaker *b, break_kind kind, const std::string &text,
                         const std::vector<size_t> &expected, const std::string &after = "")
{
    const std::string buffer = text + after;
    const std::vector<char> bytes(buffer.begin(), buffer.end());
    const char *t = bytes.data();
    const size_t len = text.size();
    // A copy may sit where the last one did, with the same length.
    breaker_forget_text(b);
    std::ostringstream out;
    for (size_t offset = 0; offset <= len + 2; ++offset) {
        const size_t at = std::min(offset, len);
        const auto above = std::upper_bound(expected.begin(), expected.end(), offset);
        const size_t next = above == expected.end() ? len : *above;
        const auto below = std::lower_bound(expected.begin(), expected.end(), at);
        const size_t prev = below == expected.begin() ? 0 : *(below - 1);
        const bool boundary = offset <= len && std::binary_search(expected.begin(), expected.end(), offset);
        if (const size_t got = breaker_next(b, kind, t, len, offset); got != next)
            out << " next(" << offset << ")=" << got << " not " << next << ";";
        if (const size_t got = breaker_prev(b, kind, t, len, offset); got != prev)
            out << " prev(" << offset << ")=" << got << " not " << prev << ";";
        if (const bool got = breaker_is_boundary(b, kind, t, len, offset); got != boundary)
            out << " is_boundary(" << offset << ")=" << got << ";";
        if (kind != break_kind::line)
            continue;
        // The last opportunity at or before the offset, the start aside and the end
        // only after a hard break.
        size_t line = 0;
        for (size_t e : expected)
            if (e > 0 && e <= at && (e < len || ends_in_hard_break(text, len)))
                line = e;
        const bool hard = line > 0 && ends_in_hard_break(text, line);
        bool mandatory = !hard;
        if (const size_t got = breaker_line_at_or_before(b, t, len, offset, &mandatory);
            got != line || mandatory != hard)
            out << " line_at_or_before(" << offset << ")=" << got << (mandatory ? " hard" : "") << " not "
                << line << (hard ? " hard" : "") << ";";
    }
    return out.str();
}

// ---- Unicode's break tests

// One line of a test file: code points, each marked as a break or not before it.
struct unicode_case {
    int line_number;
    std::string source;
    std::string text;
    std::vector<size_t> breaks; // the byte offsets marked ÷, ascending
};

// The cases of one of Unicode's test files: "÷ 0061 × 0308 ÷ # comment".
std::vector<unicode_case> read_unicode_tests(const std::string &path)
{
    std::vector<unicode_case> cases;
    std::istringstream file(support::read_file(path));
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        unicode_case c{number, line, {}, {}};
        std::istringstream tokens(line.substr(0, line.find('#')));
        for (std::string token; tokens >> token;) {
            if (token == "÷")
                c.breaks.push_back(c.text.size());
            else if (token != "×")
                c.text += support::utf8({static_cast<unsigned int>(std::stoul(token, nullptr, 16))});
        }
        if (!c.text.empty())
            cases.push_back(c);
    }
    return cases;
}

// Why ICU's rules, which the breaker follows, differ from those Unicode's test files
// were made with on this text; null when they do not. ICU 72 disagrees with these
// lines of the Unicode 15.0 files, and with no others (ICU's own run of the files
// skips the same cases, under its tickets ICU-21097 and ICU-22127):
// - LineBreakTest.txt 2265, 2267, 2421, 2423, 2425, 2427, 2429, 2431: a hyphen-minus
//   that starts the text, then a letter ("-#", "-§", "-ก"). ICU's line rules add one
//   of their own (LB 20.09, once Finnish, in the root rules since ICU 63) that keeps
//   a hyphen after a break with the letter that follows it.
// - LineBreakTest.txt 2873, 2875, 7477, 7576-7581, 7583-7587: a comma or full stop,
//   then a digit (combining marks between them aside), with no number before them
//   (",0", "a.2", "equals .35 cents").
//   ICU keeps UAX #14's default rule LB25, whose pairs include IS × NU; the test
//   file uses the regular-expression tailoring of numbers of UAX #14's Example 7
//   (its header says so), in which IS joins a number only after a digit.
// - WordBreakTest.txt 1254, 1267, 1268, 1283-1292, 1712: a colon between letters
//   ("a:A"). ICU 72's root word rules take U+003A out of MidLetter (its Swedish and
//   Finnish rules keep it), so a colon ends a word.
const char *tailoring(break_kind kind, const std::string &text)
{
    // c, then a digit, with combining diaereses (the files' combining mark) between.
    const auto has_digit_after = [&](char c) {
        for (size_t at = text.find(c); at != std::string::npos; at = text.find(c, at + 1)) {
            size_t digit = at + 1;
            while (text.compare(digit, 2, "\u0308") == 0)
                digit += 2;
            if (digit < text.size() && text[digit] >= '0' && text[digit] <= '9')
                return true;
        }
        return false;
    };
    if (kind == break_kind::line && text[0] == '-')
        return "ICU keeps a hyphen after a break with the letter after it (its LB 20.09)";
    if (kind == break_kind::line && (has_digit_after(',') || has_digit_after('.')))
        return "ICU keeps UAX #14's default IS × NU; the file tailors numbers as Example 7 does";
    if (kind == break_kind::word && text.find(':') != std::string::npos)
        return "ICU's root word rules take the colon out of MidLetter";
    return nullptr;
}

struct unicode_file {
    const char *name;
    break_kind kind;
    int agreeing_per_mille; // the share of the file's lines the breaker must agree with
};

const unicode_file unicode_files[] = {
    {"LineBreakTest.txt", break_kind::line, 995},    // 7632 of 7654
    {"GraphemeBreakTest.txt", break_kind::grapheme, 1000},
    {"WordBreakTest.txt", break_kind::word, 990},    // 1808 of 1823
};

void PrintTo(const unicode_file &f, std::ostream *out)
{
    *out << f.name;
}

class unicode_tests : public testing::TestWithParam<unicode_file> {};

// Each line of the file through every call at every offset: all but the lines ICU
// tailors agree, and those few.
TEST_P(unicode_tests, agree_with_the_breaker_at_every_offset)
{
    const unicode_file &f = GetParam();
    const std::vector<unicode_case> cases = read_unicode_tests(std::string("/usr/share/unicode/auxiliary/") + f.name);
    ASSERT_GT(cases.size(), 500u) << f.name << ": is unicode-data installed (scripts/deps.sh)?";
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    size_t agreeing = 0;
    for (const unicode_case &c : cases) {
        std::vector<size_t> expected = c.breaks;
        if (expected.empty() || expected.front() != 0) // the text's start bounds every segment
            expected.insert(expected.begin(), 0);
        const std::string wrong = disagreement(b.get(), f.kind, c.text, expected);
        if (wrong.empty())
            ++agreeing;
        else if (const char *why = tailoring(f.kind, c.text))
            std::cout << f.name << ":" << c.line_number << " differs: " << why << "\n";
        else
            ADD_FAILURE() << f.name << ":" << c.line_number << ": " << c.source << "\n " << wrong;
    }
    std::cout << f.name << ": " << agreeing << " of " << cases.size() << " lines agree\n";
    RecordProperty("agreeing", static_cast<int>(agreeing));
    RecordProperty("lines", static_cast<int>(cases.size()));
    EXPECT_GE(agreeing * 1000, cases.size() * static_cast<size_t>(f.agreeing_per_mille));
}

INSTANTIATE_TEST_SUITE_P(breaks, unicode_tests, testing::ValuesIn(unicode_files),
                         [](const testing::TestParamInfo<unicode_file> &info) { return name_of(info.param.kind); });

// ---- Edge cases

struct edge_case {
    const char *what;
    break_kind kind;
    std::vector<std::string> segments; // the text, cut at its boundaries
    std::string after = "";            // bytes in the buffer past the text's length
};

const edge_case edge_cases[] = {
    {"flags are words of their own", break_kind::word,
     {"Visit", " ", "🇯🇵", " ", "soon", ",", " ", "and", " ", "🇫🇷", " ", "later"}},
    {"flags are where lines may end", break_kind::line, {"Visit ", "🇯🇵 ", "soon, ", "and ", "🇫🇷 ", "later"}},
    {"regional indicators pair from the left", break_kind::grapheme, {"🇯🇵", "🇫🇷", "🇩"}},
    {"a line may end between two flags", break_kind::line, {"🇯🇵", "🇫🇷"}},
    {"a combining accent stays with its letter", break_kind::grapheme, {"e\u0301", "t", "e\u0301"}},
    {"a word with a combining accent is one word", break_kind::word, {"e\u0301te\u0301", " ", "x"}},
    {"a family joined by ZWJ is one grapheme", break_kind::grapheme,
     {"a", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "b"}},
    {"words and numbers", break_kind::word, {"Hello", ",", " ", "world", " ", "123"}},
    {"Hebrew words", break_kind::word, {"שלום", " ", "עולם"}},
    {"a Hebrew acronym keeps its quote", break_kind::word, {"צה\"ל", " ", "שלום"}},
    {"Arabic words", break_kind::word, {"مرحبا", " ", "بالعالم"}},
    {"Arabic lines", break_kind::line, {"مرحبا ", "بالعالم"}},
    {"Thai words, found in ICU's dictionary", break_kind::word, {"สวัสดี", "ครับ"}},
    {"Thai lines, between dictionary words", break_kind::line, {"สวัสดี", "ครับ"}},
    {"Japanese words, found in ICU's dictionary", break_kind::word, {"日本語", "の", "テキスト"}},
    {"a line may end after any ideograph", break_kind::line, {"日", "本", "語"}},
    {"hard breaks, CR LF one of them", break_kind::line, {"a\n", "b\r\n", "\r\n", "c\u2028", "d"}},
    {"a text ending in a line feed", break_kind::line, {"ab ", "c\n"}},
    {"bytes no sequence starts with", break_kind::grapheme, {"\xFF", "\xEF", "\xFF", "\xFF", "\xFF"}},
    {"bytes no sequence starts with, as words", break_kind::word, {"\xFF", "\xEF", "\xFF", "\xFF", "\xFF"}},
    {"bytes no sequence starts with, as lines", break_kind::line, {"\xFF\xEF\xFF\xFF\xFF"}},
    {"a lone continuation byte", break_kind::grapheme, {"a", "\x80", "b"}},
    {"a lone continuation byte in a word", break_kind::word, {"ab", "\x80", "cd"}},
    {"a three-byte sequence cut short at the end", break_kind::grapheme, {"a", "b", "\xE3\x81"}},
    {"a three-byte sequence cut short at the end, as lines", break_kind::line, {"ab ", "\xE3\x81"}},
    {"a sequence cut short before a letter", break_kind::grapheme, {"\xE3\x81", "a"}},
    {"overlong encodings are a U+FFFD a byte", break_kind::grapheme,
     {"\xC0", "\xAF", "\xE0", "\x80", "\xAF", "\xF0", "\x80", "\x80", "\xAF"}},
    {"an encoded surrogate is a U+FFFD a byte", break_kind::grapheme, {"\xED", "\xA0", "\x80", "z"}},
    {"malformed bytes between words", break_kind::line, {"abc ", "\xFF\xFE ", "def"}},
    {"the empty text", break_kind::grapheme, {}},
    {"the empty text, as words", break_kind::word, {}},
    {"the empty text, as lines", break_kind::line, {}},
    {"a text shorter than its buffer", break_kind::line, {"abc ", "d"}, "ef ghi"},
    {"a text ending before a combining accent", break_kind::grapheme, {"a", "e"}, "\u0301"},
    {"a text ending inside a sequence", break_kind::grapheme, {"a", "\xC3"}, "\xA9"},
    {"a text ending inside a flag", break_kind::grapheme, {"\U0001F1EF"}, "\U0001F1F5"},
};

TEST(breaks, edge_cases_have_the_boundaries_of_their_table)
{
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    for (const edge_case &c : edge_cases) {
        std::string text;
        std::vector<size_t> expected{0};
        for (const std::string &s : c.segments) {
            text += s;
            expected.push_back(text.size());
        }
        EXPECT_EQ(disagreement(b.get(), c.kind, text, expected, c.after), "")
            << c.what << " (" << name_of(c.kind) << ")";
    }
}

TEST(breaks, a_null_text_of_no_length_is_the_empty_text)
{
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    for (break_kind kind : {break_kind::grapheme, break_kind::word, break_kind::line}) {
        EXPECT_EQ(breaker_next(b.get(), kind, nullptr, 0, 0), 0u);
        EXPECT_EQ(breaker_prev(b.get(), kind, nullptr, 0, 3), 0u);
        EXPECT_TRUE(breaker_is_boundary(b.get(), kind, nullptr, 0, 0));
        EXPECT_FALSE(breaker_is_boundary(b.get(), kind, nullptr, 0, 1));
    }
    bool mandatory = true;
    EXPECT_EQ(breaker_line_at_or_before(b.get(), nullptr, 0, 5, &mandatory), 0u);
    EXPECT_FALSE(mandatory);
}

// ---- Random bytes

// Random text from pieces that are mostly malformed: every offset any call returns
// is at a code point's start and within the text, next moves forward and prev back.
TEST(breaks, random_bytes_give_offsets_only_at_code_points)
{
    const char *pieces[] = {"a", "Z", " ", "\n", "\r", "1", ",", "\x80", "\xBF", "\xC2", "\xC0", "\xE0", "\xE3",
                            "\xED", "\xF0", "\xF4", "\xF5", "\xFF", "é", "中", "\u0301", "\u200D", "🇯", "👨",
                            "\u2028", "ก"};
    std::mt19937 rng(7);
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    int failures = 0;
    for (int round = 0; round < 400 && failures < 10; ++round) {
        std::string s;
        for (size_t n = rng() % 24; n > 0; --n)
            s += pieces[rng() % std::size(pieces)];
        const std::vector<bool> starts = code_point_starts(s);
        const std::vector<char> bytes(s.begin(), s.end());
        const size_t len = bytes.size();
        breaker_forget_text(b.get());
        for (break_kind kind : {break_kind::grapheme, break_kind::word, break_kind::line}) {
            for (size_t offset = 0; offset <= len + 1; ++offset) {
                const size_t next = breaker_next(b.get(), kind, bytes.data(), len, offset);
                const size_t prev = breaker_prev(b.get(), kind, bytes.data(), len, offset);
                const bool boundary = breaker_is_boundary(b.get(), kind, bytes.data(), len, offset);
                bool ok = next <= len && starts[next] && (offset >= len ? next == len : next > offset) &&
                          prev <= len && starts[prev] && (offset == 0 ? prev == 0 : prev < offset) &&
                          (!boundary || (offset <= len && starts[offset])) &&
                          breaker_is_boundary(b.get(), kind, bytes.data(), len, next) &&
                          breaker_is_boundary(b.get(), kind, bytes.data(), len, prev);
                if (kind == break_kind::line) {
                    bool mandatory = false;
                    const size_t line = breaker_line_at_or_before(b.get(), bytes.data(), len, offset, &mandatory);
                    ok = ok && line <= std::min(offset, len) && starts[line] &&
                         (line == 0 || ((line < len || mandatory) &&
                                        breaker_is_boundary(b.get(), kind, bytes.data(), len, line)));
                }
                if (!ok && ++failures <= 10) {
                    std::string hex;
                    for (unsigned char c : s)
                        hex += " " + std::to_string(c);
                    ADD_FAILURE() << name_of(kind) << " at " << offset << " in bytes" << hex << ": next " << next
                                  << ", prev " << prev << ", boundary " << boundary;
                }
            }
        }
    }
}

// ---- Texts ICU cannot take

struct refused_text {
    const char *what;
    const char *text;
    size_t len;
};

TEST(breaks, a_text_icu_cannot_take_is_one_segment)
{
    static const char few[] = "ab cd";
    const refused_text refused[] = {
        {"a null text of nonzero length", nullptr, 5},
        {"a text of 2^31 bytes", few, size_t{1} << 31}, // refused before a byte of it is read
    };
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    for (const refused_text &r : refused) {
        for (break_kind kind : {break_kind::grapheme, break_kind::word, break_kind::line}) {
            EXPECT_EQ(breaker_next(b.get(), kind, r.text, r.len, 1), r.len) << r.what;
            EXPECT_EQ(breaker_prev(b.get(), kind, r.text, r.len, 3), 0u) << r.what;
            EXPECT_TRUE(breaker_is_boundary(b.get(), kind, r.text, r.len, 0)) << r.what;
            EXPECT_TRUE(breaker_is_boundary(b.get(), kind, r.text, r.len, r.len)) << r.what;
            EXPECT_FALSE(breaker_is_boundary(b.get(), kind, r.text, r.len, 3)) << r.what;
        }
        bool mandatory = true;
        EXPECT_EQ(breaker_line_at_or_before(b.get(), r.text, r.len, 3, &mandatory), 0u) << r.what;
        EXPECT_FALSE(mandatory) << r.what;
        // and the breaker still breaks the next text it is given
        EXPECT_EQ(breaker_line_at_or_before(b.get(), few, 5, 4, nullptr), 3u) << r.what;
        EXPECT_EQ(breaker_next(b.get(), break_kind::word, few, 5, 0), 2u) << r.what;
    }
}

TEST(breaks, bytes_rewritten_in_place_are_read_again_once_forgotten)
{
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    char text[] = "ab cd ef";
    EXPECT_EQ(breaker_line_at_or_before(b.get(), text, 8, 7, nullptr), 6u);
    EXPECT_EQ(breaker_prev(b.get(), break_kind::word, text, 8, 7), 6u);
    std::copy_n("abcd efg", 8, text);
    breaker_forget_text(b.get());
    EXPECT_EQ(breaker_line_at_or_before(b.get(), text, 8, 7, nullptr), 5u);
    EXPECT_EQ(breaker_prev(b.get(), break_kind::word, text, 8, 7), 5u);
}

// ---- A paragraph broken line after line

// Words of 1 to 12 letters, a comma now and then, separated by single spaces.
std::string paragraph(int words)
{
    std::mt19937 rng(11);
    std::string s;
    for (int w = 0; w < words; ++w) {
        if (w > 0)
            s += ' ';
        for (size_t n = 1 + rng() % 12; n > 0; --n)
            s += static_cast<char>('a' + rng() % 26);
        if (rng() % 8 == 0)
            s += ',';
    }
    return s;
}

// The ends of lines of at most width bytes, each line asked of the text from its
// start, reaching margin bytes past the fit point (the whole rest when margin is
// past it).
std::vector<size_t> line_ends(text_breaker *b, const std::string &text, size_t width, size_t margin)
{
    std::vector<size_t> ends;
    for (size_t start = 0; start < text.size();) {
        const size_t rest = text.size() - start;
        const size_t len = std::min(rest, width + margin);
        size_t end = rest <= width ? rest : breaker_line_at_or_before(b, text.data() + start, len, width, nullptr);
        if (end == 0) // a word longer than the line
            end = width;
        start += end;
        ends.push_back(start);
    }
    return ends;
}

// ICU's heap, counted and refused from a chosen allocation on. Every block ICU holds
// is kept in live, so LeakSanitizer sees it reachable and the tests count what is
// left instead: ICU 72 itself leaves a little of its rule data behind when an
// iterator's making fails for want of memory. live is never destroyed: the leak
// check runs after the program's own destructors.
struct icu_heap {
    long allocations = 0;
    long refuse_from = -1; // the count of allocations from which all are refused; -1: none
    std::unordered_set<void *> &live = *new std::unordered_set<void *>;
    bool refuses() const { return refuse_from >= 0 && allocations >= refuse_from; }
};
icu_heap heap;

void *counted_alloc(const void *, size_t size)
{
    if (heap.refuses())
        return nullptr;
    ++heap.allocations;
    void *block = std::malloc(size);
    heap.live.insert(block);
    return block;
}

void *counted_realloc(const void *, void *mem, size_t size)
{
    if (heap.refuses())
        return nullptr;
    ++heap.allocations;
    void *block = std::realloc(mem, size);
    if (block) {
        heap.live.erase(mem);
        heap.live.insert(block);
    }
    return block;
}

void counted_free(const void *, void *mem)
{
    heap.live.erase(mem);
    std::free(mem);
}

void count_icu_allocations()
{
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, counted_alloc, counted_realloc, counted_free, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
}

TEST(breaks, a_paragraph_breaks_line_after_line_without_an_allocation)
{
    count_icu_allocations();
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    const long before = heap.allocations;
    const std::string text = paragraph(10000);
    // Every line-break opportunity of the whole paragraph, found in one walk.
    std::vector<size_t> opportunities;
    for (size_t at = 0; at < text.size();)
        opportunities.push_back(at = breaker_next(b.get(), break_kind::line, text.data(), text.size(), at));
    const std::vector<size_t> near_the_fit = line_ends(b.get(), text, 60, 16);
    const std::vector<size_t> whole_rest = line_ends(b.get(), text, 60, text.size());
    EXPECT_EQ(heap.allocations, before) << "ICU allocated while breaking lines";
    EXPECT_EQ(near_the_fit, whole_rest);
    ASSERT_GT(near_the_fit.size(), 1000u);
    size_t start = 0;
    for (size_t end : near_the_fit) {
        // Each line ends at an opportunity and is as long as it can be: the next
        // opportunity after its end is past its width.
        ASSERT_TRUE(std::binary_search(opportunities.begin(), opportunities.end(), end)) << end;
        ASSERT_LE(end - start, 60u);
        if (end < text.size()) {
            EXPECT_GT(*std::upper_bound(opportunities.begin(), opportunities.end(), end) - start, 60u) << end;
        }
        start = end;
    }
}

// The ICU calls breaker_make makes, in its order and up to the first that fails
// (the three iterators, an empty UTF-8 text, that text set on each), made here and
// all undone: what ICU has kept after them is its own.
void open_and_close_what_a_breaker_holds()
{
    const UBreakIteratorType types[] = {UBRK_CHARACTER, UBRK_WORD, UBRK_LINE};
    UBreakIterator *iterators[3] = {};
    UText text = UTEXT_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    for (int k = 0; k < 3 && U_SUCCESS(status); ++k)
        iterators[k] = ubrk_open(types[k], "root", nullptr, 0, &status);
    if (U_SUCCESS(status))
        utext_openUTF8(&text, nullptr, 0, &status);
    for (int k = 0; k < 3 && U_SUCCESS(status); ++k)
        ubrk_setUText(iterators[k], &text, &status);
    for (UBreakIterator *it : iterators)
        ubrk_close(it);
    utext_close(&text);
}

// The blocks ICU keeps after f, made with ICU refusing every allocation from the
// k-th on (none when k is negative).
template <typename F> size_t blocks_kept_by(F f, long k = -1)
{
    const size_t before = heap.live.size();
    heap.refuse_from = k < 0 ? -1 : heap.allocations + k;
    f();
    heap.refuse_from = -1;
    return heap.live.size() - before;
}

// A breaker made with ICU refusing every allocation from its k-th on, for every k
// a whole making reaches: null or a breaker that works, leaving ICU no more than
// the same calls made directly leave, and ICU as able as before once it is given
// memory again.
TEST(breaks, a_breaker_without_memory_for_icu_is_null_and_leaves_nothing_behind)
{
    count_icu_allocations();
    breaker_free(breaker_make()); // ICU's own caches, filled once per process
    const long before = heap.allocations;
    breaker_free(breaker_make());
    const long making = heap.allocations - before;
    ASSERT_GT(making, 0);
    // An iterator left open would be counted: a breaker holds ICU blocks.
    breaker_ptr held{nullptr, &breaker_free};
    ASSERT_GT(blocks_kept_by([&] { held.reset(breaker_make()); }), 0u);
    held.reset();
    int nulls = 0;
    for (long k = 0; k < making; ++k) {
        const size_t icu_keeps = blocks_kept_by(open_and_close_what_a_breaker_holds, k);
        text_breaker *b = nullptr;
        const size_t kept = blocks_kept_by([&] { b = breaker_make(); }, k);
        if (b) {
            EXPECT_EQ(breaker_line_at_or_before(b, "ab cd", 5, 4, nullptr), 3u) << k;
            EXPECT_EQ(breaker_next(b, break_kind::word, "ab cd", 5, 0), 2u) << k;
            EXPECT_EQ(breaker_next(b, break_kind::grapheme, "e\u0301x", 4, 0), 3u) << k;
            breaker_free(b);
        } else {
            ++nulls;
        }
        EXPECT_EQ(kept, icu_keeps) << "refused from allocation " << k;
    }
    EXPECT_GT(nulls, 0);
    const breaker_ptr b = make_breaker();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(breaker_line_at_or_before(b.get(), "ab cd", 5, 4, nullptr), 3u);
}

} // namespace
