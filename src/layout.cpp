// layout: the one walk over a string (decode, line feeds, kerning, advance, the font
// of each code point) and its users: drawing lays quads into each font's pending
// quads and trace lines into the batch, measuring, fitting and breaking sum
// advances; shaped lines come from shape and are placed as they come. Owns each
// font's memos, pending quads and remembered lines and the batch's storage; the
// atlas and its cache belong to font, textures and draws to the GL side, reached
// only through a layout_target.
#include "layout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>
#include <linebreak.h>
#include <mutex>
#include <unistr.h>

#include "cache.h"
#include "ren.h"
#include "shape.h"
#include <hb.h>
#include "util.h"

namespace {

constexpr unsigned int atlas_cells = 512;
constexpr size_t trace_capacity = 65536;
constexpr uint32_t no_glyph = UINT32_MAX; // no glyph before, at a line's start

// One code point of NUL-terminated UTF-8: the bytes consumed (0 for a null string)
// and the code point in *cp. The terminating NUL decodes as code point 0; a malformed
// sequence as U+FFFD, with at least one byte consumed. The decoder is never shown a
// byte past the terminating NUL.
size_t decode_utf8(const char *s, ucs4_t *cp)
{
    if (s == nullptr) {
        *cp = 0;
        return 0;
    }
    auto lead = static_cast<unsigned char>(*s);
    if (lead < 0x80) { // ASCII, the terminating NUL included
        *cp = lead;
        return 1;
    }
    size_t avail = strnlen(s, 4);
    return static_cast<size_t>(u8_mbtouc(cp, reinterpret_cast<const uint8_t *>(s), avail));
}

// Where the next glyph goes, and the glyph before it on its line with its font
// (kerning pairs two glyphs of one font). The sums wrap in 64 bits; drawing keeps
// their low 32 bits, measuring reads them as signed.
struct pen_state {
    uint64_t x;
    uint64_t y;
    uint32_t left;
    const layout_font *left_font;
};

// The pen's kerning before glyph of font, which follows the pen's left glyph on its
// line; glyph is then the one before the next.
[[gnu::always_inline]] inline int32_t kerning_after(pen_state *pen, const layout_font *font, uint32_t glyph)
{
    const int32_t k = pen->left == no_glyph || pen->left_font != font || !font->kerning
                          ? 0
                          : font_kerning(font->atlas, pen->left, glyph);
    pen->left = glyph;
    pen->left_font = font;
    return k;
}

// What one code point gives the walk: the font that draws it, its glyph index and
// its advance.
struct walk_glyph {
    layout_font *font;
    uint32_t glyph;
    uint32_t advance;
};

// The walk every user of a string shares. Its steps say what the walk means to
// them: run(s, pen) may take a run of glyphs at s in one go (the bytes it took);
// look_up(cp, glyph) gives a code point's font, glyph index and advance; place(pen,
// glyph, end) sees each glyph with the pen where it goes (kerning applied) and the
// offset after its bytes; line_end(pen) sees each line's end, the last included.
// A step returning false ends the walk.
template <typename Steps>
void walk(const layout_font *f, const char *str, uint64_t x, uint64_t y, Steps &steps)
{
    pen_state pen = {x, y, no_glyph, nullptr};
    size_t off = 0;
    for (;;) {
        if (str != nullptr)
            off += steps.run(str + off, &pen);
        ucs4_t cp = 0;
        size_t n = decode_utf8(str == nullptr ? nullptr : str + off, &cp);
        if (n == 0 || cp == 0)
            break;
        off += n;
        if (cp == '\n') {
            if (!steps.line_end(pen))
                return;
            pen.x = x;
            pen.y += f->atlas->glyph_max_h;
            pen.left = no_glyph;
            continue;
        }
        walk_glyph g{};
        if (!steps.look_up(cp, &g))
            return;
        pen.x += static_cast<uint64_t>(int64_t{kerning_after(&pen, g.font, g.glyph)});
        if (!steps.place(pen, g, off))
            return;
        pen.x += g.advance;
    }
    steps.line_end(pen);
}

int saturated(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX));
}

} // namespace

