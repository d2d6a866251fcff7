/* ren_core: text laid out, shaped and broken, and glyphs rasterised into atlases,
   for any renderer. A renderer (ren_renderer) owns its fonts, their atlases and
   glyph caches, the text colour and its last failure; it hands what it makes to an
   engine as texture operations (create, update a rectangle, destroy) and draw lists
   (triangles with position, texture coordinates and colour, the texture they
   sample and a clip), in the order they must happen. Nothing here includes or
   links GL, GLEW, SDL or X11: ren/ren.h adds the OpenGL and SDL_Renderer engines.
   Renderers are independent of one another (nothing is shared but read-only
   tables); each is used from one thread at a time. C11 and C++. */
#ifndef REN_REN_CORE_H
#define REN_REN_CORE_H

#include <stdint.h>

#ifdef __cplusplus
#define REN_NODISCARD [[nodiscard]]
extern "C" {
#else
#define REN_NODISCARD
#endif

enum REN_ERR {
    REN_SUCCESS = 0,
    REN_ERRNO,
    REN_INVAL,
    REN_VERTEX,
    REN_FRAGMENT,
    REN_PROGRAM,
    REN_COMPILE,
    REN_LINK,
    REN_TEXTURE,
    REN_CONTEXT,
    REN_GLEW,
    REN_FONT,
    REN_BUFFER,
    REN_UNIFORM
};

/* ---- fonts --------------------------------------------------------------------- */

/* A face at one pixel height, with its own atlas (pages of 512 cells, a texture
   each), glyph caches and kerning: drawing with one font never evicts or re-uploads
   another's glyphs. */
typedef struct ren_font ren_font;

/* A rectangle in window pixels, origin at the top-left corner, y down. */
typedef struct ren_rect {
    int x, y, w, h;
} ren_rect;

/* A font's lines. ascent, descent and line_gap are the font's own as HarfBuzz and
   FreeType read them (OS/2's typographic values when the font asks for them with
   USE_TYPO_METRICS, else hhea's), at its size, rounded. For every font but the
   demo's (ren_init's), line_height is round(ascent - descent + line gap) and
   baseline round(ascent), unrounded values summed first: lines are drawn that far
   apart and the pen's y is the top of the first line's box. The demo's font keeps
   its atlas cell's height for both. */
typedef struct ren_metrics {
    int pixel_height; /* as opened: ascent to descent (an em-opened font: that, rounded) */
    int ascent;       /* above the baseline, whole pixels */
    int descent;      /* below the baseline, as a positive number of pixels */
    int line_gap;     /* the font's own line gap in pixels */
    int line_height;  /* distance between lines in drawing, measuring and paragraphs */
    int baseline;     /* from the pen's y down to the baseline */
    int em_64;        /* the em size in 1/64 px */
} ren_metrics;

/* ---- engines and renderers ----------------------------------------------------- */

/* One vertex of a draw list: a position in the target's pixels (origin top-left, y
   down), texture coordinates in 0..1 across the texture, and a colour with straight
   alpha. */
typedef struct ren_vertex {
    float x, y, u, v;
    unsigned char r, g, b, a;
} ren_vertex;

/* Texture formats an engine is asked for. COVERAGE8: one byte a texel, the glyph's
   coverage; a fragment is the vertex colour with its alpha times the coverage,
   blended over the target (straight alpha). RGBA8: four bytes a texel, r g b a,
   alpha premultiplied; a fragment is the texel times the vertex colour premultiplied
   (r*a, g*a, b*a, a, each over 255), blended over the target as premultiplied. Rows
   of pixels handed to update_texture are tightly packed texels, stride bytes apart. */
enum ren_format { REN_FORMAT_COVERAGE8 = 1, REN_FORMAT_RGBA8 = 2 };

/* What an engine does for a renderer, each call passed user. create_texture makes a
   texture of width x height texels of format, its contents undefined until updated,
   and stores a handle of the engine's choosing in *texture: 0, or -1 when refused.
   update_texture replaces the w x h texels at (x, y) with pixels (row r at
   pixels + r * stride): 0, or -1. destroy_texture releases one. draw draws
   vertex_count vertices (a multiple of 3, each three a triangle) sampling texture,
   clipped to clip (target pixels, origin top-left; null: not clipped): 0, or -1.
   Calls come in the order their effects must happen: a texture is updated before
   the draws that sample the update, and a draw list is never changed while the
   engine holds it (it is the renderer's again when draw returns). */
typedef struct ren_engine {
    void *user;
    int (*create_texture)(void *user, int width, int height, int format, uintptr_t *texture);
    int (*update_texture)(void *user, uintptr_t texture, int x, int y, int w, int h, const unsigned char *pixels,
                          int stride);
    void (*destroy_texture)(void *user, uintptr_t texture);
    int (*draw)(void *user, uintptr_t texture, const ren_vertex *triangles, int vertex_count, const ren_rect *clip);
} ren_engine;

typedef struct ren_renderer ren_renderer;

/* A renderer drawing through engine, whose record is copied (every function set);
   null with REN_INVAL when engine or one of its functions is null, or REN_ERRNO
   (ENOMEM). White opaque text. */
REN_NODISCARD ren_renderer *ren_renderer_create(const ren_engine *engine);

/* Closes r's fonts (their textures destroyed through its engine) and frees it;
   null is ignored. Handles of its fonts are invalid afterwards. */
void ren_renderer_free(ren_renderer *r);

/* Fonts of r, opened as ren_font_open, ren_font_open_em, ren_font_open_name and
   ren_font_open_name_em open them (see ren/ren.h), each with an atlas texture made
   by r's engine: null on failure, ren_renderer_error(r) saying why, REN_TEXTURE
   when the engine refuses the texture. */
REN_NODISCARD ren_font *ren_renderer_font_open(ren_renderer *r, const char *path, int pixel_height);
REN_NODISCARD ren_font *ren_renderer_font_open_em(ren_renderer *r, const char *path, float em_pixels);
REN_NODISCARD ren_font *ren_renderer_font_open_name(ren_renderer *r, const char *pattern, int pixel_height);
REN_NODISCARD ren_font *ren_renderer_font_open_name_em(ren_renderer *r, const char *pattern, float em_pixels);

/* The colour of text r draws later, 0..255 a channel, alpha scaling coverage. 0;
   -1 with REN_INVAL for a null renderer. */
int ren_renderer_set_text_color(ren_renderer *r, unsigned char red, unsigned char green, unsigned char blue,
                                unsigned char alpha);

/* The REN_ERR code of r's last failure (REN_SUCCESS before any), and its message:
   what a failed call on r, or on one of its fonts, left. A later success does not
   reset them. A null r: REN_INVAL and its message. */
REN_NODISCARD int ren_renderer_error(const ren_renderer *r);
REN_NODISCARD const char *ren_renderer_strerror(const ren_renderer *r);

/* The renderer font belongs to; null for a font not open. */
REN_NODISCARD ren_renderer *ren_font_renderer(const ren_font *font);

/* The file font was opened from: the path given, or the file its pattern matched.
   Valid while the font is open; null with REN_INVAL for a font not open. */
REN_NODISCARD const char *ren_font_path(const ren_font *font);

/* Fallbacks found on the system on (on != 0) or off (the default) for font. On, a
   code point that font and its own fallbacks map to no glyph is drawn, measured,
   fitted and broken with the first font fontconfig sorts for font's pattern (for
   a font opened by path, its file's family, else "sans-serif") whose character set
   covers it and that maps it, opened at font's size and appended to its fallbacks,
   for shaping as for the rest. At most 16 such fonts a font, each file opened once;
   every code point is asked about once, and one nothing covers stays font's missing
   glyph. ren closes these fonts with font, when this is turned off, and with its renderer.
   0; -1 with REN_INVAL for a font not open, or REN_ERRNO (ENOMEM). */
int ren_font_set_system_fallback(ren_font *font, int on);

/* Closes a font, releasing its atlas and destroying its texture through its
   renderer's engine. Null, a renderer's default font (its renderer closes that one)
   and a handle that is no longer open (after its renderer was freed, say) are
   ignored. With the OpenGL engine in the program's context the texture is deleted
   only with the context ren started in current; else the font is closed and its
   texture left to that context. */
void ren_font_close(ren_font *font);

/* Draws, measures and fits the code points font maps to no glyph with fallback,
   when fallback maps them: fallbacks are searched in the order added, one level
   deep (a fallback's own fallbacks are not), and a code point none maps is font's
   missing glyph. Kerning pairs two glyphs of one font only. A string that mixes
   fonts costs one vertex upload and one draw call per font it uses. Closing a font takes
   it off every list. 0; -1 with REN_INVAL for a font not open, a fallback of another
   renderer, a font that would be its own fallback, or one already on the list. */
int ren_font_add_fallback(ren_font *font, ren_font *fallback);

/* Shaping on (on != 0) or off (the default) for text drawn, measured, fitted and
   broken with font. On, each line is reordered for display by the Unicode
   bidirectional algorithm (FriBidi; its base direction from its first strong
   character) and split into runs of one direction, one script and one font
   (fallbacks included), each shaped by HarfBuzz over the font's own bytes: glyphs
   are drawn by glyph index at HarfBuzz's advances and offsets (its kerning
   included), rounded to whole pixels from the line's start, so nothing drifts.
   Fitting and breaking then end between clusters only. 0; -1 with REN_INVAL for a font
   not open. */
int ren_font_set_shaping(ren_font *font, int on);

/* Subpixel placement on (on != 0) or off (the default) for text drawn with font:
   off, each glyph is placed at its position rounded to the nearest whole pixel; on,
   at its position rounded to the nearest quarter pixel across, its image rasterised
   at that quarter and cached as a glyph of its own (up to four cells a glyph).
   Vertically glyphs sit on whole pixels either way. 0; -1 with REN_INVAL for a font
   not open. */
int ren_font_set_subpixel(ren_font *font, int on);

/* What a font has cost since it opened: its atlas pages, the glyphs their cells
   hold, glyphs new to its atlas (misses), uploads of its pages' textures (a page's
   first, whole, included) and the bytes they sent. */
typedef struct ren_font_stats {
    int pages;
    int glyphs;
    unsigned long misses, uploads;
    unsigned long long bytes_uploaded;
} ren_font_stats;

/* font's counts into *out. 0; -1 with REN_INVAL for a null argument or a font not open. */
int ren_font_get_stats(const ren_font *font, ren_font_stats *out);

/* A font's atlas is a list of pages of 512 cells, each a texture of its own; page 0
   is there from the open. A glyph new to the atlas takes a cell that never held one,
   else, when every page is full and the font has fewer pages than its limit, a cell
   of a new page (its texture made then: a draw the engine refuses it to fails with
   REN_TEXTURE, the page not kept), else the cell used longest ago across the pages.
   A string costs one draw per page its glyphs use. */

/* The most pages font may have, 1..64 (8 when opened: 4,096 glyphs). Pages above a
   lowered limit are released at once, highest first, their textures destroyed
   (quads still waiting from a failed draw on them are dropped). 0; -1 with REN_INVAL
   for a font not open or pages outside 1..64, or the engine's code when it cannot be
   entered (nothing changed). */
int ren_font_set_max_pages(ren_font *font, int pages);

/* Releases font's pages, never page 0, none of whose glyphs has been used while
   every other page used since went through a whole wipe cycle of its cache (256
   glyph uses), at least one page having done so; pages never shrink otherwise, so
   none goes in the middle of a frame. Text drawn afterwards rasterises again what it
   needs. The pages released; -1 with REN_INVAL for a font not open, or the engine's
   code when it cannot be entered. */
int ren_font_trim(ren_font *font);

/* Draws the UTF-8 text str (null draws nothing) in font into the back buffer in
   the text colour with its pen starting at (x, y), clipped to clip (null: to the
   ren_set_scissor box when one is set, else not at all). Pen and clip are in the
   viewport's pixels, origin at its top-left corner, y down: in the program's context
   the viewport the program has set, read at each draw; in ren's own the window's
   drawable size at each draw, unless ren_update_viewport fixed a size. (x, y) is the
   top of the first line's box, its baseline the font's baseline below. Each line is
   laid out from x in 1/64 px: each glyph moves the pen by its advance and, between
   two glyphs of one font, by their kerning, unrounded, and is placed at its position
   rounded once (see ren_font_set_subpixel); the demo's font (ren_init's) moves by
   whole pixels, truncated, and kerning rounded. A line feed is not drawn: the next
   line starts at x one line height lower. Malformed UTF-8 draws as U+FFFD.
   Coordinates sum in 32-bit two's complement, so any int values are well defined;
   a negative clip size is an empty box. One trace line per glyph goes to the trace
   stream. 0 when drawn; -1 with REN_INVAL for a font not open, with REN_CONTEXT when the
   OpenGL engine's context cannot be had (nothing drawn; see ren_init_with), with
   REN_FONT or REN_TEXTURE when a glyph cannot be had, with REN_ERRNO (errno ENOMEM)
   when its vertices cannot be stored, or with REN_BUFFER when the driver has no
   memory for them, leaving the glyphs laid out so far to be drawn ahead of the next
   call's own (REN_TEXTURE too when the engine refuses the texture of a page a new
   glyph needs: the page is not kept). One vertex upload and one draw call per string
   and atlas page it uses (and one upload of its cell per glyph new to the atlas),
   except when a glyph new to the atlas takes a cell that a glyph still waiting in
   the batch samples (the batch is then drawn first, so every glyph shows its own
   picture), and for strings of more than 65,536 glyphs, drawn in batches of that
   many. */
int ren_font_draw(ren_font *font, const char *str, int x, int y, const ren_rect *clip);

/* Size of the box str would cover if drawn now in font: *width = the pen advance
   of its widest line (advances and kerning as drawing uses them), rounded to whole
   pixels, *height = line height x (1 + line feeds), so a box of that height holds
   every descender within the font's descent; 0 x 0 for an empty or null string. Malformed UTF-8
   measures as U+FFFD, as it draws. Sizes past INT_MAX saturate there. Prints
   nothing, draws nothing, changes no atlas cell and no glyph's age. 0; -1 with
   REN_INVAL for a font not open or a null output pointer. */
REN_NODISCARD int ren_font_measure(ren_font *font, const char *str, int *width, int *height);

/* The longest start of str's first line, in whole code points (whole clusters with
   shaping), whose advance in font, rounded to whole pixels, is at most max_width:
   its length in bytes (*bytes) and its advance (*width).
   Stops before a line feed; a malformed sequence counts as one code point; a
   max_width below the first code point's advance, or negative, fits 0 bytes. 0; -1
   with REN_INVAL as for ren_font_measure. */
REN_NODISCARD int ren_font_fit(ren_font *font, const char *str, int max_width, int *bytes, int *width);

/* The longest start of str's first line that fits max_width in font and ends at a
   line-break opportunity of the Unicode line-breaking rules (the spaces after it
   included in *bytes, not in *width) or at a line feed; if no opportunity fits, the
   longest start that fits in whole code points (whole clusters with shaping). Same
   outputs and errors as ren_font_fit. */
REN_NODISCARD int ren_font_break(ren_font *font, const char *str, int max_width, int *bytes, int *width);

enum ren_align { REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT };

/* str wrapped to box->w at break opportunities and line feeds, each line aligned in
   the box (align: a ren_align), lines one line height apart from box->y, clipped to
   box; *height gets the height used, lines x line height (null: not asked). Each
   hard line is laid out once and broken by its clusters' advances; a line that not
   even one cluster fits still takes one, so every line moves on. 0; -1
   with REN_INVAL for a font not open, a null box or an unknown align, or a
   drawing failure of ren_font_draw. */
int ren_font_draw_paragraph(ren_font *font, const char *str, const ren_rect *box, int align, int *height);

/* font's metrics at its pixel height. 0; -1 with REN_INVAL for a null argument. */
REN_NODISCARD int ren_font_metrics(const ren_font *font, ren_metrics *out);

/* ---- editing ------------------------------------------------------------------- */

/* Calls for a program that edits text. Offsets are byte offsets into str. The
   caret places of a line are the offsets between its clusters: with shaping on,
   HarfBuzz's clusters (grapheme clusters as it merges them: a base and its marks, a
   Devanagari conjunct, an emoji sequence joined by ZWJ); with shaping off, grapheme
   clusters of code points; never inside a cluster or a UTF-8 sequence. The start and
   end of every line are places. Positions are whole pixels as drawing places glyphs,
   y down. Every call returns -1 with REN_INVAL for an offset that is no caret place,
   an unknown align or move, a null argument (where none is allowed), a font not
   open (spans of fonts of two renderers included); with REN_ERRNO (errno ENOMEM) when memory runs out, and
   with REN_FONT when a font's substitutions multiply a line's glyphs past bounds. */

/* Where a caret goes: x, y the top of the caret in the line's coordinates (a caret
   is the line height tall, ren_metrics' line_height); at a change of direction two
   carets stand apart, x the primary one (at the edge of the text before the offset,
   on that text's side) and secondary_x the other (at the edge of the text after it,
   on its side); elsewhere secondary_x == x. line: which line of a paragraph. */
typedef struct ren_caret {
    int x, y;
    int secondary_x;
    int line;
} ren_caret;

enum ren_move {
    REN_MOVE_NEXT,      /* the next caret place in the text's order */
    REN_MOVE_PREV,      /* the previous one */
    REN_MOVE_WORD_NEXT, /* the end of the next word (words as the Unicode word boundaries
                           split text: a segment with a letter, mark, digit or connector) */
    REN_MOVE_WORD_PREV, /* the start of the previous word */
    REN_MOVE_LEFT,      /* the next caret place left on screen, across directions */
    REN_MOVE_RIGHT      /* the next one right */
};

/* One line, str up to its first line feed, as ren_font_draw draws it at pen (0, 0).
   ren_font_caret: the carets of offset, line 0. The line's run is the one drawing and
   measuring remember, so a line drawn lately costs a look-up, not a shaping. 0. */
REN_NODISCARD int ren_font_caret(ren_font *font, const char *str, int offset, ren_caret *out);

/* The caret place nearest x: of the cluster under x (left or right of all the text:
   the first or last one on screen), the edge nearer x; *trailing 0 when that is its
   leading edge (*offset its start), 1 when its trailing edge (*offset its end). Left
   of all text is the line's start on screen, right of it its end. The line: 0. */
REN_NODISCARD int ren_font_hit(ren_font *font, const char *str, int x, int *offset, int *trailing);

/* The rectangles covering the clusters in [start, end) (either order; both caret
   places), left to right: one for each stretch of the line of one direction, the
   line's height. Writes at most max_rects (rects may be null when max_rects is 0)
   and returns how many there are. */
REN_NODISCARD int ren_font_selection(ren_font *font, const char *str, int start, int end, ren_rect *rects,
                                     int max_rects);

/* The caret place a move (a ren_move) from the place offset reaches; offset itself
   at the end it moves to. */
REN_NODISCARD int ren_font_move(ren_font *font, const char *str, int offset, int move);

/* The same over the paragraph ren_font_draw_paragraph draws of str in box with align,
   in its coordinates: lines as it wraps them, each aligned by its width, line height
   apart from box->y. An offset where a line wraps into the next is on the next one; a
   line's closing spaces are on it, past its text; after a closing line feed (and for
   an empty str) an empty line. Hit testing takes the line y falls in, the first
   above the paragraph and the last below it, and returns its index. Moving left or
   right past a line's end on screen goes on to the next line's start on screen (to
   the previous line's end going back), each line in its own direction. */
REN_NODISCARD int ren_font_paragraph_caret(ren_font *font, const char *str, const ren_rect *box, int align,
                                           int offset, ren_caret *out);
REN_NODISCARD int ren_font_paragraph_hit(ren_font *font, const char *str, const ren_rect *box, int align, int x,
                                         int y, int *offset, int *trailing);
REN_NODISCARD int ren_font_paragraph_selection(ren_font *font, const char *str, const ren_rect *box, int align,
                                               int start, int end, ren_rect *rects, int max_rects);
REN_NODISCARD int ren_font_paragraph_move(ren_font *font, const char *str, const ren_rect *box, int align,
                                          int offset, int move);

/* A styled stretch of a string: bytes [start, end), drawn in font and colour r, g,
   b, a (0..255, alpha scaling coverage). */
typedef struct ren_span {
    int start, end;
    ren_font *font;
    unsigned char r, g, b, a;
} ren_span;

/* The len bytes of str (no terminating NUL needed) as one paragraph in box, like
   ren_font_draw_paragraph: spans[0 .. span_count) cover [0, len) in order, each
   starting where the one before ends (an empty str: one span of nothing), each in
   any open font. Lines break at the Unicode line-breaking rules' opportunities over
   the whole text, wherever spans meet, and change font mid-way; a line is as tall
   as the tallest line height of its spans' fonts, all on one baseline (the lowest of
   theirs); lines follow one another from box->y, each aligned by its width, clipped
   to box. Shaped (every span shaped, the line reordered as one) when any span's font
   has shaping on; else each span's code points as its font draws them. A span's
   glyphs are placed from where it starts on the line, rounded once, so a span looks
   as it does drawn alone there. One draw call for each font and colour used (fonts'
   fallbacks included); the text colour is as it was after. *height: the height used
   (null: not asked). 0; -1 as the editing calls, or when drawing fails as
   ren_font_draw does. */
int ren_draw_spans(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
                   int *height);

/* The paragraph calls over spans laid out as ren_draw_spans draws them; a caret is
   its line's height. */
REN_NODISCARD int ren_spans_caret(const char *str, int len, const ren_span *spans, int span_count,
                                  const ren_rect *box, int align, int offset, ren_caret *out);
REN_NODISCARD int ren_spans_hit(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box,
                                int align, int x, int y, int *offset, int *trailing);
REN_NODISCARD int ren_spans_selection(const char *str, int len, const ren_span *spans, int span_count,
                                      const ren_rect *box, int align, int start, int end, ren_rect *rects,
                                      int max_rects);
REN_NODISCARD int ren_spans_move(const char *str, int len, const ren_span *spans, int span_count,
                                 const ren_rect *box, int align, int offset, int move);

#ifdef __cplusplus
}
#endif

#endif
