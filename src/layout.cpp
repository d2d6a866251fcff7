// layout: lines become glyph runs here, and every user reads the runs. A string is
// split at its line feeds in one place (each_line); a line's run comes from the
// shaper or from the code-point walk, remembered by the line's text; drawing lays
// each run's quads into its fonts' pending quads and trace lines into the batch,
// measuring, fitting, breaking and paragraphs add up the runs' clusters. Owns each
// font's memos, pending quads and remembered lines and the batch's storage; the
// atlas and its cache belong to font, textures and draws to the GL side, reached
// only through a layout_target.
#include "layout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "breaks.h"
#include "cache.h"
#include "glyph_run.h"
#include "ren_core.h"
#include "shape.h"
#include "utf8.h"
#include "util.h"
#include <hb.h>

namespace {

constexpr unsigned int page_cells = font_page_cells;
constexpr unsigned int atlas_cells = font_most_pages * font_page_cells;
constexpr size_t trace_capacity = 65536;
constexpr uint32_t no_glyph = UINT32_MAX; // no glyph before, at a line's start
constexpr size_t batch_vertices = size_t{layout_batch_glyphs} * 6;
// Lines up to this long are remembered whole. A longer one is laid out for the call
// alone, and with shaping off a piece of this many glyphs at a time, so its memory
// stays bounded however long it is.
constexpr size_t remembered_line_bytes = 4096;
constexpr size_t piece_glyphs = 4096;
// How far past a candidate break the line-breaking rules are shown the text: a
// boundary depends on what follows it, and this much matches the whole text's.
constexpr size_t lookahead_bytes = 16;

int saturated(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX));
}

// 1/64 px to whole pixels, to the nearest.
int64_t whole_pixels(int64_t x)
{
    return (x + 32) >> 6;
}

int32_t saturated_32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Calls use(line, len) for each line of str (null: none), split at line feeds: an
// empty string is no line, and a line feed always starts another, empty when the
// string ends there. use returning false ends the walk.
template <typename Use>
void each_line(const char *str, Use use)
{
    if (str == nullptr || *str == '\0')
        return;
    for (const char *line = str;; ++line) {
        const size_t len = utf8_line_length(line);
        if (!use(line, len))
            return;
        line += len;
        if (*line == '\0')
            return;
    }
}

} // namespace

// >>glyph memos ----------------------------------------------------------------------

namespace {

// What drawing a cached glyph takes, worked out once per cell: the seven numbers of
// a glyph do not change while it keeps its cell, and formatting its trace line is
// most of what printing one costs. A memo whose record still carries the key it was
// made for describes that record.
using lanes = uint32_t __attribute__((vector_size(16))); // one v_text, wrapping sums

// The trace text lives apart, so the memos a draw reads stay few cache lines.
struct glyph_memo {
    // The quad's corners with the pen at (0, 0): bottom-left, bottom-right,
    // top-right, top-left. A quad is these moved by the pen.
    lanes corners[4];
    const font_glyph *g; // the cache's record; null for none
    uint32_t codepoint;
    uint16_t cell;
    uint16_t len; // of its trace line; 0 when the batch makes no trace lines
};

// "g: u=", seven numbers of at most 11 characters, six " v=", "\n" and the NUL
struct trace_line {
    char text[104];
};
static_assert(sizeof(lanes) == sizeof(v_text) && atlas_cells <= UINT16_MAX);

int format_trace(char *to, size_t room, const font_glyph *g)
{
    return snprintf(to, room, "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n", static_cast<int>(g->u),
                    static_cast<int>(g->v), static_cast<int>(g->w), static_cast<int>(g->h),
                    static_cast<int>(g->a), static_cast<int>(g->x), static_cast<int>(g->y));
}

} // namespace

// A page's worth of memos more as a glyph of a higher page is first drawn: a font
// of one page keeps one page of them.
struct glyph_memos {
    std::vector<glyph_memo> cells = std::vector<glyph_memo>(page_cells);
    std::vector<trace_line> lines = std::vector<trace_line>(page_cells); // of each cell's memo
    uint32_t page_height; // texel rows of a page: a quad's v starts at its page's
};

namespace {

void remember(glyph_memo *m, trace_line *line, const font_glyph *g, unsigned int cell, bool traced,
              uint32_t page_height)
{
    uint32_t right = g->x + g->w;
    uint32_t bottom = g->y + g->h;
    const uint32_t v0 = g->page * page_height + g->v;
    uint32_t u1 = g->u + g->w;
    uint32_t v1 = v0 + g->h;
    m->corners[0] = lanes{g->x, bottom, g->u, v1};
    m->corners[1] = lanes{right, bottom, u1, v1};
    m->corners[2] = lanes{right, g->y, u1, v0};
    m->corners[3] = lanes{g->x, g->y, g->u, v0};
    m->g = g;
    m->codepoint = g->codepoint;
    m->cell = static_cast<uint16_t>(cell);
    m->len = traced ? static_cast<uint16_t>(format_trace(line->text, sizeof line->text, g)) : 0;
}

// Memos up to cell's page, empty where new.
[[gnu::always_inline]] inline void memos_cover(glyph_memos *memos, unsigned int cell)
{
    if (cell >= memos->cells.size()) [[unlikely]] {
        const size_t cells = (cell / page_cells + 1) * page_cells;
        memos->cells.resize(cells);
        memos->lines.resize(cells);
    }
}

// The memo of a record the cache has just returned, from its cell.
[[gnu::always_inline]] inline const glyph_memo &memo_of(glyph_memos *memos, const font_glyph *g, unsigned int cell,
                                                        bool traced)
{
    memos_cover(memos, cell);
    glyph_memo &m = memos->cells[cell];
    if (m.g != g || m.codepoint != g->codepoint || (traced && m.len == 0))
        remember(&m, &memos->lines[cell], g, cell, traced, memos->page_height);
    return m;
}

} // namespace

// >>remembered lines and fallbacks ---------------------------------------------------

namespace {

// A run's clusters in logical order: bytes [start, end) of the line, the advance
// of their glyphs and, of that, the kerning with the glyph before the cluster.
struct cluster_span {
    uint32_t start, end;
    int64_t width;
    int32_t kern;
};

// Where drawing last put a glyph of a run: its key (its quarter included), its
// place from the line's start in whole pixels (y up from the baseline), its font
// and the cell that held it; no_cell until it is drawn. Valid while that cell's memo
// and record still carry the key.
constexpr uint16_t no_cell = UINT16_MAX;
struct placed_glyph {
    uint32_t key;
    int32_t x, y;
    uint16_t cell;
    int16_t font;
};

// A line's run with what drawing it last found.
struct run_entry {
    std::string text;
    glyph_run run;
    bool used;
    bool shaped, kerned; // the rules it was laid out by
    bool subpixel;       // the placement its glyphs were last placed with
    std::vector<placed_glyph> placed;
    // The line's font's count of glyphs given a cell when every glyph of the run,
    // all of that font, was last placed with no cell changing meanwhile: while the
    // count stays the same, every place is still right. no_count: not known.
    uint64_t settled;
    bool one_font; // every glyph is of the line's own font
};
constexpr uint64_t no_count = UINT64_MAX;

// What drawing knew of e's glyphs, forgotten when its run is made anew.
void forget_placed(run_entry *e)
{
    e->placed.assign(e->run.glyphs.size(), placed_glyph{0, 0, 0, no_cell, 0});
    e->settled = no_count;
    e->one_font = std::all_of(e->run.glyphs.begin(), e->run.glyphs.end(), [](const run_glyph &g) { return g.font == 0; });
}

} // namespace

