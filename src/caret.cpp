// caret: a run's clusters on screen and everything editing asks of them. Owns the
// run_edit it fills into a run and the caret texts' own copies; the runs, their
// text and their layout are the caller's, and boundaries come from the breaker.
// Knows no font and draws nothing: positions in, offsets and rectangles out.
#include "caret.h"

#include <algorithm>
#include <array>
#include <hb.h>

#include "breaks.h"
#include "utf8.h"

text_breaker *breaker_on_demand::get()
{
    if (!tried) {
        tried = true;
        made = breaker_make();
    }
    return made;
}

breaker_on_demand::~breaker_on_demand()
{
    breaker_free(made);
}

namespace {

constexpr uint32_t none = UINT32_MAX;

int64_t whole_pixels(int64_t x)
{
    return (x + 32) >> 6;
}

// Screen column of a line position; sums wrap in 32 bits, as drawing's do.
int screen_x(const caret_line &l, int64_t at_64)
{
    return static_cast<int>(static_cast<uint32_t>(l.x) + static_cast<uint32_t>(whole_pixels(at_64 - l.from_64)));
}

// The offsets where grapheme clusters of line[0, len) start, in order.
void grapheme_starts(const char *line, size_t len, text_breaker *b, std::vector<uint32_t> *starts)
{
    starts->clear();
    for (size_t at = 0; at < len; at = breaker_next(b, break_kind::grapheme, line, len, at))
        starts->push_back(static_cast<uint32_t>(at));
}

void make_visual(const glyph_run &run, const char *line, size_t len, bool shaped, breaker_on_demand *breaker,
                 run_edit *e)
{
    e->visual.clear();
    std::vector<uint32_t> graphemes;
    // Within a line (no line feed) ASCII beside ASCII is always a grapheme boundary:
    // most unshaped text asks ICU nothing.
    const bool ascii = std::all_of(line, line + len, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    text_breaker *b = shaped || ascii ? nullptr : breaker->get();
    if (b != nullptr)
        grapheme_starts(line, len, b, &graphemes);
    size_t next_grapheme = 0;
    int lowest = 255;
    int64_t pen = 0;
    for (const run_glyph &g : run.glyphs) {
        pen += g.kern;
        lowest = std::min<int>(lowest, g.level);
        bool starts = e->visual.empty() || g.cluster != e->visual.back().start;
        if (!shaped && b != nullptr && starts) {
            // A code point walked alone starts a cluster only where a grapheme does.
            while (next_grapheme < graphemes.size() && graphemes[next_grapheme] < g.cluster)
                ++next_grapheme;
            starts = e->visual.empty() ||
                     (next_grapheme < graphemes.size() && graphemes[next_grapheme] == g.cluster);
        }
        if (starts) {
            if (!e->visual.empty())
                e->visual.back().right = pen;
            e->visual.push_back({g.cluster, 0, pen, pen, (g.level & 1) != 0});
        }
        pen += g.advance;
    }
    if (!e->visual.empty())
        e->visual.back().right = run.advance;
    e->rtl = !run.glyphs.empty() && (lowest & 1) != 0;
}

// Each cluster's end is the next cluster's start in the text's order.
void make_logical(size_t len, run_edit *e)
{
    const size_t n = e->visual.size();
    e->logical.resize(n);
    for (size_t i = 0; i < n; ++i)
        e->logical[i] = static_cast<uint32_t>(i);
    std::stable_sort(e->logical.begin(), e->logical.end(),
                     [e](uint32_t a, uint32_t b) { return e->visual[a].start < e->visual[b].start; });
    for (size_t m = 0; m < n; ++m)
        e->visual[e->logical[m]].end = m + 1 < n ? e->visual[e->logical[m + 1]].start : static_cast<uint32_t>(len);
}

// The boundaries (0 .. n, left to right) where the caret of the m-th place in the
// text's order stands: its primary caret's, then its secondary's.
std::array<uint32_t, 2> boundaries_of(const run_edit &e, size_t m)
{
    const size_t n = e.visual.size();
    if (n == 0)
        return {0, 0};
    const uint32_t at = m < n ? e.logical[m] : none;
    const uint32_t before = m > 0 ? e.logical[m - 1] : none;
    auto leading = [&](uint32_t k) { return e.visual[k].rtl ? k + 1 : k; };
    auto trailing = [&](uint32_t k) { return e.visual[k].rtl ? k : k + 1; };
    const uint32_t primary = before != none ? trailing(before) : leading(at);
    return {primary, at != none ? leading(at) : primary};
}

uint32_t place_of_rank(const run_edit &e, size_t m, size_t len)
{
    return m < e.visual.size() ? e.visual[e.logical[m]].start : static_cast<uint32_t>(len);
}

// Gives every boundary on screen one caret place to move through, so that stepping
// right from the left end visits each place once and stepping left undoes it. A
// place stands at two boundaries where its two carets part (a change of direction),
// and a boundary holds two places there; each place takes its primary caret's
// boundary unless that leaves another place with none, found by augmenting paths
// (each place has at most two boundaries, so the paths are short chains).
void match_owners(size_t len, run_edit *e)
{
    const size_t n = e->visual.size();
    std::vector<std::array<uint32_t, 2>> wants(n + 1);
    for (size_t m = 0; m <= n; ++m)
        wants[m] = boundaries_of(*e, m);
    std::vector<uint32_t> owner(n + 1, none); // rank of the place at each boundary
    std::vector<uint32_t> seen(n + 1, none);
    struct frame {
        uint32_t rank;
        int next;          // the candidate to try next
        uint32_t boundary; // the one tried last
    };
    std::vector<frame> path;
    for (uint32_t m = 0; m <= n; ++m) {
        if (owner[wants[m][0]] == none) {
            owner[wants[m][0]] = m;
            continue;
        }
        path.assign(1, {m, 0, none});
        while (!path.empty()) {
            frame &f = path.back();
            if (f.next == 2) {
                path.pop_back();
                continue;
            }
            const uint32_t b = wants[f.rank][f.next++];
            if (seen[b] == m)
                continue;
            seen[b] = m;
            f.boundary = b;
            if (owner[b] == none) {
                for (const frame &step : path)
                    owner[step.boundary] = step.rank;
                break;
            }
            path.push_back({owner[b], 0, none});
        }
    }
    e->owners.resize(n + 1);
    for (size_t j = 0; j <= n; ++j)
        e->owners[j] = owner[j] == none ? none : place_of_rank(*e, owner[j], len);
}

// How many of the n keys key(0) .. key(n - 1), which do not fall, are below value.
// Without branches on the keys: a caret's or a hit's search costs no mispredictions.
template <typename Key>
size_t count_below(size_t n, int64_t value, Key key)
{
    size_t base = 0;
    while (n > 1) {
        const size_t half = n / 2;
        base = key(base + half - 1) < value ? base + half : base;
        n -= half;
    }
    return n == 1 && key(base) < value ? base + 1 : base;
}

// The rank (in the text's order) of the cluster starting at o (line-relative), or of
// the end; none when o is neither.
uint32_t rank_of(const run_edit &e, size_t o, size_t len)
{
    const size_t n = e.logical.size();
    const auto m = static_cast<uint32_t>(count_below(n, static_cast<int64_t>(o), [&e](size_t k) {
        return int64_t{e.visual[e.logical[k]].start};
    }));
    if (m < n && e.visual[e.logical[m]].start == o)
        return m;
    return o == len ? m : none;
}

// The boundary the place o moves through: the one it owns, else its primary caret's.
uint32_t boundary_of(const run_edit &e, size_t o, size_t len)
{
    for (size_t j = 0; j < e.owners.size(); ++j)
        if (e.owners[j] == o)
            return static_cast<uint32_t>(j);
    return boundaries_of(e, rank_of(e, o, len))[0];
}

// The place owning the next owned boundary from j (right or left); false past the end.
bool step_from(const run_edit &e, uint32_t j, bool right, size_t *out)
{
    for (int64_t k = int64_t{j} + (right ? 1 : -1); k >= 0 && k < static_cast<int64_t>(e.owners.size());
         k += right ? 1 : -1)
        if (e.owners[k] != none) {
            *out = e.owners[k];
            return true;
        }
    return false;
}

bool in_line(const caret_line &l, size_t offset)
{
    return offset >= l.start && offset - l.start <= l.len;
}

} // namespace

const run_edit &caret_clusters(glyph_run *run, const char *line, size_t len, bool shaped,
                               breaker_on_demand *breaker)
{
    run_edit &e = run->edit;
    if (e.made)
        return e;
    make_visual(*run, line, len, shaped, breaker, &e);
    make_logical(len, &e);
    match_owners(len, &e);
    e.made = true;
    return e;
}

bool caret_at(const caret_line &l, size_t offset, ren_caret *out)
{
    if (!in_line(l, offset))
        return false;
    const run_edit &e = *l.edit;
    const size_t o = offset - l.start;
    const uint32_t m = rank_of(e, o, l.len);
    if (m == none)
        return false;
    out->y = l.y;
    if (e.visual.empty()) {
        out->x = out->secondary_x = screen_x(l, 0);
        return true;
    }
    const size_t n = e.visual.size();
    const run_cluster *at = m < n ? &e.visual[e.logical[m]] : nullptr;
    const run_cluster *before = m > 0 ? &e.visual[e.logical[m - 1]] : nullptr;
    auto leading = [](const run_cluster *c) { return c->rtl ? c->right : c->left; };
    auto trailing = [](const run_cluster *c) { return c->rtl ? c->left : c->right; };
    const int64_t primary = before != nullptr ? trailing(before) : leading(at);
    const int64_t secondary = before != nullptr && at != nullptr ? leading(at) : primary;
    out->x = screen_x(l, primary);
    out->secondary_x = screen_x(l, secondary);
    return true;
}

size_t caret_hit(const caret_line &l, int x, int *trailing)
{
    const run_edit &e = *l.edit;
    *trailing = 0;
    if (e.visual.empty())
        return l.start;
    const int64_t p = (int64_t{x} - l.x) * 64 + l.from_64;
    // The last cluster starting at or left of p: of clusters that meet at one place
    // (zero-width ones), the one with a width.
    const size_t right_of = count_below(e.visual.size(), p + 1, [&e](size_t k) { return e.visual[k].left; });
    const run_cluster &c = e.visual[right_of == 0 ? 0 : right_of - 1];
    const bool left_side = p < c.left || (p < c.right && p - c.left < c.right - p);
    // The leading edge is the left one left to right, the right one right to left.
    const bool leading = left_side != c.rtl;
    *trailing = leading ? 0 : 1;
    return l.start + (leading ? c.start : c.end);
}

void caret_selection(const caret_line &l, size_t start, size_t end, std::vector<ren_rect> *rects)
{
    const run_edit &e = *l.edit;
    bool open = false; // the last rectangle can still grow
    int64_t left = 0, right = 0;
    bool rtl = false;
    auto close = [&] {
        if (open) {
            const int x0 = screen_x(l, left);
            rects->push_back({x0, l.y, static_cast<int>(static_cast<uint32_t>(screen_x(l, right)) -
                                                        static_cast<uint32_t>(x0)),
                              l.height});
        }
        open = false;
    };
    for (const run_cluster &c : e.visual) {
        const bool chosen = l.start + c.start >= start && l.start + c.end <= end && c.start < c.end;
        if (!chosen) {
            close();
            continue;
        }
        if (open && c.rtl == rtl && c.left == right) {
            right = c.right;
            continue;
        }
        close();
        open = true;
        left = c.left;
        right = c.right;
        rtl = c.rtl;
    }
    close();
}

caret_line caret_line_of(const caret_text_line &l)
{
    return {&l.edit, l.start, l.len, l.x, l.from_64, l.y, l.height};
}

namespace {

// The line offset's caret stands on: the last that starts at or before it.
size_t line_index(const caret_text &t, size_t offset)
{
    const auto after = std::upper_bound(t.lines.begin(), t.lines.end(), offset,
                                        [](size_t o, const caret_text_line &l) { return o < l.start; });
    return after == t.lines.begin() ? 0 : static_cast<size_t>(after - t.lines.begin()) - 1;
}

bool is_place(const caret_text_line &l, size_t offset)
{
    return offset >= l.start && offset - l.start <= l.len && rank_of(l.edit, offset - l.start, l.len) != none;
}

// The first caret place of the text after offset (before it, going back); offset
// itself when there is none.
size_t next_place(const caret_text &t, size_t offset, bool forward)
{
    if (forward) {
        for (size_t i = line_index(t, offset); i < t.lines.size(); ++i) {
            const caret_text_line &l = t.lines[i];
            if (l.start > offset)
                return l.start;
            const size_t o = offset - l.start;
            const run_edit &e = l.edit;
            const auto after = std::upper_bound(e.logical.begin(), e.logical.end(), o,
                                                [&e](size_t off, uint32_t k) { return off < e.visual[k].start; });
            if (after != e.logical.end())
                return l.start + e.visual[*after].start;
            if (o < l.len)
                return l.start + l.len;
        }
        return offset;
    }
    for (size_t i = line_index(t, offset) + 1; i-- > 0;) {
        const caret_text_line &l = t.lines[i];
        if (offset <= l.start)
            continue;
        const size_t o = offset - l.start;
        if (o > l.len)
            return l.start + l.len;
        const run_edit &e = l.edit;
        const auto at = std::lower_bound(e.logical.begin(), e.logical.end(), o,
                                         [&e](uint32_t k, size_t off) { return e.visual[k].start < off; });
        if (at != e.logical.begin())
            return l.start + e.visual[*std::prev(at)].start;
    }
    return offset;
}

// The first place at or after offset (at or before it, going back).
size_t place_from(const caret_text &t, size_t offset, bool forward)
{
    if (caret_text_is_place(t, offset))
        return offset;
    return next_place(t, offset, forward);
}

bool word_like(const char *s, size_t from, size_t to)
{
    hb_unicode_funcs_t *uni = hb_unicode_funcs_get_default();
    for (size_t at = from; at < to;) {
        uint32_t cp = 0;
        at += utf8_decode(s + at, to - at, &cp);
        switch (hb_unicode_general_category(uni, cp)) {
        case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
        case HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER:
        case HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The end of the next word after offset (forward) or the start of the one before it.
size_t word_edge(const caret_text &t, size_t offset, bool forward, text_breaker *b)
{
    const char *s = t.str;
    const size_t len = t.len;
    if (b == nullptr) // no boundaries: the text is one word
        return forward ? len : 0;
    if (forward) {
        size_t from = breaker_is_boundary(b, break_kind::word, s, len, offset)
                          ? offset
                          : breaker_prev(b, break_kind::word, s, len, offset);
        while (from < len) {
            const size_t to = breaker_next(b, break_kind::word, s, len, from);
            if (to > offset && word_like(s, from, to))
                return to;
            from = to;
        }
        return len;
    }
    size_t to = breaker_is_boundary(b, break_kind::word, s, len, offset)
                    ? offset
                    : breaker_next(b, break_kind::word, s, len, offset);
    while (to > 0) {
        const size_t from = breaker_prev(b, break_kind::word, s, len, to);
        if (from < offset && word_like(s, from, to))
            return from;
        to = from;
    }
    return 0;
}

// Where the caret goes past the end of line i on screen: the next line's start on
// screen when moving on in line i's own direction, else the previous line's end;
// offset itself when there is no such line. A place both lines share (where one
// wraps into the next) is stepped over.
size_t across_lines(const caret_text &t, size_t i, size_t offset, bool right)
{
    const bool onward = right != t.lines[i].edit.rtl;
    if (onward ? i + 1 >= t.lines.size() : i == 0)
        return offset;
    const caret_text_line &l = t.lines[onward ? i + 1 : i - 1];
    const run_edit &e = l.edit;
    if (e.visual.empty())
        return l.start;
    // The start on screen is the left end left to right, the right end right to left.
    const bool at_right_end = onward == e.rtl;
    const uint32_t j = at_right_end ? static_cast<uint32_t>(e.owners.size() - 1) : 0;
    size_t to = e.owners[j] == none ? l.start : e.owners[j] + l.start;
    if (to == offset && step_from(e, j, right, &to))
        to += l.start;
    return to;
}

} // namespace

bool caret_text_is_place(const caret_text &t, size_t offset)
{
    return is_place(t.lines[line_index(t, offset)], offset);
}

bool caret_text_at(const caret_text &t, size_t offset, ren_caret *out)
{
    const size_t i = line_index(t, offset);
    if (!caret_at(caret_line_of(t.lines[i]), offset, out))
        return false;
    out->line = static_cast<int>(i);
    return true;
}

size_t caret_text_hit(const caret_text &t, int x, int y, size_t *offset, int *trailing)
{
    size_t i = 0;
    while (i + 1 < t.lines.size() && int64_t{y} >= int64_t{t.lines[i + 1].y})
        ++i;
    *offset = caret_hit(caret_line_of(t.lines[i]), x, trailing);
    return i;
}

void caret_text_selection(const caret_text &t, size_t start, size_t end, std::vector<ren_rect> *rects)
{
    for (const caret_text_line &l : t.lines)
        caret_selection(caret_line_of(l), start, end, rects);
}

size_t caret_text_move(const caret_text &t, size_t offset, int move, breaker_on_demand *breaker)
{
    switch (move) {
    case REN_MOVE_NEXT:
        return next_place(t, offset, true);
    case REN_MOVE_PREV:
        return next_place(t, offset, false);
    case REN_MOVE_WORD_NEXT:
        return place_from(t, word_edge(t, offset, true, breaker->get()), true);
    case REN_MOVE_WORD_PREV:
        return place_from(t, word_edge(t, offset, false, breaker->get()), false);
    case REN_MOVE_LEFT:
    case REN_MOVE_RIGHT: {
        const bool right = move == REN_MOVE_RIGHT;
        const size_t i = line_index(t, offset);
        const caret_text_line &l = t.lines[i];
        if (!is_place(l, offset))
            return none;
        size_t to = 0;
        if (step_from(l.edit, boundary_of(l.edit, offset - l.start, l.len), right, &to))
            return l.start + to;
        return across_lines(t, i, offset, right);
    }
    default:
        return none;
    }
}

int caret_text_caret(const caret_text &t, int offset, ren_caret *out)
{
    return offset >= 0 && caret_text_at(t, static_cast<size_t>(offset), out) ? 0 : -1;
}

int caret_text_rects(const caret_text &t, int start, int end, ren_rect *rects, int max_rects)
{
    if (start < 0 || end < 0 || !caret_text_is_place(t, static_cast<size_t>(start)) ||
        !caret_text_is_place(t, static_cast<size_t>(end)) || max_rects < 0 || (rects == nullptr && max_rects > 0))
        return -1;
    std::vector<ren_rect> found;
    caret_text_selection(t, static_cast<size_t>(std::min(start, end)), static_cast<size_t>(std::max(start, end)),
                         &found);
    std::copy_n(found.begin(), std::min(found.size(), static_cast<size_t>(max_rects)), rects);
    return static_cast<int>(std::min<size_t>(found.size(), INT32_MAX));
}

int caret_text_step(const caret_text &t, int offset, int move, breaker_on_demand *breaker)
{
    if (offset < 0 || !caret_text_is_place(t, static_cast<size_t>(offset)))
        return -1;
    const size_t to = caret_text_move(t, static_cast<size_t>(offset), move, breaker);
    return to == none ? -1 : static_cast<int>(to);
}
