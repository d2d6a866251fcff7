/* ren: a small text renderer for SDL2 programs. The core (ren/ren_core.h, included
   here) lays text out and keeps glyph atlases for renderers of any engine; this
   header adds the OpenGL engine (ren's own GL context on a window, or the program's)
   and the SDL_Renderer engine, and the calls of a process-wide default renderer
   with the OpenGL engine, started by ren_init or ren_init_with, whose fonts the
   ren_font_open calls open. Failures are REN_ERR codes with a message: ren_strerror
   tells the last one in the process, ren_renderer_strerror a renderer's. Every call
   runs on the thread that started its renderer. C11 and C++. */
#ifndef REN_REN_H
#define REN_REN_H

#include <stdio.h>

#include "ren_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDL_Window SDL_Window;
typedef struct SDL_Renderer SDL_Renderer;

/* What the renderer loads. The paths are read when ren_init_with runs; each
   shader file's whole text is its stage's source. A zero-initialised record with
   a font path and a pixel height is a quiet renderer with the built-in shaders. */
typedef struct ren_options {
    const char *font_path;            /* TrueType/OpenType font (or collection): the default font */
    int pixel_height;                 /* the default font's pixel height, above 0 */
    const char *vertex_shader_path;   /* null: the built-in vertex shader */
    const char *fragment_shader_path; /* null: the built-in fragment shader */
    const char *atlas_png_path;       /* null: the default font's atlas image is never written */
    FILE *trace;                      /* per-glyph trace and glError lines; null: none */
    int use_current_context;          /* 0: ren makes a context of its own on the window;
                                         else it draws in the one current on this thread */
    long long max_atlas_bytes;        /* the largest atlas image of any font, in bytes
                                         (512 cells at the font's size); 0: 64 MiB.
                                         A font past it is refused with REN_TEXTURE */
} ren_options;

/* Brings the renderer up on w: GL context (OpenGL 3.0 or later, compatibility or
   core profile), fixed GL state, GLEW, the default font (the options' font at their
   pixel height, its atlas written as a PNG at atlas_png_path on every change), its
   texture, the shader program, the vertex buffer, and a grey clear. Its context
   stays current after init when none was current before; else the one that was is
   current again. Later calls that reach GL make ren's context current for
   themselves and the caller's current again after (-1 with REN_CONTEXT when it
   cannot be made current). With use_current_context set it makes no context and
   uses the one current on the calling thread instead (w may then be null): it never
   makes another context current, does not clear, and leaves the context's state as
   it found it after this and every later call (the list is in the README). It
   remembers that context: a later call that reaches GL (a draw or layout, a font's
   open) made while another context, or none, is current is -1 with REN_CONTEXT and
   makes no GL call. SDL may give a context made anew the pointer value of a
   destroyed one; ren then finds its program, buffer and vertex array no longer
   under their names and takes the context for another, for good. 0 on success; -1
   on failure, or GLEW's own non-zero code when GLEW cannot start; ren_strerror()
   then names the cause. No context current, or one older than 3.0, is REN_CONTEXT.
   An unreadable resource is -1 with REN_ERRNO and errno set; null options, a null
   window without use_current_context, a null font path or a pixel height not above
   0 are REN_INVAL. A failure releases everything the call made, so a later call
   may succeed on the same window. A second init without ren_free in between is REN_INVAL. */
REN_NODISCARD int ren_init_with(SDL_Window *w, const ren_options *options);

/* ren_init_with of "./monospace.ttf" at 20 px, "./font_vertshader.glsl" and
   "./font_fragshader.glsl", writing "./atlas.png" and the trace on stdout, except
   that a missing or unreadable resource file ends the process with a message on
   stderr. */
REN_NODISCARD int ren_init(SDL_Window *w);

/* Releases everything init made, every font still open and the GL context
   included, before the window is destroyed; with another context current, the
   renderer's is made current for it and the other one current again after. In the
   program's context (use_current_context) it deletes only ren's own objects, and
   only with the context ren started in current; with another current, or none, it
   frees ren's memory and forgets the objects' names, leaving them to their context,
   and deletes nothing. Font handles are invalid afterwards. Safe before any init,
   after a failed one, and twice; a new init may follow. Always 0. */
int ren_free(void);

/* The message of the last failure ("Success" before any); never null. A later
   success does not reset it. */
REN_NODISCARD const char *ren_strerror(void);

/* Opens the font at path scaled so that its ascent to descent (hhea's) is
   pixel_height pixels. Null on failure, ren_strerror() saying why: REN_INVAL before
   init, after ren_free, for a null path or a height not above 0; REN_ERRNO (errno
   set) for an unreadable file; REN_FONT for a file that is not a usable font;
   REN_TEXTURE when its atlas does not fit the driver's textures; REN_CONTEXT when
   ren's context cannot be had (see ren_init_with). */