// Lines laid out lately, found again by their bytes: a screen draws the same lines
// frame after frame, and laying a line out costs more than its glyphs once they
// are cached.
struct run_memo {
    std::array<run_entry, 64> entries;
    run_entry scratch;           // a line too long to remember, or a piece of one
    glyph_run walked;            // the start of a line walked for fitting
    glyph_run joined;            // a long line's pieces together, for editing
    std::vector<line_code> codes; // a line decoded for the shaper
    std::vector<hb_font_t *> hbs;  // the fonts it is shaped with
    std::vector<font_atlas *> atlases;
    std::vector<cluster_span> spans;
    hb_buffer_t *buffer;         // shaped in, line after line
    text_breaker *breaker;       // made when first asked for; null if it cannot be
    bool breaker_tried;
};

// The font of a code point, by code point: looking it up in the font's character map
// for every glyph costs more than the glyph itself once it is cached.
struct fallback_memo {
    struct entry {
        uint32_t code;
        int32_t font; // 0: the font itself, i: its fallback i - 1
    };
    std::array<entry, 1024> entries;
};

namespace {

// The lines laid out and the fonts chosen for code points, when the rules or the
// fallback list change: they may name fonts no longer on it.
void forget_lines(layout_font *f)
{
    if (f->chosen != nullptr)
        f->chosen->entries.fill({UINT32_MAX, 0});
    for (run_entry &e : f->runs->entries)
        e.used = false;
}

bool maps(const layout_font *f, unsigned int cp)
{
    return font_code_metrics(f->atlas, cp).glyph != 0;
}

// The font of a run glyph: f, or its fallback font - 1.
layout_font *font_at(layout_font *f, int32_t font)
{
    return font == 0 ? f : f->fallbacks[font - 1];
}

// Which font draws cp: 0 for f, i for its fallback i - 1, the first that maps it;
// f when none does.
// The first of f and its fallbacks that maps cp: 0 for f, i for fallback i - 1;
// -1 when none does.
int32_t first_mapping(const layout_font *f, unsigned int cp)
{
    if (maps(f, cp))
        return 0;
    for (int i = 0; i < f->fallback_count; ++i)
        if (maps(f->fallbacks[i], cp))
            return i + 1;
    return -1;
}

// Which font draws cp: 0 for f, i for its fallback i - 1, the first that maps it;
// f when none does, after the finder, if any, has had its chance to add one.
[[gnu::always_inline]] inline int32_t font_index_for(layout_font *f, unsigned int cp)
{
    if (f->chosen == nullptr)
        return 0;
    fallback_memo::entry &e = f->chosen->entries[(cp * 2654435761u) >> 22];
    if (e.code != cp) {
        int32_t font = first_mapping(f, cp);
        if (font < 0 && f->find_fallback != nullptr) {
            // A fallback added now empties the memo; this entry is written after.
            f->find_fallback(f, cp);
            font = first_mapping(f, cp);
        }
        e = {cp, std::max(font, 0)};
    }
    return e.font;
}

} // namespace

layout_font layout_font_make(font_atlas *atlas, void *owner, layout_rules rules)
{
    layout_font f{};
    f.atlas = atlas;
    f.rules = rules;
    f.kerning = font_kerns(atlas);
    f.pending.quads = vtstack_init();
    f.owner = owner;
    try {
        f.memos = new glyph_memos();
        f.memos->page_height = atlas->height;
        f.runs = new run_memo();
        f.runs->buffer = hb_buffer_create();
        if (!hb_buffer_allocation_successful(f.runs->buffer))
            throw std::bad_alloc();
        f.hb = shape_font_make(atlas);
    } catch (...) {
        layout_font_free(&f);
        throw;
    }
    // The font's own lines, as HarfBuzz reads its metrics at the scale it shapes
    // with; the cell's for the demo's rules.
    const shape_extents e = shape_font_extents(f.hb);
    f.ascent = static_cast<int>(whole_pixels(e.ascent));
    f.descent = static_cast<int>(whole_pixels(-int64_t{e.descent}));
    f.line_gap = static_cast<int>(whole_pixels(e.line_gap));
    f.em_64 = shape_font_em_64(f.hb);
    if (rules == layout_rules::cells) {
        f.line_height = static_cast<int>(atlas->glyph_max_h);
        f.baseline = static_cast<int>(atlas->glyph_max_h);
    } else {
        f.line_height = static_cast<int>(whole_pixels(int64_t{e.ascent} - e.descent + e.line_gap));
        f.baseline = static_cast<int>(whole_pixels(e.ascent));
    }
    return f;
}

void layout_font_free(layout_font *f)
{
    if (f == nullptr)
        return;
    delete f->memos;
    delete f->chosen;
    if (f->runs != nullptr) {
        hb_buffer_destroy(f->runs->buffer);
        breaker_free(f->runs->breaker);
    }
    delete f->runs;
    shape_font_free(f->hb);
    vtstack_free(&f->pending.quads);
    efree(f->pending.sampled);
    efree(f->fallbacks);
    *f = {};
}

void layout_quads_empty(layout_quads *q)
{
    vtstack_clear(&q->quads);
    if (q->sampled != nullptr)
        memset(q->sampled, 0, q->sampled_top);
    q->sampled_top = 0;
    q->sampled_read = 0;
}

void layout_forget_pages(layout_font *f, uint64_t pages)
{
    auto gone = [pages](unsigned int cell) {
        return cell / page_cells < font_most_pages && (pages >> (cell / page_cells) & 1) != 0;
    };
    for (size_t cell = 0; cell < f->memos->cells.size(); ++cell)
        if (gone(static_cast<unsigned int>(cell)))
            f->memos->cells[cell] = {};
    vtstack &s = f->pending.quads;
    const uint32_t cell_w = f->atlas->glyph_max_w, cell_h = f->atlas->glyph_max_h;
    const uint32_t columns = f->atlas->width / cell_w;
    int kept = 0;
    for (int at = 0; at + 6 <= s.idx; at += 6) {
        // A quad's fifth vertex is its top-left corner, its cell's corner.
        const vec2_i &corner = s.items[at + 4].uv;
        const unsigned int cell =
            static_cast<uint32_t>(corner.v) / cell_h * columns + static_cast<uint32_t>(corner.u) / cell_w;
        if (gone(cell))
            continue;
        memmove(s.items + kept, s.items + at, 6 * sizeof(v_text));
        kept += 6;
    }
    s.idx = kept;
    // What the kept quads sample is read back again when a new glyph asks.
    if (f->pending.sampled != nullptr)
        memset(f->pending.sampled, 0, f->pending.sampled_top);
    f->pending.sampled_top = 0;
    f->pending.sampled_read = 0;
}

