// spans: styled spans of one string laid out as one paragraph. Each span is a byte
// range with a font and a colour; the text is broken into lines as one text (break
// opportunities of the Unicode line-breaking rules over all of it, clusters' widths
// from whichever font draws them), each line laid out as one run over its spans'
// fonts, aligned in a box and as tall as its tallest font's lines. Lays glyphs out
// for drawing one colour at a time through layout, and hands lines to the caret
// unit. No GL: the caller draws each font's pending quads and sets the colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "caret.h"
#include "glyph_run.h"
#include "layout.h"
#include "ren_core.h"

using span_colour = std::array<uint8_t, 4>; // r, g, b, a

struct span_style {
    uint32_t start, end; // bytes of the string
    layout_font *font;
    span_colour colour;
};

// One line of a spans paragraph: bytes [start, start + len) of the string, its
// closing spaces included (text: without them), its glyphs' fonts indices into the
// layout's fonts, its positions from the line's start as glyph runs have them, on
// screen at x + round(position - from_64), top y, height and baseline below the top.
struct spans_line {
    uint32_t start, len, text;
    int x;
    int64_t from_64;
    int y, height, baseline;
    glyph_run run;
};

struct spans_layout {
    const char *str;
    size_t len;
    std::vector<span_style> spans;
    // The fonts glyphs name: each span's font followed by its fallbacks, once for
    // each font the spans use.
    std::vector<layout_font *> fonts;
    bool shaped; // some span's font has shaping on: every span is shaped
    std::vector<spans_line> lines;
    int height; // the lines' heights summed, saturating at INT_MAX
    int after_y; // where a line after the last would start
};

// Lays out the len bytes of str as spans say (they cover [0, len) in order, each
// starting where the one before ends; at least one) wrapped to box.w and aligned
// with align (a ren_align), from box.y down, as ren_draw_spans describes. A closing
// line feed starts no line, as in ren_font_draw_paragraph. REN_SUCCESS, or REN_INVAL
// for spans that do not cover the string so (out is then unspecified).
[[nodiscard]] int spans_lay_out(const char *str, size_t len, const std::vector<span_style> &spans,
                                const ren_rect &box, int align, breaker_on_demand *breaker, spans_layout *out);

// The colours of the spans that have glyphs, each once, in the order of the text.
[[nodiscard]] std::vector<span_colour> spans_colours(const spans_layout &l);

// Lays the glyphs of the spans of colour out, as layout_glyphs does, into their
// fonts' pending quads: each stretch of one span on a line placed from where it
// starts there, rounded once. Fails as layout_glyphs does.
[[nodiscard]] int spans_lay_out_colour(const spans_layout &l, const span_colour &colour, layout_batch *b,
                                       const layout_target *target);

// The layout's lines as a caret text (their runs' clusters worked out and copied);
// after a closing line feed, and for an empty string, an empty line, as tall as the
// last span's font's lines.
void spans_caret_text(spans_layout *l, const ren_rect &box, int align, breaker_on_demand *breaker,
                      caret_text *out);