REN_NODISCARD ren_font *ren_font_open(const char *path, int pixel_height);

/* Opens the font at path with an em of em_pixels (finite, above 0; 13.5 at a 1.5
   display scale), as FreeType, SDL_ttf and CSS sizes are. Fails as ren_font_open. */
REN_NODISCARD ren_font *ren_font_open_em(const char *path, float em_pixels);

/* Opens the font fontconfig matches best for pattern, a fontconfig pattern
   ("DejaVu Sans", "monospace:bold", "serif:lang=ar"), matched as fc-match matches
   it: an unknown family is the system's default font; of a collection, the face
   matched is opened. Fails as ren_font_open, and with REN_FONT, the
   message naming the pattern, when the pattern does not parse, fontconfig knows no
   font or the file matched is not a usable font. */
REN_NODISCARD ren_font *ren_font_open_name(const char *pattern, int pixel_height);

/* ren_font_open_name at an em of em_pixels, as ren_font_open_em. */
REN_NODISCARD ren_font *ren_font_open_name_em(const char *pattern, float em_pixels);

/* The font init loaded; null before init and after ren_free. */
REN_NODISCARD ren_font *ren_default_font(void);

/* ---- the default font ---------------------------------------------------------- */

/* ren_font_draw with the default font and the clip box x, y, w, h. size is accepted
   and not used: a size is a font of its own (ren_font_open). */
int ren_render_text(const char *str, int x, int y, int w, int h, int size);

/* ren_font_measure and ren_font_fit with the default font. */
REN_NODISCARD int ren_measure_text(const char *str, int *width, int *height);
REN_NODISCARD int ren_fit_text(const char *str, int max_width, int *bytes, int *width);

/* The default font's line height in pixels (ren_metrics' line_height); -1 with REN_INVAL
   before init or after ren_free. */
REN_NODISCARD int ren_line_height(void);

/* ---- drawing state ------------------------------------------------------------- */

/* The colour of the text drawn by later calls, with any font, 0..255 a channel,
   alpha scaling the glyphs' coverage; white and opaque after init. It reaches the
   built-in fragment shader as the uniform "textcolor"; a shader of the caller's own
   without that uniform draws as it always does. 0; -1 with REN_INVAL before init
   or after ren_free. */
int ren_set_text_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

/* Fixes the viewport size later draws use in ren's own context (by default it
   follows the window's drawable size at each draw); in the program's context the
   program's viewport is used and this has no effect. 0; -1 with REN_INVAL before
   init or after ren_free. */
int ren_update_viewport(int w, int h);

/* The scissor box (GL window coordinates, origin at the lower-left corner,
   unconverted) of later draws that name no clip of their own: ren_font_draw with a
   null clip. A draw with a clip uses its clip and leaves this box as it was. 0; -1
   with REN_INVAL before init or after ren_free. */
int ren_set_scissor(int x, int y, int w, int h);

/* ---- engines ------------------------------------------------------------------- */

/* A renderer of its own with the OpenGL engine on window: a GL context of its own,
   or with use_current_context the one current on this thread, kept as ren_init_with
   keeps it (the program's state left as found), the options' shaders, trace and
   atlas limit. Its font fields are optional: with a font path and a pixel height
   that font is opened first (its atlas image written at atlas_png_path on every
   change) and is ren_renderer_default_font's. Any number of these may exist beside
   the default renderer, each in its own context. Null on failure, ren_strerror()
   saying why as for ren_init_with. */
REN_NODISCARD ren_renderer *ren_renderer_create_gl(SDL_Window *window, const ren_options *options);

/* A renderer with the SDL_Renderer engine on renderer (SDL 2.0.18 or later, any
   backend, the software one included): atlases are SDL textures updated with
   SDL_UpdateTexture, text drawn with SDL_RenderGeometry, blended, into the
   renderer's current target; its draw colour, blend mode, clip and target are left
   as found. Null with REN_INVAL for a null renderer, REN_ERRNO (ENOMEM). */
REN_NODISCARD ren_renderer *ren_renderer_create_sdl(SDL_Renderer *renderer);

/* The renderer ren_init and ren_init_with bring up, whose fonts the calls above
   work on (null before init and after ren_free); and the font a renderer of
   ren_renderer_create_gl opened from its options (null when none). */
REN_NODISCARD ren_renderer *ren_default_renderer(void);
REN_NODISCARD ren_font *ren_renderer_default_font(const ren_renderer *r);

#ifdef __cplusplus
}
#endif

#endif