bool layout_add_fallback(layout_font *f, layout_font *fallback)
{
    if (fallback == f)
        return false;
    for (int i = 0; i < f->fallback_count; ++i)
        if (f->fallbacks[i] == fallback)
            return false;
    if (f->chosen == nullptr)
        f->chosen = new fallback_memo();
    auto **grown = static_cast<layout_font **>(xmalloc(sizeof(layout_font *) * (f->fallback_count + 1)));
    if (f->fallback_count > 0)
        memcpy(grown, f->fallbacks, sizeof(layout_font *) * f->fallback_count);
    efree(f->fallbacks);
    f->fallbacks = grown;
    f->fallbacks[f->fallback_count++] = fallback;
    forget_lines(f);
    return true;
}

void layout_set_fallback_finder(layout_font *f, void (*find)(layout_font *f, unsigned int cp))
{
    if (f->chosen == nullptr)
        f->chosen = new fallback_memo();
    f->find_fallback = find;
    forget_lines(f);
}

void layout_remove_fallback(layout_font *f, const layout_font *fallback)
{
    for (int i = 0; i < f->fallback_count; ++i)
        if (f->fallbacks[i] == fallback) {
            memmove(f->fallbacks + i, f->fallbacks + i + 1, sizeof(layout_font *) * (f->fallback_count - i - 1));
            --f->fallback_count;
            forget_lines(f);
            return;
        }
}

// >>runs ------------------------------------------------------------------------------

