// spans: a styled paragraph's lines. Owns the layout of one call (its lines' runs,
// the fonts' table, a HarfBuzz buffer while shaping); the fonts, their remembered
// runs and their atlases are layout's, the boundaries the breaker's. Shaped text goes
// through the shaper with each code point's font taken from its span, so a line is
// reordered as one; unshaped text is each span's piece of a line as its font walks
// it, side by side.
#include "spans.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <hb.h>

#include "breaks.h"
#include "shape.h"
#include "utf8.h"

namespace {

int64_t whole_pixels(int64_t x)
{
    return (x + 32) >> 6;
}

// The span holding byte at: the first that ends after it (the last for the end).
size_t span_at(const spans_layout &l, size_t at)
{
    const auto it = std::upper_bound(l.spans.begin(), l.spans.end(), at,
                                     [](size_t a, const span_style &s) { return a < s.end; });
    return it == l.spans.end() ? l.spans.size() - 1 : static_cast<size_t>(it - l.spans.begin());
}

// Where each font's group starts in the fonts' table.
struct font_group {
    layout_font *font;
    int first, count;
};

std::vector<font_group> make_groups(spans_layout *l)
{
    std::vector<font_group> groups;
    for (const span_style &s : l->spans) {
        if (std::any_of(groups.begin(), groups.end(), [&](const font_group &g) { return g.font == s.font; }))
            continue;
        groups.push_back({s.font, static_cast<int>(l->fonts.size()), 1 + s.font->fallback_count});
        l->fonts.push_back(s.font);
        for (int i = 0; i < s.font->fallback_count; ++i)
            l->fonts.push_back(s.font->fallbacks[i]);
    }
    return groups;
}

const font_group &group_of(const std::vector<font_group> &groups, const layout_font *f)
{
    return *std::find_if(groups.begin(), groups.end(), [f](const font_group &g) { return g.font == f; });
}

// What laying out one call's lines needs besides the layout itself.
struct line_maker {
    spans_layout *l = nullptr;
    std::vector<font_group> groups;
    hb_buffer_t *buffer = nullptr; // while shaping
    std::vector<hb_font_t *> hbs;
    std::vector<font_atlas *> atlases;
    std::vector<line_code> codes;
    std::vector<shape_choice> choices;

    // The one font of the spans over bytes [from, to), when they share one that lays
    // out as the spans do (shaped or not); else null.
    layout_font *single_font(size_t from, size_t to) const
    {
        layout_font *font = nullptr;
        for (size_t s = span_at(*l, from); s < l->spans.size() && l->spans[s].start < to; ++s) {
            if (l->spans[s].start == l->spans[s].end)
                continue;
            if (font != nullptr && l->spans[s].font != font)
                return nullptr;
            font = l->spans[s].font;
        }
        return font != nullptr && font->shaping == l->shaped ? font : nullptr;
    }

    // Appends run's glyphs to out, moved to start at out's end and at byte at of the
    // line, fonts counted from the font's group.
    void append(const glyph_run &run, const layout_font *font, size_t at, glyph_run *out)
    {
        const int first = group_of(groups, font).first;
        for (run_glyph g : run.glyphs) {
            g.x += out->advance;
            g.cluster += static_cast<uint32_t>(at);
            g.font += first;
            out->glyphs.push_back(g);
        }
        out->advance += run.advance;
    }

