// caret: where carets go in laid-out lines, and back. A line's glyph run becomes its
// clusters on screen (a run_edit, kept with the run); from those come its caret
// places (the byte offsets between clusters), the carets of an offset, the offset
// under a point, the rectangles over a selection and the moves of a caret, by
// cluster, by word and across the screen, over one line or a text of many lines.
// Reads runs, their text and word and grapheme boundaries only: no fonts, no GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glyph_run.h"
#include "ren_core.h"

struct text_breaker;

// A breaker made when first asked for and freed with the holder, so a call that
// needs no boundaries opens no ICU iterators. get() is null when none can be made:
// code points then stand for grapheme clusters, and a whole text for one word.
struct breaker_on_demand {
    text_breaker *made = nullptr;
    bool tried = false;
    text_breaker *get();
    breaker_on_demand() = default;
    breaker_on_demand(const breaker_on_demand &) = delete;
    breaker_on_demand &operator=(const breaker_on_demand &) = delete;
    ~breaker_on_demand();
};

// Fills run->edit from run's glyphs unless it was made since they were laid out, and
// returns it. line is the run's text, len bytes. visual: the clusters left to right,
// glyphs of one cluster value side by side merged into one (with shaped false, the
// code points of one grapheme cluster, by breaker); each covers its glyphs' advances,
// kerning before a glyph counted with the glyph before. logical: the same in the
// text's order. owners: for each of the n + 1 boundaries between clusters on screen,
// the caret place (byte offset in the line) that stands there when the caret moves
// left and right: each place owns one, its primary caret's where it can, else its
// secondary's (UINT32_MAX for a boundary none owns). rtl: the line's base direction,
// that of its lowest level.
const run_edit &caret_clusters(glyph_run *run, const char *line, size_t len, bool shaped,
                               breaker_on_demand *breaker);

// One line of a text as editing reads it. Its clusters' positions (1/64 px from the
// run's start) are on screen at x + round(position - from_64), as drawing puts them.
struct caret_line {
    const run_edit *edit;
    uint32_t start; // the line's first byte in the text; edit counts from here
    uint32_t len;   // its bytes, the spaces that end it included, its line feed not
    int x;          // where from_64 is on screen, whole pixels
    int64_t from_64;
    int y, height; // the line's top and its height
};

// The carets at offset (from the text's start) on line: x the primary caret's, at
// the edge of the cluster before it on its side of that cluster's direction (at the
// start, the first cluster's leading edge), secondary_x the leading edge of the
// cluster after it (x itself where the two meet or one is missing), y the line's
// top. line is not set. False when offset is no caret place of the line: not the
// start of one of its clusters, nor its end.
[[nodiscard]] bool caret_at(const caret_line &line, size_t offset, ren_caret *out);

// The caret place nearest screen column x on line: of the cluster under x (the
// first or last one left or right of all of them), its edge nearer x, the start of
// the cluster at its leading edge and its end at its trailing edge; *trailing says
// which (1: the trailing). The start of an empty line, with trailing 0.
[[nodiscard]] size_t caret_hit(const caret_line &line, int x, int *trailing);

// Appends to rects the rectangles over the clusters of line that lie in [start, end)
// of the text, left to right: one for each stretch of neighbouring clusters of one
// direction, the line's top and height.
void caret_selection(const caret_line &line, size_t start, size_t end, std::vector<ren_rect> *rects);

// A text laid out in lines for editing: each line with its own clusters, in the
// order of the text, tops going down. Every caret place of a line is one of the
// text's; an offset where one line ends and the next starts is on the next.
struct caret_text_line {
    uint32_t start, len;
    int x;
    int64_t from_64;
    int y, height;
    run_edit edit;
};
struct caret_text {
    const char *str; // the text, len bytes
    size_t len;
    std::vector<caret_text_line> lines; // at least one
};

[[nodiscard]] caret_line caret_line_of(const caret_text_line &l);

// caret_at over the text, on the line offset's caret stands on; false when it is no
// caret place of that line.
[[nodiscard]] bool caret_text_at(const caret_text &t, size_t offset, ren_caret *out);

// caret_hit at (x, y) on the line y falls in (the first above the text, the last
// below it); the line's index.
[[nodiscard]] size_t caret_text_hit(const caret_text &t, int x, int y, size_t *offset, int *trailing);

// caret_selection on every line, top to bottom.
void caret_text_selection(const caret_text &t, size_t start, size_t end, std::vector<ren_rect> *rects);

// Whether offset is a caret place of the text.
[[nodiscard]] bool caret_text_is_place(const caret_text &t, size_t offset);

// The caret place a move (a ren_move) from the place offset reaches: the next or
// previous place in the text's order; the end of the next word or the start of the
// previous one (words at the word boundaries of the Unicode rules, a word a segment
// holding a letter, mark, digit or connector), or the text's end or start when
// there is none; or the owner of the next boundary left or right on screen, and past
// a line's end on screen the next line's start on screen (the previous line's end
// going back). A place with nowhere to go stays. UINT32_MAX for an unknown move.
[[nodiscard]] size_t caret_text_move(const caret_text &t, size_t offset, int move, breaker_on_demand *breaker);

// The calls of ren.h over a text, offsets as ints from its start: caret_text_at (0),
// caret_text_selection into at most max_rects of rects, start and end in either order
// (the count found, which may be more), caret_text_move (the place reached). -1 for
// an offset that is no caret place, an unknown move, or rects null with max_rects
// above 0 or max_rects negative.
[[nodiscard]] int caret_text_caret(const caret_text &t, int offset, ren_caret *out);
[[nodiscard]] int caret_text_rects(const caret_text &t, int start, int end, ren_rect *rects, int max_rects);
[[nodiscard]] int caret_text_step(const caret_text &t, int offset, int move, breaker_on_demand *breaker);