namespace {

// Where the code-point walk is along a line: the next byte, the pen in pixels and
// rounded to 1/64 px, and the glyph before with its font (kerning pairs two glyphs
// of one font).
struct walk_cursor {
    size_t offset = 0;
    double pen = 0;
    int64_t pen_64 = 0;
    uint32_t left = no_glyph;
    int32_t left_font = 0;
};

int64_t to_64(double px)
{
    return static_cast<int64_t>(std::clamp(std::nearbyint(px * 64.0), -0x1p60, 0x1p60));
}

// Appends the glyphs of line[c->offset, len) to run, one a code point as f and its
// fallbacks map it, at f's rules' advances and kerning: until the line's end,
// max_glyphs glyphs, or the first glyph whose end passes stop_64. By the font's
// rules the pen sums advances and kerning unrounded and each position is that sum
// rounded to 1/64 px, so nothing drifts however long the line; a glyph's kern and
// advance are the steps between those rounded positions, so they add up to them.
void walk_line(layout_font *f, const char *line, size_t len, walk_cursor *c, size_t max_glyphs, int64_t stop_64,
               glyph_run *run)
{
    const bool cells = f->rules == layout_rules::cells;
    run->edit.made = false;
    for (size_t added = 0; c->offset < len && added < max_glyphs; ++added) {
        // A line of unknown length ends at its line feed or NUL; the decoder never
        // reads past a NUL, which no sequence continues into.
        if (len == utf8_to_line_end && (line[c->offset] == '\n' || line[c->offset] == '\0'))
            break;
        uint32_t cp = 0;
        const size_t n = utf8_decode(line + c->offset, len - c->offset, &cp);
        const int32_t index = font_index_for(f, cp);
        layout_font *font = font_at(f, index);
        const font_metrics m = font_code_metrics(font->atlas, cp);
        const bool pairs = c->left != no_glyph && c->left_font == index && font->kerning;
        const double scale = font_scale(font->atlas);
        if (cells) {
            c->pen += pairs ? font_kerning(font->atlas, c->left, m.glyph) : 0;
        } else if (pairs) {
            c->pen += font_kerning_units(font->atlas, c->left, m.glyph) * scale;
        }
        const int64_t x = to_64(c->pen);
        c->pen += cells ? static_cast<double>(static_cast<int32_t>(m.advance)) : m.advance_units * scale;
        const int64_t end = to_64(c->pen);
        run->glyphs.push_back({cp, m.glyph, index, 0, x, saturated_32(end - x), saturated_32(x - c->pen_64),
                               static_cast<uint32_t>(c->offset)});
        c->pen_64 = end;
        c->offset += n;
        c->left = m.glyph;
        c->left_font = index;
        if (end > stop_64)
            break;
    }
    run->advance = c->pen_64;
}

void shape_into(layout_font *f, const char *line, size_t len, glyph_run *out)
{
    run_memo *m = f->runs;
    utf8_decode_line(line, len, &m->codes);
    // The finder first: the fonts it adds are shaped with.
    if (f->find_fallback != nullptr)
        for (const line_code &c : m->codes)
            (void)font_index_for(f, c.cp);
    m->hbs.clear();
    m->atlases.clear();
    for (int i = 0; i <= f->fallback_count; ++i) {
        m->hbs.push_back(font_at(f, i)->hb);
        m->atlases.push_back(font_at(f, i)->atlas);
    }
    shape_line(m->codes, m->hbs.data(), m->atlases.data(), 1 + f->fallback_count, m->buffer, out);
}

// Makes e the run of the line's len bytes, whole.
void lay_out_whole(layout_font *f, const char *line, size_t len, run_entry *e)
{
    e->run.glyphs.clear();
    if (f->shaping) {
        shape_into(f, line, len, &e->run);
    } else {
        walk_cursor c;
        walk_line(f, line, len, &c, SIZE_MAX, INT64_MAX, &e->run);
    }
    e->shaped = f->shaping;
    e->kerned = f->kerning;
    forget_placed(e);
}

uint64_t hash_of(const char *s, size_t len)
{
    uint64_t h = 0x9e3779b97f4a7c15u ^ len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word = 0;
        memcpy(&word, s + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdu;
        h ^= h >> 32;
    }
    for (; i < len; ++i)
        h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3u;
    return h ^ (h >> 29);
}

// f's breaker, made on first use; null when ICU cannot give one, and then text
// breaks only where whole clusters stop fitting.
text_breaker *breaker_of(layout_font *f)
{
    if (!f->runs->breaker_tried) {
        f->runs->breaker_tried = true;
        f->runs->breaker = breaker_make();
    }
    return f->runs->breaker;
}

// Each call's text is new to the breaker, even at the address and length of the last
// one: a program may have rewritten it in place since.
void forget_breaker_text(layout_font *f)
{
    if (f->runs->breaker != nullptr)
        breaker_forget_text(f->runs->breaker);
}

// A walked run's code points gathered into grapheme clusters (e + U+0301 is one):
// fitting and breaking never cut one. text[0, len) is the line the spans index.
// ASCII beside ASCII is always a boundary within a line, so most text asks ICU
// nothing.
void merge_graphemes(text_breaker *breaker, const char *text, size_t len, std::vector<cluster_span> *spans,
                     size_t from = 0)
{
    if (breaker == nullptr || spans->size() <= from)
        return;
    size_t kept = from + 1;
    for (size_t i = kept; i < spans->size(); ++i) {
        const cluster_span &s = (*spans)[i];
        const bool ascii_pair = static_cast<unsigned char>(text[s.start]) < 0x80 &&
                                static_cast<unsigned char>(text[(*spans)[kept - 1].start]) < 0x80;
        if (!ascii_pair && !breaker_is_boundary(breaker, break_kind::grapheme, text, len, s.start)) {
            (*spans)[kept - 1].width += s.width;
            (*spans)[kept - 1].end = s.end;
        } else {
            (*spans)[kept++] = s;
        }
    }
    spans->resize(kept);
}

// A run this long is not remembered: the memo's memory stays bounded in bytes.
constexpr size_t remembered_glyphs = 8192;

// The scratch entry, its storage given back when a long line left it large.
run_entry &scratch_of(layout_font *f)
{
    run_entry &e = f->runs->scratch;
    if (e.run.glyphs.capacity() > 2 * remembered_glyphs) {
        e.run.glyphs = {};
        e.placed = {};
    }
    return e;
}

// The run of a line of at most remembered_line_bytes, from the memo when it was
// laid out lately by the same rules; valid until the next call for f.
run_entry &run_of(layout_font *f, const char *line, size_t len)
{
    run_entry &e = f->runs->entries[hash_of(line, len) % f->runs->entries.size()];
    if (e.used && e.shaped == f->shaping && e.kerned == f->kerning && e.text.size() == len &&
        memcmp(e.text.data(), line, len) == 0)
        return e;
    e.used = false; // until it is whole again
    lay_out_whole(f, line, len, &e);
    if (e.run.glyphs.size() > remembered_glyphs) {
        run_entry &scratch = scratch_of(f);
        std::swap(scratch.run, e.run);
        std::swap(scratch.placed, e.placed);
        scratch.shaped = e.shaped;
        scratch.kerned = e.kerned;
        e.run.glyphs = {};
        e.placed = {};
        return scratch;
    }
    e.text.assign(line, len);
    e.used = true;
    return e;
}

// Where a shaped piece of a long line that starts at start ends: at the last
// line-break opportunity within remembered_line_bytes of it, else at the last
// grapheme boundary, else at a code point's; the line's end when it is near.
size_t piece_end(layout_font *f, const char *line, size_t len, size_t start)
{
    if (len - start <= remembered_line_bytes)
        return len;
    const char *text = line + start;
    const size_t window = std::min(len - start, remembered_line_bytes + lookahead_bytes);
    size_t cut = 0;
    if (text_breaker *b = breaker_of(f)) {
        cut = breaker_line_at_or_before(b, text, window, remembered_line_bytes, nullptr);
        if (cut == 0)
            cut = breaker_prev(b, break_kind::grapheme, text, window, remembered_line_bytes + 1);
    }
    if (cut == 0) {
        cut = remembered_line_bytes;
        while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
            --cut;
    }
    return start + cut;
}

// Calls use(entry, end) for each piece of the line's run up to byte end, each placed from the line's
// start: the whole run for a line that is remembered, else pieces of at most
// piece_glyphs glyphs walked, or of at most remembered_line_bytes cut at break
// opportunities and shaped each on its own. use returning false ends it; false then.
template <typename Use>
bool each_piece(layout_font *f, const char *line, size_t len, Use use)
{
    if (len <= remembered_line_bytes)
        return use(run_of(f, line, len), len);
    run_entry &e = scratch_of(f);
    e.shaped = f->shaping;
    e.kerned = f->kerning;
    if (f->shaping) {
        int64_t pen = 0;
        for (size_t start = 0; start < len;) {
            const size_t end = piece_end(f, line, len, start);
            shape_into(f, line + start, end - start, &e.run);
            for (run_glyph &g : e.run.glyphs) {
                g.x += pen;
                g.cluster += static_cast<uint32_t>(start);
            }
            pen += e.run.advance;
            e.run.advance = pen;
            forget_placed(&e);
            if (!use(e, end))
                return false;
            start = end;
        }
        return true;
    }
    walk_cursor c;
    while (c.offset < len) {
        e.run.glyphs.clear();
        walk_line(f, line, len, &c, piece_glyphs, INT64_MAX, &e.run);
        forget_placed(&e);
        if (!use(e, c.offset))
            return false;
    }
    return true;
}

// The run's clusters in logical order into spans; end is where the run's last
// cluster ends. A walked run is a cluster a glyph, already in order; a shaped one's
// glyphs are gathered by the cluster they name.
void spans_of(const glyph_run &run, bool shaped, size_t end, std::vector<cluster_span> *spans)
{
    spans->clear();
    for (const run_glyph &g : run.glyphs)
        spans->push_back({g.cluster, 0, int64_t{g.kern} + g.advance, g.kern});
    if (shaped) {
        // Left-to-right text comes in cluster order already.
        const auto by_start = [](const cluster_span &a, const cluster_span &b) { return a.start < b.start; };
        if (!std::is_sorted(spans->begin(), spans->end(), by_start))
            std::stable_sort(spans->begin(), spans->end(), by_start);
        size_t kept = 0;
        for (size_t i = 0; i < spans->size(); ++i) {
            if (kept > 0 && (*spans)[kept - 1].start == (*spans)[i].start)
                (*spans)[kept - 1].width += (*spans)[i].width;
            else
                (*spans)[kept++] = (*spans)[i];
        }
        spans->resize(kept);
    }
    for (size_t i = 0; i < spans->size(); ++i)
        (*spans)[i].end = i + 1 < spans->size() ? (*spans)[i + 1].start : static_cast<uint32_t>(end);
}

} // namespace

glyph_run &layout_line_run(layout_font *f, const char *line, size_t len)
{
    if (len <= remembered_line_bytes)
        return run_of(f, line, len).run;
    // A long line is drawn piece by piece: its run is the pieces, placed as drawn.
    glyph_run &joined = f->runs->joined;
    joined.glyphs.clear();
    joined.advance = 0;
    joined.edit.made = false;
    each_piece(f, line, len, [&](run_entry &e, size_t) {
        joined.glyphs.insert(joined.glyphs.end(), e.run.glyphs.begin(), e.run.glyphs.end());
        joined.advance = e.run.advance;
        return true;
    });
    return joined;
}

// >>batch and trace -------------------------------------------------------------------