    // The run of the string's bytes [from, to) (no line feed among them), positions
    // from from. Where one font draws all of it, that is the font's own run of it,
    // which the font remembers as drawing does; else it is laid out here.
    void run_of(size_t from, size_t to, glyph_run *out)
    {
        out->glyphs.clear();
        out->advance = 0;
        out->edit.made = false;
        if (to == from)
            return;
        const char *line = l->str + from;
        if (layout_font *font = single_font(from, to)) {
            append(layout_line_run(font, line, to - from), font, 0, out);
            return;
        }
        if (l->shaped) {
            utf8_decode_line(line, to - from, &codes);
            choices.clear();
            for (const line_code &c : codes) {
                const font_group &g = group_of(groups, l->spans[span_at(*l, from + c.offset)].font);
                choices.push_back({g.first, g.count});
            }
            shape_line(codes, hbs.data(), atlases.data(), static_cast<int>(l->fonts.size()), buffer,
                       out, choices.data());
            return;
        }
        // Each span's piece as its font walks it: its glyphs, fonts and clusters moved
        // to the line's.
        for (size_t s = span_at(*l, from); s < l->spans.size() && l->spans[s].start < to; ++s) {
            const size_t a = std::max<size_t>(from, l->spans[s].start);
            const size_t b = std::min<size_t>(to, l->spans[s].end);
            if (a >= b)
                continue;
            append(layout_line_run(l->spans[s].font, l->str + a, b - a), l->spans[s].font, a - from, out);
        }
    }
};

// A run's clusters in the text's order with their advances, as breaking reads them:
// bytes [start, end) and the advance of their glyphs, of which kern is the kerning
// before the cluster.
struct measured {
    uint32_t start, end;
    int64_t width;
    int32_t kern;
};

std::vector<measured> measure(const glyph_run &run, const char *line, size_t len, bool shaped, text_breaker *b)
{
    std::vector<measured> m;
    for (const run_glyph &g : run.glyphs)
        m.push_back({g.cluster, 0, int64_t{g.kern} + g.advance, g.kern});
    std::stable_sort(m.begin(), m.end(), [](const measured &a, const measured &b) { return a.start < b.start; });
    size_t kept = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (kept > 0 && m[kept - 1].start == m[i].start)
            m[kept - 1].width += m[i].width;
        else
            m[kept++] = m[i];
    }
    m.resize(kept);
    // Walked code points gather into grapheme clusters, as a font's lines do: no line
    // ends between an e and its accent.
    if (!shaped && b != nullptr && !m.empty()) {
        kept = 1;
        for (size_t i = 1; i < m.size(); ++i) {
            if (breaker_is_boundary(b, break_kind::grapheme, line, len, m[i].start))
                m[kept++] = m[i];
            else
                m[kept - 1].width += m[i].width;
        }
        m.resize(kept);
    }
    for (size_t i = 0; i < m.size(); ++i)
        m[i].end = i + 1 < m.size() ? m[i + 1].start : static_cast<uint32_t>(len);
    return m;
}

bool cuts_cluster(const std::vector<measured> &m, size_t at)
{
    const auto after = std::lower_bound(m.begin(), m.end(), at, [](const measured &c, size_t a) { return c.start < a; });
    return after != m.begin() && std::prev(after)->end > at;
}

// How far past a line's closing spaces the line-breaking rules are shown the text,
// as a font's paragraph shows them: a boundary depends on what follows it.
constexpr size_t lookahead_bytes = 16;

// The hard line's bytes [0, len) broken into lines of at most max_width as
// ren_font_draw_paragraph breaks a font's: from each line's start, the longest run
// of whole clusters that fits, with the spaces after it, ended at the last
// opportunity of the line-breaking rules within it (not inside a cluster), the rules
// shown the line from its start; the whole run when no opportunity is there; one
// cluster when none fits. The lines' lengths.
std::vector<size_t> break_hard_line(const char *line, size_t len, const std::vector<measured> &m, int max_width,
                                    text_breaker *b)
{
    std::vector<size_t> lengths;
    size_t first = 0;
    for (size_t start = 0; start < len;) {
        int64_t sum = first < m.size() ? -int64_t{m[first].kern} : 0;
        size_t k = first;
        while (k < m.size() && whole_pixels(sum + m[k].width) <= max_width)
            sum += m[k++].width;
        const size_t fit_end = k < m.size() ? m[k].start : len;
        size_t spaced = fit_end;
        while (spaced < len && line[spaced] == ' ')
            ++spaced;
        size_t end = spaced == len ? len : 0;
        if (end == 0 && b != nullptr) {
            const char *window = line + start;
            const size_t known = std::min(len, spaced + lookahead_bytes) - start;
            for (size_t at = breaker_line_at_or_before(b, window, known, spaced - start, nullptr); at > 0;
                 at = breaker_line_at_or_before(b, window, known, at - 1, nullptr))
                if (!cuts_cluster(m, start + at)) {
                    end = start + at;
                    break;
                }
        }
        if (end <= start)
            end = fit_end;
        if (end <= start) // not even one cluster fits: it takes the line alone
            end = first < m.size() ? m[first].end : len;
        lengths.push_back(end - start);
        start = end;
        while (first < m.size() && m[first].start < start)
            ++first;
    }
    return lengths;
}

