// layout: text laid out by a font's rules as glyph runs, one a line, and what reads
// them. A line becomes a run either by HarfBuzz (shaping on) or by the code-point
// walk (cmap, advances, kerning, fallbacks); drawing places each run's glyphs as
// quads in their fonts' pending quads and trace lines in the batch, asking its
// caller through a target to upload an atlas or draw a font's quads; measuring,
// fitting, breaking and paragraphs read the runs' advances and clusters only. No GL
// and no SDL here. Per-font state (memos, pending quads, fallbacks, lines laid out
// lately) is a layout_font's, per-renderer state (the trace, touch marks) a
// layout_batch's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "font.h"
#include "glyph_run.h"
#include "stack.h"

// What drawing a cached glyph takes, worked out once per cell; the layout's own.
struct glyph_memos;
// Which font of a font and its fallbacks draws a code point, remembered; the layout's own.
struct fallback_memo;
// Lines laid out lately, by their text; the layout's own.
struct run_memo;
struct hb_font_t;

// The quads of one font laid out and not yet drawn, of any of its atlas pages: a
// quad's texel v is its page's times the page height plus its v in the page.
struct layout_quads {
    vtstack quads;
    // A byte a cell, set for the cells that the first sampled_read vertices sample;
    // read back from the quads only when a new glyph asks. Owned; null until then.
    uint8_t *sampled;
    unsigned int sampled_top; // past the highest cell set
    int sampled_read;
};

// How a font's lines are measured out.
enum class layout_rules {
    // The font's own: lines (ascent - descent + line gap) apart with the baseline
    // ascent below the pen, positions in 1/64 px from unrounded advances and kerning.
    font,
    // The atlas's cell: lines a cell height apart with the baseline at the cell's
    // bottom, advances truncated and kerning rounded to whole pixels (the demo's).
    cells,
};

struct layout_font {
    font_atlas *atlas;  // loaded; the caller's
    layout_rules rules;
    bool kerning;       // the font kerns and kerning is on
    // Glyphs placed at the nearest quarter pixel across, each quarter an image of its
    // own; else at the nearest whole pixel.
    bool subpixel;
    // Lines are shaped (runs, HarfBuzz, the bidirectional order) and glyphs drawn by
    // index when set; else code points are drawn one by one as the font maps them.
    bool shaping;
    // In whole pixels, by the rules: the distance between lines, the pen's y to the
    // baseline, and the font's own ascent, descent (positive) and gap, rounded.
    int line_height, baseline, ascent, descent, line_gap;
    int em_64; // the em in 1/64 px
    glyph_memos *memos; // owned
    layout_quads pending;
    // Fonts that draw the code points this one maps to no glyph, first match first;
    // owned array of the caller's fonts. Only this level is searched.
    layout_font **fallbacks;
    int fallback_count;
    fallback_memo *chosen; // owned; null without fallbacks or a finder
    // Asked, when set, about a code point that this font and its fallbacks map to no
    // glyph, once per time the fallback memo forgets it: it may append a fallback
    // that maps it (layout_add_fallback), which this layout then uses.
    void (*find_fallback)(layout_font *f, unsigned int cp);
    hb_font_t *hb;         // owned
    run_memo *runs;        // owned
    void *owner;           // the caller's, for its target
};

// A layout font over a loaded atlas by rules, kerning on when the font kerns, no
// fallbacks, shaping and subpixel placement off. Exhausted memory throws
// std::bad_alloc, as every layout call may; nothing is left half made.
[[nodiscard]] layout_font layout_font_make(font_atlas *atlas, void *owner, layout_rules rules = layout_rules::cells);
// Releases the memos, pending quads and fallback list (the atlas stays the
// caller's) and empties f; null is ignored.
void layout_font_free(layout_font *f);
// Forgets f's pending quads (storage kept).
void layout_quads_empty(layout_quads *q);

// The pages of f's atlas given as bits (page p: bit p) are released or about to
// be: what f remembers of their cells is forgotten and its pending quads that sample
// them are dropped, the rest kept in order.
void layout_forget_pages(layout_font *f, uint64_t pages);

// Appends fallback to f's list; false (nothing changed) when it is f itself or
// already there. Removes it from f's list, if there.
bool layout_add_fallback(layout_font *f, layout_font *fallback);
void layout_remove_fallback(layout_font *f, const layout_font *fallback);
// Sets f's finder (null: none), forgetting the lines laid out and fonts chosen.
void layout_set_fallback_finder(layout_font *f, void (*find)(layout_font *f, unsigned int cp));

// How many glyphs of str's runs, laid out as drawing lays them out, are their
// font's missing glyph (glyph 0).
[[nodiscard]] size_t layout_missing_glyphs(layout_font *f, const char *str);

// The most glyphs a font's pending quads hold: a longer string is drawn in batches
// of this many, so its vertices never take more than this much memory.
constexpr int layout_batch_glyphs = 65536;