namespace {

// Copies m's trace line (of lines, its font's) to `to`, which has room for a whole
// trace_line, and returns the end of the line. Copies of a fixed size compile to a
// few moves; most lines fit the short one.
[[gnu::always_inline]] inline char *copy_trace(char *to, const trace_line *lines, const glyph_memo &m)
{
    const char *text = lines[m.cell].text;
    if (m.len <= 48)
        memcpy(to, text, 48);
    else
        memcpy(to, text, sizeof(trace_line));
    return to + m.len;
}

void queue_trace(layout_batch *b, const glyph_memos *memos, const glyph_memo &m)
{
    if (b->trace_len + sizeof(trace_line) > trace_capacity)
        layout_flush_trace(b);
    b->trace_len = static_cast<size_t>(copy_trace(b->trace_text + b->trace_len, memos->lines.data(), m) - b->trace_text);
}

// Whether a waiting quad samples the cell. A quad's fifth vertex is its top-left
// corner, whose texel is its cell's corner; pages are stacked in v, so a row counted
// from page 0's top names a cell of its own page.
bool batch_samples(layout_quads *q, const font_atlas *atlas, unsigned int cell)
{
    if (q->sampled == nullptr)
        q->sampled = static_cast<uint8_t *>(xcalloc(atlas_cells, 1));
    const vtstack &s = q->quads;
    const uint32_t columns = atlas->width / atlas->glyph_max_w;
    for (; q->sampled_read + 6 <= s.idx; q->sampled_read += 6) {
        const vec2_i &corner = s.items[q->sampled_read + 4].uv;
        uint32_t column = static_cast<uint32_t>(corner.u) / atlas->glyph_max_w;
        uint32_t row = static_cast<uint32_t>(corner.v) / atlas->glyph_max_h;
        const uint32_t sampled = row * columns + column;
        q->sampled[sampled] = 1;
        q->sampled_top = std::max(q->sampled_top, sampled + 1);
    }
    return q->sampled[cell] != 0;
}

// Makes room for glyphs more quads, so a long line grows the batch once instead of
// eight vertices at a time; never more than one batch, as a longer string is drawn
// batch by batch. Nothing reads the batch past its count, so the room is not
// zeroed first: the vertices are written once. False when it cannot grow.
bool reserve_quads(vtstack *s, size_t glyphs)
{
    const size_t want = std::min(static_cast<size_t>(s->idx) + glyphs * 6, batch_vertices);
    if (want <= static_cast<size_t>(s->size))
        return true;
    return vtstack_enlarge(s, static_cast<int>(want - static_cast<size_t>(s->size))) == 0;
}

// Writes the quad of m with the pen at (x, y) to q, which has room for six
// vertices, and returns the end of the quad.
[[gnu::always_inline]] inline v_text *write_quad(v_text *q, const glyph_memo &m, uint32_t x, uint32_t y)
{
    const lanes pen = {x, y, 0, 0};
    const lanes bottom_left = m.corners[0] + pen;
    const lanes bottom_right = m.corners[1] + pen;
    const lanes top_right = m.corners[2] + pen;
    const lanes top_left = m.corners[3] + pen;
    memcpy(q + 0, &bottom_left, sizeof(v_text));
    memcpy(q + 1, &bottom_right, sizeof(v_text));
    memcpy(q + 2, &top_right, sizeof(v_text));
    memcpy(q + 3, &top_right, sizeof(v_text));
    memcpy(q + 4, &top_left, sizeof(v_text));
    memcpy(q + 5, &bottom_left, sizeof(v_text));
    return q + 6;
}

// False when the stack cannot grow to hold the quad. It grows by half again, so
// quads pushed one at a time are copied a bounded number of times each.
bool push_quad(vtstack *s, const glyph_memo &m, uint32_t x, uint32_t y)
{
    if (s->size - s->idx < 6 && vtstack_enlarge(s, std::max(8, std::min(s->size / 2, INT_MAX - s->size))) != 0)
        return false;
    s->idx = static_cast<int>(write_quad(s->items + s->idx, m, x, y) - s->items);
    return true;
}

} // namespace

layout_batch layout_batch_make(FILE *trace)
{
    layout_batch b{};
    b.trace = trace;
    if (trace != nullptr)
        b.trace_text = static_cast<char *>(xmalloc(trace_capacity));
    return b;
}

void layout_batch_free(layout_batch *b)
{
    if (b == nullptr)
        return;
    efree(b->trace_text);
    *b = {};
}

void layout_flush_trace(layout_batch *b)
{
    if (b->trace_len == 0)
        return;
    // One thread writes the stream, so its lock buys nothing.
    fwrite_unlocked(b->trace_text, 1, b->trace_len, b->trace);
    b->trace_len = 0;
}

// >>drawing ---------------------------------------------------------------------------

namespace {

// Where a glyph at x (1/64 px from its line's start) is placed: whole pixels from
// the line's start, and the quarter of a pixel its image is rasterised at.
struct placement {
    int64_t px;
    unsigned int quarter;
};

[[gnu::always_inline]] inline placement place_at(int64_t x, bool subpixel)
{
    if (!subpixel)
        return {whole_pixels(x), 0};
    const int64_t quarters = (x + 8) >> 4; // to the nearest quarter
    return {quarters >> 2, static_cast<unsigned int>(quarters & 3)};
}

// One drawing call: the string's font and batch, what it asks of its caller, and
// how it ended.
struct draw_call {
    layout_font *f; // the string's font; glyphs may come from its fallbacks
    layout_batch *b;
    const layout_target *target;
    bool traced;
    int result;

    bool fail(int code)
    {
        result = code;
        return false;
    }

    // A glyph just entered font's atlas in cell. It may have taken a cell that a
    // waiting quad samples; the texture still holds that cell's old glyph, so those
    // quads are drawn first. Then the texture follows the atlas.
    bool new_glyph_taken(layout_font *font, unsigned int cell)
    {
        if (batch_samples(&font->pending, font->atlas, cell)) {
            layout_flush_trace(b);
            if (int code = target->draw(target->user, font); code != REN_SUCCESS)
                return fail(code);
        }
        if (int code = target->upload(target->user, font); code != REN_SUCCESS)
            return fail(code);
        return true;
    }

    // g's quad in font's pending quads with its pen at (x, y), and its trace line.
    bool place(layout_font *font, const font_glyph *g, unsigned int cell, uint32_t x, uint32_t y)
    {
        const glyph_memo &m = memo_of(font->memos, g, cell, traced);
        if (traced)
            queue_trace(b, font->memos, m);
        if (static_cast<size_t>(font->pending.quads.idx) >= batch_vertices) {
            layout_flush_trace(b);
            if (int code = target->draw(target->user, font); code != REN_SUCCESS)
                return fail(code);
        }
        if (!push_quad(&font->pending.quads, m, x, y)) {
            errno = ENOMEM;
            return fail(REN_ERRNO);
        }
        return true;
    }

    // The pen's y of a glyph of font on a line whose box starts at line_y: a glyph's
    // record places it from the bottom of its own font's cell, which is moved onto
    // the line's baseline, then up by the glyph's own offset.
    uint32_t glyph_y(const layout_font *font, uint32_t line_y, int32_t offset_64) const
    {
        return line_y + static_cast<uint32_t>(f->baseline) - font->atlas->glyph_max_h -
               static_cast<uint32_t>(whole_pixels(offset_64));
    }