int aligned_x(const ren_rect &box, int align, int width)
{
    const int64_t room = int64_t{box.w} - width;
    const int64_t offset = align == REN_ALIGN_CENTER ? room / 2 : align == REN_ALIGN_RIGHT ? room : 0;
    return static_cast<int>(static_cast<uint32_t>(box.x) + static_cast<uint32_t>(offset));
}

// The line's text (bytes before text, line-relative) on screen in its run: from the
// leftmost to the rightmost edge of the glyphs of its clusters. Nothing for a line of
// spaces alone.
struct extent {
    int64_t left, right;
};

extent text_extent(const glyph_run &run, size_t text)
{
    extent e{INT64_MAX, INT64_MIN};
    int64_t pen = 0;
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
        const run_glyph &g = run.glyphs[i];
        pen += g.kern;
        const int64_t right = i + 1 < run.glyphs.size() ? pen + g.advance + run.glyphs[i + 1].kern : run.advance;
        if (g.cluster < text) {
            e.left = std::min(e.left, pen);
            e.right = std::max(e.right, right);
        }
        pen += g.advance;
    }
    return e.left > e.right ? extent{0, 0} : e;
}

// The tallest line height and lowest baseline of the spans over bytes [from, to)
// (the span at from when they are the same).
void line_metrics(const spans_layout &l, size_t from, size_t to, int *height, int *baseline)
{
    *height = 0;
    *baseline = 0;
    const size_t first = span_at(l, from);
    for (size_t s = first; s < l.spans.size(); ++s) {
        const span_style &span = l.spans[s];
        if (s > first && span.start >= to)
            break;
        if (s > first && span.start == span.end)
            continue;
        *height = std::max(*height, span.font->line_height);
        *baseline = std::max(*baseline, span.font->baseline);
    }
}

int add_wrapping(int a, int b)
{
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Fills in where a line goes, from its run and its spans.
void place_line(const spans_layout &l, const ren_rect &box, int align, int y, spans_line *line)
{
    size_t text = line->len;
    while (text > 0 && l.str[line->start + text - 1] == ' ')
        --text;
    line->text = static_cast<uint32_t>(text);
    const extent e = text_extent(line->run, text);
    line->from_64 = e.left;
    line->x = aligned_x(box, align, static_cast<int>(std::clamp<int64_t>(whole_pixels(e.right - e.left), 0, INT_MAX)));
    line->y = y;
    line_metrics(l, line->start, line->start + line->len, &line->height, &line->baseline);
}

} // namespace

