// edit: a font's text laid out for the caret unit exactly as drawing lays it out:
// the first line of a string at pen (0, 0), over the run drawing remembers for it,
// and a paragraph wrapped and aligned in a box as ren_font_draw_paragraph draws it.
#pragma once

#include "caret.h"
#include "layout.h"
#include "ren_core.h"

// str's first line (up to its line feed) in f at pen (0, 0), over the run drawing
// and measuring remember: a line laid out lately costs a look-up. Valid until the
// next call for f.
[[nodiscard]] caret_line edit_first_line(layout_font *f, const char *str, breaker_on_demand *breaker);

// The same line as a text of one line, its clusters copied.
void edit_first_line_text(layout_font *f, const char *str, breaker_on_demand *breaker, caret_text *out);

// str wrapped in box as ren_font_draw_paragraph draws it with align (a ren_align):
// layout_paragraph's lines, each with its closing spaces, placed where the line
// without them is drawn (aligned by its measured width), line height apart from
// box.y; after a closing line feed, and for an empty str, an empty line.
void edit_paragraph(layout_font *f, const char *str, const ren_rect &box, int align, breaker_on_demand *breaker,
                    caret_text *out);