    // The glyphs of e from i on that are where drawing last found them, all of one
    // font and fewer than the touches before the cache's next wipe, laid out in one
    // go: their slots are marked and touched together at the end, no search in
    // between. Stops early where the quads or the trace buffer are full. The count
    // laid out.
    //
    // It is the hot path, so it keeps its cursors in locals: the stores of marks,
    // vertices and trace text could alias any field reached through a pointer.
    // Settled: every place of e is known right, nothing is checked. Paged: the
    // font has pages beside page 0, and the stretch stops before any page's cache
    // would reach its wipe; else every cell is page 0's.
    template <bool Traced, bool Settled, bool Paged>
    size_t draw_remembered(run_entry &e, size_t i, uint32_t x, uint32_t line_y)
    {
        const placed_glyph *const placed = e.placed.data();
        const int16_t index = placed[i].font;
        layout_font *const font = font_at(f, index);
        glyph_cache *cache = font_cache(font->atlas);
        const glyph_memo *const memos = font->memos->cells.data();
        uint8_t *const marks = b->touch_marks.data();
        // Touches each page takes before its wipe, less one, counted down.
        std::array<int, font_most_pages> room{};
        if constexpr (Paged)
            for (unsigned int page = 0; page < font_most_pages; ++page)
                if (glyph_cache *c = font_page_cache(font->atlas, page); c != nullptr)
                    room[page] = cache_touches_to_wipe(c) - 1;
        const size_t end = Paged ? e.placed.size()
                                 : std::min(e.placed.size(), i + static_cast<size_t>(cache_touches_to_wipe(cache) - 1));
        vtstack &quads = font->pending.quads;
        v_text *q = quads.items + quads.idx;
        v_text *q_end = quads.items + std::min(static_cast<size_t>(quads.size), batch_vertices);
        if (q_end - q < static_cast<ptrdiff_t>(6 * (end - i)) && reserve_quads(&quads, end - i)) {
            q = quads.items + quads.idx;
            q_end = quads.items + std::min(static_cast<size_t>(quads.size), batch_vertices);
        }
        // Without a trace there is no trace buffer to point into.
        char *t = Traced ? b->trace_text + b->trace_len : nullptr;
        char *const t_end = Traced ? b->trace_text + trace_capacity - sizeof(trace_line) : nullptr;
        const trace_line *const lines = font->memos->lines.data();
        const uint32_t y0 = glyph_y(font, line_y, 0);
        size_t j = i;
        for (; j < end && q_end - q >= 6 && (!Traced || t <= t_end); ++j) {
            const placed_glyph &p = placed[j];
            const glyph_memo &m = memos[p.cell];
            if constexpr (!Settled) {
                if (p.font != index || p.cell == no_cell)
                    break;
                // A memo that carries the key describes the cell's glyph as long as
                // the cell's record still carries it too.
                if (m.codepoint != p.key || m.g->codepoint != p.key)
                    break;
            }
            if (Traced && m.len == 0)
                break;
            if constexpr (Paged) {
                // A cell of a page released since is caught by its memo unless
                // settled, and nothing settles across a release.
                if (room[p.cell / page_cells] == 0)
                    break;
                --room[p.cell / page_cells];
            }
            marks[p.cell] = 1;
            if constexpr (Traced)
                t = copy_trace(t, lines, m);
            q = write_quad(q, m, x + static_cast<uint32_t>(p.x), y0 - static_cast<uint32_t>(p.y));
        }
        // A short stretch (glyphs of two fonts taking turns) touches its slots one
        // by one: the marked touch reads every slot's mark, worth it for many only.
        if (j - i <= 8) {
            for (size_t k = i; k < j; ++k) {
                marks[placed[k].cell] = 0;
                if constexpr (Paged)
                    font_touch_cell(font->atlas, placed[k].cell);
                else
                    cache_touch_slot(cache, placed[k].cell);
            }
        } else if constexpr (Paged) {
            // Each page's cells together, lowest page first.
            for (unsigned int page = 0; page < font_most_pages; ++page) {
                glyph_cache *c = font_page_cache(font->atlas, page);
                if (c == nullptr)
                    continue;
                const int touches = cache_touches_to_wipe(c) - 1 - room[page];
                if (touches > 0)
                    cache_touch_marked(c, std::span<uint8_t, page_cells>(marks + page * page_cells, page_cells),
                                       touches);
            }
        } else {
            cache_touch_marked(cache, std::span<uint8_t, page_cells>(marks, page_cells), static_cast<int>(j - i));
        }
        quads.idx = static_cast<int>(q - quads.items);
        if constexpr (Traced)
            b->trace_len = static_cast<size_t>(t - b->trace_text);
        return j - i;
    }

    size_t remembered_paged(run_entry &e, size_t i, uint32_t x, uint32_t line_y, bool settled)
    {
        if (settled)
            return traced ? draw_remembered<true, true, true>(e, i, x, line_y) : draw_remembered<false, true, true>(e, i, x, line_y);
        if (e.placed[i].cell == no_cell)
            return 0;
        return traced ? draw_remembered<true, false, true>(e, i, x, line_y) : draw_remembered<false, false, true>(e, i, x, line_y);
    }

    // Glyph i of e, of any font, from where drawing last found it when its cell still
    // holds it: one touch of its slot, no search. False when it is not there.
    bool draw_placed(run_entry &e, size_t i, uint32_t x, uint32_t line_y)
    {
        const placed_glyph &p = e.placed[i];
        if (p.cell == no_cell)
            return false;
        layout_font *font = font_at(f, p.font);
        const glyph_memo &m = font->memos->cells[p.cell];
        if (m.codepoint != p.key || m.g->codepoint != p.key)
            return false;
        font_touch_cell(font->atlas, p.cell);
        return place(font, m.g, p.cell, x + static_cast<uint32_t>(p.x), glyph_y(font, line_y, 0) - static_cast<uint32_t>(p.y));
    }

    // Glyph i of e looked up (rasterised on a miss) and laid out; where it went is
    // remembered in e.
    bool draw_looked_up(run_entry &e, size_t i, uint32_t x, uint32_t line_y)
    {
        const run_glyph &g = e.run.glyphs[i];
        layout_font *font = font_at(f, g.font);
        const placement at = place_at(g.x, f->subpixel);
        const uint32_t key = font_key(g.key, at.quarter);
        int updated = 0;
        const font_glyph *record = font_get_glyph(font->atlas, key, &updated);
        if (record == nullptr)
            return fail(REN_FONT);
        const unsigned int cell = font_glyph_cell(font->atlas, record);
        const auto y = static_cast<int32_t>(whole_pixels(g.y));
        // A cell is remembered once it has a memo, which every later check reads.
        memos_cover(font->memos, cell);
        e.placed[i] = {key, static_cast<int32_t>(at.px), y, static_cast<uint16_t>(cell), static_cast<int16_t>(g.font)};
        if (updated != 0 && !new_glyph_taken(font, cell))
            return false;
        return place(font, record, cell, x + static_cast<uint32_t>(at.px), glyph_y(font, line_y, g.y));
    }