// >>glyph memos ----------------------------------------------------------------------

namespace {

// What drawing a cached glyph takes, worked out once: the seven numbers of a glyph
// do not change while it keeps its cell, and formatting its trace line is most of
// what printing one costs. While a font is loaded a cell's record is fixed by the
// code point it holds (the cell gives u and v, the font the rest).
//
// There is a memo per cell, remade when its cell holds another code point, and one
// per ASCII code point, which the fast path reads first: one look-up by the byte
// finds all it needs. At most one slot holds a code point and the cache's search
// always answers with that slot, so a memo whose record still carries its code
// point is what the search would return; touching its slot is all the search would
// do besides.
using lanes = uint32_t __attribute__((vector_size(16))); // one v_text, wrapping sums

struct alignas(64) glyph_memo {
    // The quad's corners with the pen at (0, 0): bottom-left, bottom-right,
    // top-right, top-left. A quad is these moved by the pen.
    lanes corners[4];
    const font_glyph *g; // the cache's record; null for none
    uint32_t codepoint;
    uint16_t cell;
    uint16_t len; // of text; 0 when the batch makes no trace lines
    // "g: u=", seven numbers of at most 11 characters, six " v=", "\n" and the NUL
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

struct glyph_memos {
    std::array<glyph_memo, atlas_cells> cells;
    std::array<glyph_memo, 128> ascii;
};

namespace {

void remember(glyph_memo *m, const font_glyph *g, unsigned int cell, bool traced)
{
    uint32_t right = g->x + g->w;
    uint32_t bottom = g->y + g->h;
    uint32_t u1 = g->u + g->w;
    uint32_t v1 = g->v + g->h;
    m->corners[0] = lanes{g->x, bottom, g->u, v1};
    m->corners[1] = lanes{right, bottom, u1, v1};
    m->corners[2] = lanes{right, g->y, u1, g->v};
    m->corners[3] = lanes{g->x, g->y, g->u, g->v};
    m->g = g;
    m->codepoint = g->codepoint;
    m->cell = static_cast<uint16_t>(cell);
    m->len = traced ? static_cast<uint16_t>(format_trace(m->text, sizeof m->text, g)) : 0;
}

// The memo of a record the cache has just returned: an ASCII code point's own, or
// its cell's.
const glyph_memo &memo_of(glyph_memos *memos, const font_glyph *g, unsigned int cell, bool traced)
{
    glyph_memo &m = g->codepoint < memos->ascii.size() ? memos->ascii[g->codepoint] : memos->cells[cell];
    if (m.g != g || m.codepoint != g->codepoint)
        remember(&m, g, cell, traced);
    return m;
}

} // namespace

// >>fallbacks ------------------------------------------------------------------------

// Lines shaped lately, found again by their bytes: a screen draws the same lines frame
// after frame, and shaping costs far more than the glyphs once they are cached.
struct shaped_memo {
    struct entry {
        std::string text;
        shaped_line line;
        bool used;
        // The cache's record and cell of each glyph when it was last drawn; one whose
        // record no longer carries its key has been evicted since.
        std::vector<const font_glyph *> records;
        std::vector<uint16_t> cells;
    };
    std::array<entry, 64> entries;
    hb_buffer_t *buffer; // shaped in, line after line
};


// The font of a code point, by code point: looking it up in the font's character map
// for every glyph costs more than the glyph itself once it is cached.
struct fallback_memo {
    struct entry {
        uint32_t code;
        int32_t font; // -1: the font itself, else its fallback of that index
    };
    std::array<entry, 1024> entries;
};

namespace {

// The fonts chosen for code points and the lines shaped with the fallback list,
// when the list changes: they may name fonts that are no longer on it.
void forget_choices(layout_font *f)
{
    if (f->chosen != nullptr)
        f->chosen->entries.fill({UINT32_MAX, -1});
    if (f->shaped != nullptr)
        for (shaped_memo::entry &e : f->shaped->entries)
            e.used = false;
}

bool maps(const layout_font *f, unsigned int cp)
{
    return font_code_metrics(f->atlas, cp).glyph != 0;
}

// font_for for a font with fallbacks.
layout_font *fallback_for(layout_font *f, unsigned int cp)
{
    fallback_memo::entry &e = f->chosen->entries[(cp * 2654435761u) >> 22];
    if (e.code != cp) {
        e = {cp, -1};
        if (!maps(f, cp))
            for (int i = 0; i < f->fallback_count; ++i)
                if (maps(f->fallbacks[i], cp)) {
                    e.font = i;
                    break;
                }
    }
    return e.font < 0 ? f : f->fallbacks[e.font];
}

// f, or the first of its fallbacks that maps cp when f does not; f when none does.
[[gnu::always_inline]] inline layout_font *font_for(layout_font *f, unsigned int cp)
{
    return f->fallback_count == 0 ? f : fallback_for(f, cp);
}

} // namespace

layout_font layout_font_make(font_atlas *atlas, void *owner)
{
    layout_font f{};
    f.atlas = atlas;
    f.kerning = font_kerns(atlas);
    f.memos = new glyph_memos();
    f.pending.quads = vtstack_init();
    f.owner = owner;
    return f;
}

void layout_font_free(layout_font *f)
{
    if (f == nullptr)
        return;
    delete f->memos;
    delete f->chosen;
    if (f->shaped != nullptr)
        hb_buffer_destroy(f->shaped->buffer);
    delete f->shaped;
    shape_font_free(f->hb);
    vtstack_free(&f->pending.quads);
    efree(f->fallbacks);
    *f = {};
}

void layout_quads_empty(layout_quads *q)
{
    vtstack_clear(&q->quads);
    q->sampled.fill(false);
    q->sampled_read = 0;
}

bool layout_add_fallback(layout_font *f, layout_font *fallback)
{
    if (fallback == f)
        return false;
    for (int i = 0; i < f->fallback_count; ++i)
        if (f->fallbacks[i] == fallback)
            return false;
    auto **grown = static_cast<layout_font **>(emalloc(sizeof(layout_font *) * (f->fallback_count + 1)));
    if (f->fallback_count > 0)
        memcpy(grown, f->fallbacks, sizeof(layout_font *) * f->fallback_count);
    efree(f->fallbacks);
    f->fallbacks = grown;
    f->fallbacks[f->fallback_count++] = fallback;
    if (f->chosen == nullptr)
        f->chosen = new fallback_memo();
    forget_choices(f);
    return true;
}

void layout_remove_fallback(layout_font *f, const layout_font *fallback)
{
    for (int i = 0; i < f->fallback_count; ++i)
        if (f->fallbacks[i] == fallback) {
            memmove(f->fallbacks + i, f->fallbacks + i + 1, sizeof(layout_font *) * (f->fallback_count - i - 1));
            --f->fallback_count;
            forget_choices(f);
            return;
        }
}

// >>batch and trace -------------------------------------------------------------------

namespace {

// Copies m's trace line to `to`, which has room for all of m.text, and returns the
// end of the line. Copies of a fixed size compile to a few moves; most lines fit
// the short one.
[[gnu::always_inline]] inline char *copy_trace(char *to, const glyph_memo &m)
{
    if (m.len <= 48)
        memcpy(to, m.text, 48);
    else
        memcpy(to, m.text, sizeof m.text);
    return to + m.len;
}

void queue_trace(layout_batch *b, const glyph_memo &m)
{
    if (b->trace_len + sizeof m.text > trace_capacity)
        layout_flush_trace(b);
    b->trace_len = static_cast<size_t>(copy_trace(b->trace_text + b->trace_len, m) - b->trace_text);
}

// Whether a waiting quad samples the cell. A quad's fifth vertex is its top-left
// corner, whose texel is its cell's corner.
bool batch_samples(layout_quads *q, const font_atlas *atlas, unsigned int cell)
{
    const vtstack &s = q->quads;
    const uint32_t columns = atlas->width / atlas->glyph_max_w;
    for (; q->sampled_read + 6 <= s.idx; q->sampled_read += 6) {
        const vec2_i &corner = s.items[q->sampled_read + 4].uv;
        uint32_t column = static_cast<uint32_t>(corner.u) / atlas->glyph_max_w;
        uint32_t row = static_cast<uint32_t>(corner.v) / atlas->glyph_max_h;
        q->sampled[row * columns + column] = true;
    }
    return q->sampled[cell];
}

// Makes room for every quad the rest of str can add, so a long string grows the
// batch once instead of eight vertices at a time. A byte gives at most one glyph;
// when even that bound does not fit a stack's capacity, pushing grows as it goes.
// Nothing reads the batch past its count, so the room is not zeroed first: the
// vertices are written once.
constexpr size_t batch_vertices = size_t{layout_batch_glyphs} * 6;

void reserve_batch(vtstack *s, const char *str)
{
    if (str == nullptr)
        return;
    // Never more than one batch: a longer string is drawn batch by batch.
    const size_t want = std::min(static_cast<size_t>(s->idx) + strlen(str) * 6, batch_vertices);
    if (want > static_cast<size_t>(s->size))
        vtstack_enlarge(s, static_cast<int>(want - static_cast<size_t>(s->size)));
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

// False when the stack cannot grow to hold the quad.
bool push_quad(vtstack *s, const glyph_memo &m, uint32_t x, uint32_t y)
{
    if (s->size - s->idx < 6 && vtstack_grow(s, 8) != 0)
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
        b.trace_text = static_cast<char *>(emalloc(trace_capacity));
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

// >>shaped lines ----------------------------------------------------------------------

namespace {

hb_font_t *hb_of(layout_font *f)
{
    if (f->hb == nullptr)
        f->hb = shape_font_make(f->atlas);
    return f->hb;
}

// The font of a shaped glyph: f, or its fallback font - 1.
layout_font *shaped_font(layout_font *f, int font)
{
    return font == 0 ? f : f->fallbacks[font - 1];
}

// The line's len bytes shaped with f and its fallbacks, from the memo when they were
// lately. The result stays valid until the next call for f.
shaped_memo::entry &shaped_entry(layout_font *f, const char *line, size_t len)
{
    if (f->shaped == nullptr) {
        f->shaped = new shaped_memo();
        f->shaped->buffer = hb_buffer_create();
    }
    uint64_t hash = 1469598103934665603u;
    for (size_t i = 0; i < len; ++i)
        hash = (hash ^ static_cast<unsigned char>(line[i])) * 1099511628211u;
    shaped_memo::entry &e = f->shaped->entries[hash % f->shaped->entries.size()];
    if (e.used && e.text.size() == len && memcmp(e.text.data(), line, len) == 0)
        return e;
    std::vector<hb_font_t *> hbs = {hb_of(f)};
    std::vector<font_atlas *> atlases = {f->atlas};
    for (int i = 0; i < f->fallback_count; ++i) {
        hbs.push_back(hb_of(f->fallbacks[i]));
        atlases.push_back(f->fallbacks[i]->atlas);
    }
    shape_line(line, len, hbs.data(), atlases.data(), static_cast<int>(hbs.size()), f->shaped->buffer, &e.line);
    e.text.assign(line, len);
    e.used = true;
    e.records.assign(e.line.glyphs.size(), nullptr);
    e.cells.assign(e.line.glyphs.size(), 0);
    return e;
}

const shaped_line &shaped(layout_font *f, const char *line, size_t len)
{
    return shaped_entry(f, line, len).line;
}

// 1/64 px to whole pixels, to the nearest.
int64_t whole_pixels(int64_t x)
{
    return (x + 32) >> 6;
}

// The length of the line starting at s (up to its line feed or the end).
size_t line_length(const char *s)
{
    return strcspn(s, "\n");
}

// A shaped line's clusters in logical order, each with the advance of its glyphs.
struct cluster_width {
    uint32_t start;
    int64_t advance;
};

std::vector<cluster_width> clusters_of(const shaped_line &line)
{
    std::vector<cluster_width> c;
    for (const shaped_glyph &g : line.glyphs)
        c.push_back({g.cluster, g.advance});
    std::sort(c.begin(), c.end(), [](const cluster_width &a, const cluster_width &b) { return a.start < b.start; });
    std::vector<cluster_width> merged;
    for (const cluster_width &w : c) {
        if (!merged.empty() && merged.back().start == w.start)
            merged.back().advance += w.advance;
        else
            merged.push_back(w);
    }
    return merged;
}

} // namespace

// >>drawing ---------------------------------------------------------------------------

namespace {

// The walk's steps for drawing: glyphs come from the atlas (rasterised on a miss),
// each placed glyph becomes a quad and, with a trace, a trace line.
struct draw_steps {
    layout_font *f; // the string's font; glyphs may come from its fallbacks
    layout_batch *b;
    const layout_target *target;
    bool traced;
    int result;
    layout_font *font; // the font of the glyph look_up found
    const font_glyph *g; // its record
    unsigned int cell;

    // The longest run at the start of s of ASCII glyphs of f whose memo the cache
    // still holds, laid out as the walk would. A run stops early where the quads or
    // the trace buffer are full or the next touch would wipe, and before a glyph f
    // does not have when it has fallbacks; the walk takes that glyph.
    //
    // It is the walk's hot path, so it keeps its cursors in registers: the stores
    // of vertices and trace text could alias any field. Touches are marked and
    // handed to the cache at the end; no search runs in between.
    template <bool Traced>
    size_t run_remembered(const char *s, pen_state *pen)
    {
        // Everything the loop reads lives in locals: its stores of marks, vertices
        // and trace text, through character and vertex pointers, could alias any
        // field reached through this.
        layout_font *const font = f;
        glyph_cache *cache = font_cache(font->atlas);
        const glyph_memo *const ascii = font->memos->ascii.data();
        constexpr size_t ascii_count = std::tuple_size_v<decltype(glyph_memos::ascii)>;
        uint8_t *const marks = b->touch_marks.data();
        vtstack &quads = font->pending.quads;
        v_text *q = quads.items + quads.idx;
        v_text *const q_end = quads.items + std::min(static_cast<size_t>(quads.size), batch_vertices);
        // Without a trace there is no trace buffer to point into.
        char *t = Traced ? b->trace_text + b->trace_len : nullptr;
        char *const t_end = Traced ? b->trace_text + trace_capacity - sizeof(glyph_memo::text) : nullptr;
        const int touches = cache_touches_to_wipe(cache) - 1;
        const bool kerning = font->kerning;
        const bool falls_back = font->fallback_count > 0;
        uint64_t x = pen->x;
        const auto y = static_cast<uint32_t>(pen->y);
        pen_state kern = *pen;
        size_t n = 0;
        for (; n < static_cast<size_t>(touches) && q_end - q >= 6 && (!Traced || t <= t_end); ++n) {
            auto c = static_cast<unsigned char>(s[n]);
            if (c >= ascii_count)
                break;
            const glyph_memo &m = ascii[c];
            if (m.g == nullptr || m.g->codepoint != c || (falls_back && m.g->glyph == 0))
                break;
            marks[m.cell] = 1;
            if (kerning)
                x += static_cast<uint64_t>(int64_t{kerning_after(&kern, font, m.g->glyph)});
            if constexpr (Traced)
                t = copy_trace(t, m);
            q = write_quad(q, m, static_cast<uint32_t>(x), y);
            x += m.g->a;
        }
        cache_touch_marked(cache, b->touch_marks, static_cast<int>(n));
        quads.idx = static_cast<int>(q - quads.items);
        if constexpr (Traced)
            b->trace_len = static_cast<size_t>(t - b->trace_text);
        // The run's last glyph is the next one's left, also when this font does not
        // kern: a fallback's glyph after the run must not pair across it.
        if (n > 0) {
            pen->left = kerning ? kern.left : ascii[static_cast<unsigned char>(s[n - 1])].g->glyph;
            pen->left_font = font;
        }
        pen->x = x;
        return n;
    }

    size_t run(const char *s, pen_state *pen)
    {
        return traced ? run_remembered<true>(s, pen) : run_remembered<false>(s, pen);
    }

    bool fail(int code)
    {
        result = code;
        return false;
    }

    bool look_up(unsigned int cp, walk_glyph *out)
    {
        font = font_for(f, cp);
        int updated = 0;
        g = font_get_glyph_texture(font->atlas, cp, &updated);
        if (g == nullptr)
            return fail(REN_FONT);
        cell = font_glyph_cell(font->atlas, g);
        if (updated != 0 && !new_glyph_taken())
            return false;
        *out = {font, g->glyph, g->a};
        return true;
    }

    // The glyph g just entered font's atlas in cell. It may have taken a cell that a
    // waiting quad samples; the texture still holds that cell's old glyph, so those
    // quads are drawn first. Then the texture follows the atlas.
    bool new_glyph_taken()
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

    bool place(const pen_state &pen, walk_glyph, size_t)
    {
        const glyph_memo &m = memo_of(font->memos, g, cell, traced);
        if (traced)
            queue_trace(b, m);
        if (static_cast<size_t>(font->pending.quads.idx) >= batch_vertices) {
            layout_flush_trace(b);
            if (int code = target->draw(target->user, font); code != REN_SUCCESS)
                return fail(code);
        }
        // A glyph stands on the bottom of its own font's cell; a fallback's, whose
        // cell is another height, is moved onto the line's baseline.
        const uint32_t baseline_shift = f->atlas->glyph_max_h - font->atlas->glyph_max_h;
        if (!push_quad(&font->pending.quads, m, static_cast<uint32_t>(pen.x),
                       static_cast<uint32_t>(pen.y) + baseline_shift)) {
            errno = ENOMEM;
            return fail(REN_ERRNO);
        }
        return true;
    }

    bool line_end(const pen_state &) { return true; }
};

} // namespace

namespace {

// Whether every glyph of a remembered line of f's own glyphs is still where it was
// drawn last; if so their slots are touched, as looking each up would, in one go.
bool touch_remembered(layout_font *f, layout_batch *b, const shaped_memo::entry &memo)
{
    glyph_cache *cache = font_cache(f->atlas);
    const size_t n = memo.line.glyphs.size();
    if (n == 0 || n >= static_cast<size_t>(cache_touches_to_wipe(cache)))
        return false;
    for (size_t i = 0; i < n; ++i) {
        const font_glyph *g = memo.records[i];
        const shaped_glyph &sg = memo.line.glyphs[i];
        if (sg.font != 0 || g == nullptr || g->codepoint != (0x80000000u | sg.glyph)) {
            std::fill(b->touch_marks.begin(), b->touch_marks.end(), uint8_t{0});
            return false;
        }
        b->touch_marks[memo.cells[i]] = 1;
    }
    cache_touch_marked(cache, b->touch_marks, static_cast<int>(n));
    return true;
}

// Each line shaped, its glyphs drawn by index where the shaper puts them.
int lay_out_shaped(layout_font *f, layout_batch *b, const char *str, int x, int y,
                   const layout_target *target)
{
    draw_steps steps = {f, b, target, b->trace != nullptr, REN_SUCCESS, nullptr, nullptr, 0};
    auto line_y = static_cast<uint32_t>(y);
    for (const char *line = str;; ++line) {
        const size_t len = line_length(line);
        shaped_memo::entry &memo = shaped_entry(f, line, len);
        const bool remembered = touch_remembered(f, b, memo);
        for (size_t i = 0; i < memo.line.glyphs.size(); ++i) {
            const shaped_glyph &sg = memo.line.glyphs[i];
            layout_font *font = shaped_font(f, sg.font);
            int updated = 0;
            if (!remembered) {
                const font_glyph *g = font_get_glyph_by_index(font->atlas, sg.glyph, &updated);
                if (g == nullptr) {
                    steps.result = REN_FONT;
                    break;
                }
                memo.records[i] = g;
                memo.cells[i] = static_cast<uint16_t>(font_glyph_cell(font->atlas, g));
            }
            steps.font = font;
            steps.g = memo.records[i];
            steps.cell = memo.cells[i];
            if (updated != 0 && !steps.new_glyph_taken())
                break;
            pen_state pen{};
            pen.x = static_cast<uint32_t>(x) + static_cast<uint64_t>(whole_pixels(sg.x));
            pen.y = line_y - static_cast<uint32_t>(whole_pixels(sg.y));
            if (!steps.place(pen, walk_glyph{}, 0))
                break;
        }
        line += len;
        if (steps.result != REN_SUCCESS || *line == '\0')
            break;
        line_y += f->atlas->glyph_max_h;
    }
    layout_flush_trace(b);
    return steps.result;
}

} // namespace

int layout_text(layout_font *f, layout_batch *b, const char *str, int x, int y,
                const layout_target *target)
{
    if (f->shaping && str != nullptr)
        return lay_out_shaped(f, b, str, x, y, target);
    reserve_batch(&f->pending.quads, str);
    draw_steps steps = {f, b, target, b->trace != nullptr, REN_SUCCESS, nullptr, nullptr, 0};
    // The pen wraps: text laid out past INT_MAX is off any window anyway.
    walk(f, str, static_cast<uint32_t>(x), static_cast<uint32_t>(y), steps);
    layout_flush_trace(b);
    return steps.result;
}

void layout_print_trace(layout_font *f, layout_batch *b, const font_glyph *g)
{
    if (b->trace == nullptr)
        return;
    queue_trace(b, memo_of(f->memos, g, font_glyph_cell(f->atlas, g), true));
    layout_flush_trace(b);
}

// >>measuring -------------------------------------------------------------------------

namespace {

// Steps that read a code point's metrics alone: nothing is rasterised or touched.
struct metric_steps {
    layout_font *f;
    size_t run(const char *, pen_state *) { return 0; }
    bool look_up(unsigned int cp, walk_glyph *out)
    {
        layout_font *font = font_for(f, cp);
        const font_metrics m = font_code_metrics(font->atlas, cp);
        *out = {font, m.glyph, m.advance};
        return true;
    }
};

} // namespace

void layout_measure(layout_font *f, const char *str, int *width, int *height)
{
    struct : metric_steps {
        int64_t widest = 0;
        int64_t lines = 0;
        bool place(const pen_state &, walk_glyph, size_t) { return true; }
        bool line_end(const pen_state &pen)
        {
            widest = std::max(widest, static_cast<int64_t>(pen.x));
            ++lines;
            return true;
        }
    } steps;
    steps.f = f;
    *width = 0;
    *height = 0;
    if (str == nullptr || *str == '\0')
        return;
    if (f->shaping) {
        for (const char *line = str;; ++line) {
            const size_t len = line_length(line);
            steps.widest = std::max(steps.widest, whole_pixels(shaped(f, line, len).advance));
            ++steps.lines;
            line += len;
            if (*line == '\0')
                break;
        }
    } else {
        walk(f, str, 0, 0, steps);
    }
    *width = saturated(steps.widest);
    *height = saturated(steps.lines * f->atlas->glyph_max_h);
}

void layout_fit(layout_font *f, const char *str, int max_width, int *bytes, int *width)
{
    struct : metric_steps {
        int64_t max_width = 0;
        int fit_bytes = 0;
        int fit_width = 0;
        bool place(const pen_state &pen, walk_glyph g, size_t end)
        {
            const int64_t after = static_cast<int64_t>(pen.x + g.advance);
            if (after > max_width)
                return false;
            fit_bytes = saturated(static_cast<int64_t>(end));
            fit_width = static_cast<int>(after);
            return true;
        }
        bool line_end(const pen_state &) { return false; } // the first line only
    } steps;
    steps.f = f;
    steps.max_width = max_width;
    if (str != nullptr && max_width >= 0 && f->shaping) {
        // Whole clusters of the first line, in logical order, as long as they fit.
        const size_t len = line_length(str);
        const std::vector<cluster_width> clusters = clusters_of(shaped(f, str, len));
        int64_t advance = 0;
        for (size_t i = 0; i < clusters.size(); ++i) {
            advance += clusters[i].advance;
            if (whole_pixels(advance) > max_width)
                break;
            steps.fit_bytes = static_cast<int>(i + 1 < clusters.size() ? clusters[i + 1].start : len);
            steps.fit_width = static_cast<int>(whole_pixels(advance));
        }
    } else if (str != nullptr && max_width >= 0) {
        walk(f, str, 0, 0, steps);
    }
    *bytes = steps.fit_bytes;
    *width = steps.fit_width;
}

// >>line breaking ---------------------------------------------------------------------

namespace {

// The advance of str's first len bytes, a prefix of its first line.
int prefix_width(layout_font *f, const char *str, size_t len)
{
    struct : metric_steps {
        size_t len = 0;
        int64_t width = 0;
        bool place(const pen_state &pen, walk_glyph g, size_t end)
        {
            if (end > len)
                return false;
            width = static_cast<int64_t>(pen.x + g.advance);
            return true;
        }
        bool line_end(const pen_state &) { return false; }
    } steps;
    if (f->shaping)
        return saturated(whole_pixels(shaped(f, str, len).advance));
    steps.f = f;
    steps.len = len;
    walk(f, str, 0, 0, steps);
    return saturated(steps.width);
}

// The length of str's first len bytes without the spaces that end them.
size_t trimmed(const char *str, size_t len)
{
    while (len > 0 && str[len - 1] == ' ')
        --len;
    return len;
}

bool ends_line(char c)
{
    return c == '\0' || c == '\n';
}

// How far past a candidate break the breaking rules look: the next character, and
// the spaces before it.
constexpr size_t lookahead = 8;

} // namespace

void layout_break(layout_font *f, const char *str, int max_width, int *bytes, int *width)
{
    int fit_bytes = 0, fit_width = 0;
    layout_fit(f, str, max_width, &fit_bytes, &fit_width);
    *bytes = fit_bytes;
    *width = fit_width;
    if (str == nullptr)
        return;
    if (ends_line(str[fit_bytes])) {
        if (trimmed(str, static_cast<size_t>(fit_bytes)) < static_cast<size_t>(fit_bytes))
            *width = prefix_width(f, str, trimmed(str, static_cast<size_t>(fit_bytes)));
        return;
    }
    // Spaces after the part that fits go with its line, wherever they reach.
    size_t spaced = static_cast<size_t>(fit_bytes);
    while (str[spaced] == ' ')
        ++spaced;
    if (ends_line(str[spaced])) {
        *bytes = static_cast<int>(spaced);
        *width = prefix_width(f, str, trimmed(str, spaced));
        return;
    }
    // The rules only need the text up to a little past the last place a break could
    // be, so a long paragraph is not classified again for every line.
    size_t known = spaced;
    while (known < spaced + lookahead && !ends_line(str[known]))
        ++known;
    while (known > spaced && (static_cast<unsigned char>(str[known]) & 0xc0) == 0x80)
        --known; // a whole last character
    static std::once_flag tables;
    std::call_once(tables, init_linebreak);
    std::vector<char> brks(known);
    set_linebreaks_utf8(reinterpret_cast<const utf8_t *>(str), known, nullptr, brks.data());
    // brks[i] is the break after byte i; the text's own end is not a break here.
    for (size_t end = spaced; end > 0; --end) {
        if (end >= known || (brks[end - 1] != LINEBREAK_ALLOWBREAK && brks[end - 1] != LINEBREAK_MUSTBREAK))
            continue;
        *bytes = static_cast<int>(end);
        *width = prefix_width(f, str, trimmed(str, end));
        return;
    }
}
