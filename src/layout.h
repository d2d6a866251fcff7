// layout: walks UTF-8 text once by a font's rules (decode, advance, kerning, line
// feeds, fallback fonts) for drawing, measuring, fitting and breaking alike; with
// shaping on, a line's shaped glyphs take the code points' place. Drawing lays each
// glyph's quad into its font's pending quads and its trace line into the batch, and
// asks its caller, through a target, to upload an atlas or draw a font's quads;
// measuring, fitting and breaking read metrics only. No GL and no SDL here.
// Per-font state (memos, pending quads, fallbacks, shaped lines) is a layout_font's,
// per-renderer state (the trace, the fast path's scratch) a layout_batch's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "font.h"
#include "stack.h"

// What drawing a cached glyph takes, worked out once per glyph; the layout's own.
struct glyph_memos;
// Which font of a font and its fallbacks draws a code point, remembered; the layout's own.
struct fallback_memo;
// Lines shaped lately, by their text; the layout's own.
struct shaped_memo;
struct hb_font_t;

// The quads of one font laid out and not yet drawn.
struct layout_quads {
    vtstack quads;
    // The cells that the first sampled_read vertices sample; read back from the
    // quads only when a new glyph asks.
    std::array<bool, 512> sampled;
    int sampled_read;
};

struct layout_font {
    font_atlas *atlas;  // loaded; the caller's
    bool kerning;       // the font kerns and kerning is on
    glyph_memos *memos; // owned
    layout_quads pending;
    // Fonts that draw the code points this one maps to no glyph, first match first;
    // owned array of the caller's fonts. Only this level is searched.
    layout_font **fallbacks;
    int fallback_count;
    fallback_memo *chosen; // owned; null without fallbacks
    // Lines are shaped (runs, HarfBuzz, the bidirectional order) and glyphs drawn by
    // index when set; else code points are drawn one by one as the font maps them.
    bool shaping;
    hb_font_t *hb;         // owned; made when the font is first shaped with
    shaped_memo *shaped;   // owned; null until then
    void *owner;           // the caller's, for its target
};

// A layout font over a loaded atlas, kerning on when the font kerns, no fallbacks.
// Exhausted memory is fatal.
[[nodiscard]] layout_font layout_font_make(font_atlas *atlas, void *owner);
// Releases the memos, pending quads and fallback list (the atlas stays the
// caller's) and empties f; null is ignored.
void layout_font_free(layout_font *f);
// Forgets f's pending quads (storage kept).
void layout_quads_empty(layout_quads *q);

// Appends fallback to f's list; false (nothing changed) when it is f itself or
// already there. Removes it from f's list, if there.
bool layout_add_fallback(layout_font *f, layout_font *fallback);
void layout_remove_fallback(layout_font *f, const layout_font *fallback);

// The most glyphs a font's pending quads hold: a longer string is drawn in batches
// of this many, so its vertices never take more than this much memory.
constexpr int layout_batch_glyphs = 65536;

// What a drawing call shares between the fonts it uses: the trace lines not yet
// written, and the fast path's scratch.
struct layout_batch {
    FILE *trace;      // where trace lines go; null: none are made at all
    char *trace_text; // trace_len bytes waiting for trace; owned, null without a trace
    size_t trace_len;
    // Slots the fast path has touched and not yet told the cache of; clear between runs.
    std::array<uint8_t, 512> touch_marks;
};

// An empty batch writing its trace lines to trace (null: none). Exhausted memory
// is fatal.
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
// fallbacks (with shaping on: each line shaped and put in visual order, glyphs at
// the shaper's advances and offsets rounded to whole pixels from the line's start), each glyph's quad into its own font's pending quads, the pen starting
// at (x, y): each glyph moves the pen right by its advance and, between two glyphs
// of a line in the same font, by their kerning; a line feed returns the pen to x
// one line height (f's cell height) lower; malformed UTF-8 lays out U+FFFD. A code
// point f maps to no glyph is drawn by the first fallback that maps it, else by f's
// missing glyph. Positions sum in 32-bit two's complement. Queues one trace line
// per glyph (written before the layout asks for a draw and at its end). A font whose
// pending quads reach layout_batch_glyphs is drawn before it takes more.
// REN_SUCCESS; REN_FONT when a glyph cannot be had, REN_ERRNO (errno ENOMEM) when
// its quad cannot be stored, or the target's code, leaving what was laid out so far
// pending.
[[nodiscard]] int layout_text(layout_font *f, layout_batch *b, const char *str, int x, int y,
                              const layout_target *target);

// The box str covers, with f and its fallbacks as drawing takes them: the pen
// advance of its widest line and line height x lines; 0 x 0 for a null or empty
// string; saturating at INT_MAX. Reads metrics only: no glyph is rasterised and no
// cache slot touched.
void layout_measure(layout_font *f, const char *str, int *width, int *height);

// The longest start of str's first line, in whole code points, whose advance is at
// most max_width: its bytes and advance. A negative max_width fits nothing.
void layout_fit(layout_font *f, const char *str, int max_width, int *bytes, int *width);

// The longest start of str's first line that fits max_width and ends at a line-break
// opportunity (after the spaces that follow it) or at the line's end, its advance
// without those spaces; when no opportunity fits, the longest start that fits in
// whole code points. Fits as layout_fit does, breaks by the Unicode line-breaking
// rules.
void layout_break(layout_font *f, const char *str, int max_width, int *bytes, int *width);

// Queues the trace line of g, a record of f's atlas, as the layout writes it, and
// writes it out.
void layout_print_trace(layout_font *f, layout_batch *b, const font_glyph *g);