    // e's glyphs with the line's start at x and its box's top at line_y.
    bool draw_run(run_entry &e, uint32_t x, uint32_t line_y)
    {
        const size_t n = e.run.glyphs.size();
        if (!reserve_quads(&f->pending.quads, n)) {
            errno = ENOMEM;
            return fail(REN_ERRNO);
        }
        if (e.subpixel != f->subpixel) {
            forget_placed(&e);
            e.subpixel = f->subpixel;
        }
        // Glyphs of several fonts take turns: each is found where it was and touched
        // on its own.
        if (!e.one_font) {
            for (size_t i = 0; i < n; ++i) {
                if (draw_placed(e, i, x, line_y))
                    continue;
                if (result != REN_SUCCESS || !draw_looked_up(e, i, x, line_y))
                    return false;
            }
            return true;
        }
        const uint64_t before = font_insertions(f->atlas);
        const bool settled = e.settled == before;
        const bool paged = font_page_count(f->atlas) > 1;
        for (size_t i = 0; i < n;) {
            size_t done = 0;
            if (paged)
                done = remembered_paged(e, i, x, line_y, settled);
            else if (settled)
                done = traced ? draw_remembered<true, true, false>(e, i, x, line_y) : draw_remembered<false, true, false>(e, i, x, line_y);
            else if (e.placed[i].cell != no_cell)
                done = traced ? draw_remembered<true, false, false>(e, i, x, line_y) : draw_remembered<false, false, false>(e, i, x, line_y);
            if (done > 0) {
                i += done;
                continue;
            }
            if (!draw_looked_up(e, i, x, line_y))
                return false;
            ++i;
        }
        // Every glyph was placed from a cell that held it, and no cell changed.
        e.settled = e.one_font && font_insertions(f->atlas) == before ? before : no_count;
        return true;
    }
};

} // namespace

int layout_text(layout_font *f, layout_batch *b, const char *str, int x, int y,
                const layout_target *target)
{
    draw_call call = {f, b, target, b->trace != nullptr, REN_SUCCESS};
    // The pen wraps: text laid out past INT_MAX is off any window anyway.
    auto line_y = static_cast<uint32_t>(y);
    try {
        each_line(str, [&](const char *line, size_t len) {
            const bool drawn = each_piece(f, line, len, [&](run_entry &e, size_t) {
                return call.draw_run(e, static_cast<uint32_t>(x), line_y);
            });
            line_y += static_cast<uint32_t>(f->line_height);
            return drawn;
        });
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        call.result = REN_ERRNO;
    }
    layout_flush_trace(b);
    return call.result;
}

