// ren_inspect: the renderer's inner state, for tests, benchmarks, fuzz targets and
// tools. Not installed: programs use ren.h alone.
#pragma once

#include "ren.h"

struct font_atlas;
struct font_glyph;

// The message for any code: codes are reduced modulo the table's 14 entries.
[[nodiscard]] const char *ren_strerror_of(long code);

// The last failure's REN_ERR code.
[[nodiscard]] int ren_error();

// The renderer's atlas (null before ren_init).
[[nodiscard]] font_atlas *ren_font();

// Counts since start-up: draw calls made, vertices in the last draw, atlas uploads.
struct ren_stats {
    unsigned long draws;
    unsigned long last_draw_vertices;
    unsigned long atlas_uploads;
};
[[nodiscard]] ren_stats ren_get_stats();

// The text loop of ren_render_text on its own: decodes and lays out str into the
// batch (trace lines included) without drawing it, unless a new glyph needs the
// batch drawn first. The batch stays until ren_render_text draws it or
// ren_discard_batch empties it.
int ren_layout_text(const char *str, int x, int y, int w, int h);
// The trace line of one glyph (a record the atlas handed out), as the text loop
// writes it to stdout.
void ren_print_trace(const font_glyph *g);
void ren_discard_batch();
[[nodiscard]] const vtstack *ren_batch();


// Kerning on (after init, when the font kerns) or off, to compare the two.
void ren_set_kerning(bool on);