// What a drawing call shares between the fonts it uses: the trace lines not yet
// written, and the touch marks of glyphs drawn again.
struct layout_batch {
    FILE *trace;      // where trace lines go; null: none are made at all
    char *trace_text; // trace_len bytes waiting for trace; owned, null without a trace
    size_t trace_len;
    // Cells touched and not yet told to their pages' caches; clear between stretches.
    std::array<uint8_t, font_most_pages * font_page_cells> touch_marks;
};

// An empty batch writing its trace lines to trace (null: none). Exhausted memory
// throws std::bad_alloc.
[[nodiscard]] layout_batch layout_batch_make(FILE *trace);
// Releases the batch's storage; null is ignored.
void layout_batch_free(layout_batch *b);
// Writes the waiting trace lines to the trace stream in one write.
void layout_flush_trace(layout_batch *b);

// What drawing asks of its caller, with user passed back. Each returns REN_SUCCESS
// or the REN_ERR code of its failure, which ends the layout with that code.
struct layout_target {
    void *user;
    // font's pending quads must be drawn now (and emptied): a new glyph is about to
    // be shown from a cell that a waiting quad samples with the picture it had.
    int (*draw)(void *user, layout_font *font);
    // font's atlas image gained a glyph: its texture must follow before the next draw.
    int (*upload)(void *user, layout_font *font);
};

// Lays str (NUL-terminated UTF-8; null lays out nothing) out with f and its
// fallbacks, each glyph's quad into its own font's pending quads, the first line's
// box top at (x, y): each line's run placed from x, its glyphs at their positions
// rounded once (to whole pixels, or quarters with subpixel placement), its baseline
// f's baseline below the line's top, lines f's line height apart. Positions sum in
// 32-bit two's complement. Queues one trace line per glyph (written before the
// layout asks for a draw and at its end). A font whose pending quads reach
// layout_batch_glyphs is drawn before it takes more. REN_SUCCESS; REN_FONT when a
// glyph cannot be had, REN_ERRNO (errno ENOMEM) when its quad cannot be stored, or
// the target's code, leaving what was laid out so far pending.
[[nodiscard]] int layout_text(layout_font *f, layout_batch *b, const char *str, int x, int y,
                              const layout_target *target);

// The box str covers, with f and its fallbacks as drawing takes them: its widest
// line's advance rounded to whole pixels, and line height x lines; 0 x 0 for a null
// or empty string; saturating at INT_MAX. Reads metrics only: no glyph is
// rasterised and no cache slot touched.
void layout_measure(layout_font *f, const char *str, int *width, int *height);

// The longest start of str's first line, in whole clusters (code points with
// shaping off), whose advance rounded to whole pixels is at most max_width: its
// bytes and that advance. A negative max_width fits nothing.
void layout_fit(layout_font *f, const char *str, int max_width, int *bytes, int *width);

// The longest start of str's first line that fits max_width and ends at a line-break
// opportunity (after the spaces that follow it) or at the line's end, its advance
// without those spaces; when no opportunity fits, the longest start that fits in
// whole clusters. Fits as layout_fit does, breaks by the Unicode line-breaking rules.
void layout_break(layout_font *f, const char *str, int max_width, int *bytes, int *width);

// One line of a paragraph: its bytes from the paragraph's start, how many of them
// it takes (the spaces that end it and not its line feed), and its advance without
// those spaces.
struct layout_line {
    size_t start;
    size_t bytes;
    int width;
};

// str (null: nothing) broken into lines of at most max_width as layout_break breaks
// them, each hard line laid out once; a line that not even one cluster fits takes
// one anyway, so every line moves on. Replaces lines' contents.
void layout_paragraph(layout_font *f, const char *str, int max_width, std::vector<layout_line> *lines);

// The run of a line's len bytes (no line feed among them) as drawing lays it out
// with f and its fallbacks, remembered as drawing remembers lines: a line drawn or
// measured lately costs a look-up. Valid until the next call for f.
[[nodiscard]] glyph_run &layout_line_run(layout_font *f, const char *line, size_t len);

// Lays count glyphs of a run out as drawing lays out a line, glyph g into the pending
// quads of fonts[g.font]: at x plus its position from from_64 (1/64 px) rounded once
// (whole or quarter pixels, as its font places them), on a line whose box top is y
// with its baseline baseline below. Queues and writes trace lines, and asks target,
// as layout_text does, and fails as it does.
[[nodiscard]] int layout_glyphs(layout_batch *b, const run_glyph *glyphs, size_t count, layout_font *const *fonts,
                                int64_t from_64, int x, int y, int baseline, const layout_target *target);

// Queues the trace line of g, a record of f's atlas, as the layout writes it, and
// writes it out.
void layout_print_trace(layout_font *f, layout_batch *b, const font_glyph *g);