int layout_glyphs(layout_batch *b, const run_glyph *glyphs, size_t count, layout_font *const *fonts,
                  int64_t from_64, int x, int y, int baseline, const layout_target *target)
{
    draw_call call = {nullptr, b, target, b->trace != nullptr, REN_SUCCESS};
    try {
        for (size_t i = 0; i < count; ++i) {
            const run_glyph &g = glyphs[i];
            layout_font *font = fonts[g.font];
            const placement at = place_at(g.x - from_64, font->subpixel);
            int updated = 0;
            const font_glyph *record = font_get_glyph(font->atlas, font_key(g.key, at.quarter), &updated);
            if (record == nullptr) {
                call.result = REN_FONT;
                break;
            }
            const unsigned int cell = font_glyph_cell(font->atlas, record);
            if (updated != 0 && !call.new_glyph_taken(font, cell))
                break;
            // As draw_call's glyph_y, with the baseline the caller's line has.
            const uint32_t glyph_y = static_cast<uint32_t>(y) + static_cast<uint32_t>(baseline) -
                                     font->atlas->glyph_max_h - static_cast<uint32_t>(whole_pixels(g.y));
            if (!call.place(font, record, cell, static_cast<uint32_t>(x) + static_cast<uint32_t>(at.px), glyph_y))
                break;
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        call.result = REN_ERRNO;
    }
    layout_flush_trace(b);
    return call.result;
}

void layout_print_trace(layout_font *f, layout_batch *b, const font_glyph *g)
{
    if (b->trace == nullptr)
        return;
    queue_trace(b, f->memos, memo_of(f->memos, g, font_glyph_cell(f->atlas, g), true));
    layout_flush_trace(b);
}

// >>measuring -------------------------------------------------------------------------

void layout_measure(layout_font *f, const char *str, int *width, int *height)
{
    int64_t widest = 0;
    int64_t lines = 0;
    each_line(str, [&](const char *line, size_t len) {
        int64_t advance = 0;
        each_piece(f, line, len, [&](run_entry &e, size_t) {
            advance = e.run.advance;
            return true;
        });
        widest = std::max(widest, whole_pixels(advance));
        ++lines;
        return true;
    });
    *width = saturated(widest);
    *height = saturated(lines * f->line_height);
}

size_t layout_missing_glyphs(layout_font *f, const char *str)
{
    size_t missing = 0;
    each_line(str, [&](const char *line, size_t len) {
        each_piece(f, line, len, [&](run_entry &e, size_t) {
            for (const run_glyph &g : e.run.glyphs)
                missing += g.glyph == 0;
            return true;
        });
        return true;
    });
    return missing;
}

namespace {

// The clusters of the start of str's first line (len bytes) that can fit max_width,
// into f's spans: the whole line when it is shaped, else the glyphs walked up to the
// first one that passes the width.
const std::vector<cluster_span> &first_spans(layout_font *f, const char *str, size_t len, int max_width)
{
    run_memo *m = f->runs;
    if (f->shaping) {
        // Pieces of a long line as far as the width can reach, no further.
        m->spans.clear();
        std::vector<cluster_span> piece;
        each_piece(f, str, len, [&](run_entry &e, size_t end) {
            spans_of(e.run, true, end, &piece);
            m->spans.insert(m->spans.end(), piece.begin(), piece.end());
            return e.run.advance <= (int64_t{max_width} + 1) * 64;
        });
        for (size_t i = 0; i + 1 < m->spans.size(); ++i)
            m->spans[i].end = m->spans[i + 1].start;
    } else {
        m->walked.glyphs.clear();
        walk_cursor c;
        walk_line(f, str, len, &c, SIZE_MAX, (int64_t{max_width} + 1) * 64, &m->walked);
        spans_of(m->walked, false, c.offset, &m->spans);
        // The grapheme rules look a little past the walk, as far as the line goes.
        const size_t seen = c.offset + utf8_line_length_within(str + c.offset, lookahead_bytes);
        merge_graphemes(breaker_of(f), str, std::min(len, seen), &m->spans);
    }
    return m->spans;
}

// How far whole clusters from span first on fit max_width: the span they end before
// and their advance in 1/64 px (the first one's kerning with what went before left
// out).
struct fitted {
    size_t end;
    int64_t width;
};

fitted fit_spans(const std::vector<cluster_span> &spans, size_t first, int64_t max_width)
{
    int64_t sum = first < spans.size() ? -int64_t{spans[first].kern} : 0;
    size_t k = first;
    for (; k < spans.size(); ++k) {
        if (whole_pixels(sum + spans[k].width) > max_width)
            break;
        sum += spans[k].width;
    }
    return {k, sum};
}

// The advance of the clusters from span first that end at or before byte end.
int64_t width_to(const std::vector<cluster_span> &spans, size_t first, size_t end)
{
    int64_t sum = first < spans.size() ? -int64_t{spans[first].kern} : 0;
    for (size_t k = first; k < spans.size() && spans[k].end <= end; ++k)
        sum += spans[k].width;
    return sum;
}

// Whether byte at falls inside a cluster: a line never ends there.
bool cuts_cluster(const std::vector<cluster_span> &spans, size_t at)
{
    const auto after = std::lower_bound(spans.begin(), spans.end(), at,
                                        [](const cluster_span &s, size_t a) { return s.start < a; });
    return after != spans.begin() && std::prev(after)->end > at;
}

// One line broken off the hard line line[0, len) from span first (at byte start):
// the longest run of whole clusters that fits max_width and ends at a line-break
// opportunity, with the spaces after it; when none fits, the longest run of whole
// clusters that fits. Its width leaves the spaces out. Bytes 0 when not even one
// cluster fits.
layout_line break_spans(const char *line, size_t len, const std::vector<cluster_span> &spans, size_t first,
                        size_t start, int max_width, text_breaker *breaker)
{
    // len may be utf8_to_line_end: the line ends at its line feed or NUL then.
    auto at_end = [&](size_t i) { return i >= len || line[i] == '\n' || line[i] == '\0'; };
    const fitted fit = fit_spans(spans, first, max_width);
    const size_t fit_end = fit.end < spans.size() ? spans[fit.end].start : spans.empty() ? start : spans.back().end;
    auto line_of = [&](size_t end) {
        size_t text = end;
        while (text > start && line[text - 1] == ' ')
            --text;
        return layout_line{start, end - start, saturated(whole_pixels(width_to(spans, first, text)))};
    };
    // Spaces after the part that fits go with its line, wherever they reach.
    size_t spaced = fit_end;
    while (!at_end(spaced) && line[spaced] == ' ')
        ++spaced;
    if (at_end(spaced))
        return line_of(spaced);
    // The rules are shown the line from its start to a little past the spaces: the
    // work of finding the last opportunity stays local however long the text.
    const char *window = line + start;
    size_t known = spaced;
    while (known < spaced + lookahead_bytes && !at_end(known))
        ++known;
    known -= start;
    for (size_t at = spaced - start; breaker != nullptr && at > 0;) {
        const size_t found = breaker_line_at_or_before(breaker, window, known, at, nullptr);
        if (found == 0)
            break;
        const size_t end = start + found;
        if (!cuts_cluster(spans, end))
            return line_of(end);
        at = found - 1; // an opportunity inside a cluster is none
    }
    return {start, fit_end - start, saturated(whole_pixels(fit.width))};
}

} // namespace

void layout_fit(layout_font *f, const char *str, int max_width, int *bytes, int *width)
{
    forget_breaker_text(f);
    *bytes = 0;
    *width = 0;
    if (str == nullptr || max_width < 0)
        return;
    // Unshaped, the walk finds the line's end itself: a long paragraph is not
    // scanned to its end for every line fitted.
    const size_t len = f->shaping ? utf8_line_length(str) : utf8_to_line_end;
    const std::vector<cluster_span> &spans = first_spans(f, str, len, max_width);
    const fitted fit = fit_spans(spans, 0, max_width);
    *bytes = saturated(static_cast<int64_t>(fit.end < spans.size() ? spans[fit.end].start
                                            : spans.empty()         ? 0
                                                                    : spans.back().end));
    *width = saturated(whole_pixels(fit.width));
}

void layout_break(layout_font *f, const char *str, int max_width, int *bytes, int *width)
{
    forget_breaker_text(f);
    *bytes = 0;
    *width = 0;
    if (str == nullptr || max_width < 0)
        return;
    const size_t len = f->shaping ? utf8_line_length(str) : utf8_to_line_end;
    const std::vector<cluster_span> &spans = first_spans(f, str, len, max_width);
    const layout_line line = break_spans(str, len, spans, 0, 0, max_width, breaker_of(f));
    *bytes = static_cast<int>(line.bytes);
    *width = line.width;
}

void layout_paragraph(layout_font *f, const char *str, int max_width, std::vector<layout_line> *lines)
{
    forget_breaker_text(f);
    lines->clear();
    std::vector<cluster_span> spans;
    std::vector<cluster_span> piece;
    each_line(str, [&](const char *line, size_t len) {
        const auto from = static_cast<size_t>(line - str);
        if (len == 0) {
            // A line feed that ends the paragraph starts no line of its own.
            if (*line != '\0')
                lines->push_back({from, 0, 0});
            return true;
        }
        // The hard line laid out once, piece by piece; its clusters are kept only
        // from the line being broken on, so memory stays bounded however long it is.
        text_breaker *breaker = breaker_of(f);
        spans.clear();
        size_t first = 0, start = 0;
        auto ready = [&] {
            const fitted fit = fit_spans(spans, first, max_width);
            if (fit.end >= spans.size())
                return false; // where the line stops fitting is not laid out yet
            size_t spaced = spans[fit.end].start;
            while (spaced < len && line[spaced] == ' ')
                ++spaced;
            return spaced == len || spans.back().end > spaced;
        };
        auto break_lines = [&](bool all) {
            while (start < len && first < spans.size() && (all || ready())) {
                layout_line l = break_spans(line, len, spans, first, start, max_width, breaker);
                if (l.bytes == 0) { // the first cluster takes the line alone
                    l.bytes = spans[first].end - start;
                    l.width = saturated(whole_pixels(spans[first].width - spans[first].kern));
                }
                start += l.bytes;
                l.start += from;
                lines->push_back(l);
                while (first < spans.size() && spans[first].start < start)
                    ++first;
            }
            if (first > piece_glyphs) {
                spans.erase(spans.begin(), spans.begin() + static_cast<ptrdiff_t>(first));
                first = 0;
            }
        };
        each_piece(f, line, len, [&](run_entry &e, size_t end) {
            spans_of(e.run, e.shaped, end, &piece);
            const size_t joined = spans.empty() ? 0 : spans.size() - 1;
            spans.insert(spans.end(), piece.begin(), piece.end());
            if (!f->shaping)
                merge_graphemes(breaker, line, len, &spans, joined);
            break_lines(false);
            return true;
        });
        break_lines(true);
        return true;
    });
}