int spans_lay_out(const char *str, size_t len, const std::vector<span_style> &spans, const ren_rect &box, int align,
                  breaker_on_demand *breaker, spans_layout *out)
{
    if (spans.empty() || spans.front().start != 0 || spans.back().end != len)
        return REN_INVAL;
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].end < spans[i].start || (i > 0 && spans[i].start != spans[i - 1].end))
            return REN_INVAL;
    out->str = str;
    out->len = len;
    out->spans = spans;
    out->fonts.clear();
    out->lines.clear();
    out->shaped = std::any_of(spans.begin(), spans.end(), [](const span_style &s) { return s.font->shaping; });
    line_maker maker;
    maker.l = out;
    maker.groups = make_groups(out);
    struct buffer_holder {
        hb_buffer_t *b;
        ~buffer_holder() { hb_buffer_destroy(b); }
    } buffer{out->shaped ? hb_buffer_create() : nullptr};
    maker.buffer = buffer.b;
    for (layout_font *f : out->fonts) {
        maker.hbs.push_back(f->hb);
        maker.atlases.push_back(f->atlas);
    }
    int y = box.y;
    int64_t height = 0;
    glyph_run whole;
    for (size_t from = 0; from < len;) {
        const char *feed = static_cast<const char *>(memchr(str + from, '\n', len - from));
        const size_t to = feed != nullptr ? static_cast<size_t>(feed - str) : len;
        std::vector<size_t> lengths;
        if (to > from) {
            maker.run_of(from, to, &whole);
            text_breaker *b = breaker->get();
            lengths = break_hard_line(str + from, to - from, measure(whole, str + from, to - from, out->shaped, b),
                                      box.w, b);
        } else {
            lengths.push_back(0); // an empty line of its own
        }
        for (size_t bytes : lengths) {
            spans_line &line = out->lines.emplace_back();
            line.start = static_cast<uint32_t>(from);
            line.len = static_cast<uint32_t>(bytes);
            maker.run_of(from, from + bytes, &line.run);
            place_line(*out, box, align, y, &line);
            y = add_wrapping(y, line.height);
            height += line.height;
            from += bytes;
        }
        from = to + 1; // past the line feed; a closing one starts no line
    }
    out->height = static_cast<int>(std::min<int64_t>(height, INT_MAX));
    out->after_y = y;
    return REN_SUCCESS;
}

std::vector<span_colour> spans_colours(const spans_layout &l)
{
    std::vector<span_colour> colours;
    for (const span_style &s : l.spans)
        if (s.end > s.start && std::find(colours.begin(), colours.end(), s.colour) == colours.end())
            colours.push_back(s.colour);
    return colours;
}

int spans_lay_out_colour(const spans_layout &l, const span_colour &colour, layout_batch *b,
                         const layout_target *target)
{
    for (const spans_line &line : l.lines) {
        const std::vector<run_glyph> &glyphs = line.run.glyphs;
        int64_t pen = 0;
        for (size_t i = 0; i < glyphs.size();) {
            // A stretch of glyphs of one span side by side, and where it starts.
            const size_t span = span_at(l, line.start + glyphs[i].cluster);
            const int64_t start = pen + glyphs[i].kern;
            size_t j = i;
            for (; j < glyphs.size() && span_at(l, line.start + glyphs[j].cluster) == span; ++j)
                pen += glyphs[j].kern + glyphs[j].advance;
            if (l.spans[span].colour == colour) {
                // Closing spaces left of the text (right to left) draw nothing: a
                // stretch starting among them is placed from where the text starts,
                // as the line drawn without them would be.
                const int64_t from = std::max(start, line.from_64);
                const int x = add_wrapping(line.x, static_cast<int>(whole_pixels(from - line.from_64)));
                if (int code = layout_glyphs(b, glyphs.data() + i, j - i, l.fonts.data(), from, x, line.y,
                                             line.baseline, target);
                    code != REN_SUCCESS)
                    return code;
            }
            i = j;
        }
    }
    return REN_SUCCESS;
}

void spans_caret_text(spans_layout *l, const ren_rect &box, int align, breaker_on_demand *breaker, caret_text *out)
{
    out->str = l->str;
    out->len = l->len;
    out->lines.clear();
    for (spans_line &line : l->lines) {
        const run_edit &e = caret_clusters(&line.run, l->str + line.start, line.len, l->shaped, breaker);
        out->lines.push_back({line.start, line.len, line.x, line.from_64, line.y, line.height, e});
    }
    if (out->lines.empty() || l->str[l->len - 1] == '\n') {
        int height = 0, baseline = 0;
        line_metrics(*l, l->len, l->len, &height, &baseline);
        out->lines.push_back({static_cast<uint32_t>(l->len), 0, aligned_x(box, align, 0), 0, l->after_y, height, {}});
    }
}
