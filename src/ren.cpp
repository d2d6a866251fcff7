// ren: the calls of ren.h. Brings renderers up with the OpenGL engine (the default
// one of ren_init and ren_init_with, and any number more) and with the SDL_Renderer
// engine, and turns the process-wide calls into calls on the default renderer and
// its font. Layout, fonts and errors are the core's (renderer), GL the OpenGL
// engine's, SDL_Renderer calls the SDL engine's.
#include "ren.h"

#include <GL/glew.h>
#include <cerrno>

#include "core_inspect.h"
#include "engine_gl.h"
#include "engine_sdl.h"
#include "ren_inspect.h"
#include "renderer.h"

namespace {

// The renderer of ren_init and ren_init_with, and its engine; null before and after.
ren_renderer *default_renderer = nullptr;
gl_engine *default_engine = nullptr;

// A renderer with the OpenGL engine on w as o asks, its first font laid out by rules
// and read as policy says; *engine set to its engine. Null with the failure set (and
// GLEW's own code in *glew_code), everything made released, errno kept.
ren_renderer *bring_up(SDL_Window *w, const ren_options *o, layout_rules rules, on_missing policy,
                       gl_engine **engine, int *glew_code)
{
    gl_engine *e = nullptr;
    if (int code = gl_engine_start(w, o->use_current_context != 0, o->trace, &e, glew_code); code != REN_SUCCESS) {
        renderer_fail(nullptr, code);
        return nullptr;
    }
    ren_engine record{};
    engine_hooks hooks{};
    gl_engine_fill(e, &record, &hooks);
    ren_renderer *r = renderer_make(record, hooks, o->trace, o->atlas_png_path, o->max_atlas_bytes);
    if (r == nullptr) {
        gl_engine_free(e);
        return nullptr;
    }
    int code = REN_SUCCESS;
    if (o->font_path != nullptr) {
        r->first = renderer_open_font(r, o->font_path, {false, 0, o->pixel_height}, rules, policy, &code);
        if (r->first == nullptr && code == REN_SUCCESS)
            code = REN_FONT;
    }
    if (code == REN_SUCCESS)
        code = gl_engine_build(e, o->vertex_shader_path, o->fragment_shader_path, policy);
    if (code != REN_SUCCESS) {
        // The cause outlives the clean-up, errno included.
        const int saved_errno = errno;
        ren_renderer_free(r); // the engine goes with it
        errno = saved_errno;
        renderer_fail(nullptr, code);
        return nullptr;
    }
    gl_engine_clear(e);
    gl_engine_leave(e);
    *engine = e;
    return r;
}

int init(SDL_Window *w, const ren_options *o, layout_rules rules, on_missing policy)
{
    if (o == nullptr || (w == nullptr && o->use_current_context == 0) || o->font_path == nullptr ||
        o->pixel_height <= 0 || default_renderer != nullptr)
        return renderer_fail(nullptr, REN_INVAL);
    int glew_code = 0;
    default_renderer = bring_up(w, o, rules, policy, &default_engine, &glew_code);
    if (default_renderer == nullptr)
        return renderer_last_error() == REN_GLEW ? glew_code : -1;
    return 0;
}

ren_font *default_font()
{
    return default_renderer == nullptr ? nullptr : default_renderer->first;
}

} // namespace

// >>renderers ------------------------------------------------------------------------

int ren_init_with(SDL_Window *w, const ren_options *options)
{
    return init(w, options, layout_rules::font, on_missing::report);
}

int ren_init(SDL_Window *w)
{
    const ren_options demo = {
        "./monospace.ttf", 20, "./font_vertshader.glsl", "./font_fragshader.glsl", "./atlas.png", stdout, 0, 0,
    };
    // The demo's font keeps the cell's lines and whole pixels it has always been
    // drawn with, and a missing resource ends it.
    return init(w, &demo, layout_rules::cells, on_missing::exit);
}

int ren_free()
{
    ren_renderer_free(default_renderer);
    default_renderer = nullptr;
    default_engine = nullptr;
    return 0;
}

const char *ren_strerror()
{
    return renderer_last_message();
}

ren_renderer *ren_renderer_create_gl(SDL_Window *window, const ren_options *options)
{
    const ren_options none{};
    const ren_options *o = options == nullptr ? &none : options;
    if ((window == nullptr && o->use_current_context == 0) || (o->font_path != nullptr && o->pixel_height <= 0)) {
        renderer_fail(nullptr, REN_INVAL);
        return nullptr;
    }
    gl_engine *e = nullptr;
    int glew_code = 0;
    return bring_up(window, o, layout_rules::font, on_missing::report, &e, &glew_code);
}

ren_renderer *ren_renderer_create_sdl(SDL_Renderer *renderer)
{
    if (renderer == nullptr) {
        renderer_fail(nullptr, REN_INVAL);
        return nullptr;
    }
    ren_engine record{};
    if (!engine_sdl_make(renderer, &record)) {
        errno = ENOMEM;
        renderer_fail(nullptr, REN_ERRNO);
        return nullptr;
    }
    engine_hooks hooks{};
    hooks.release = engine_sdl_release;
    ren_renderer *r = renderer_make(record, hooks, nullptr, nullptr, 0);
    if (r == nullptr)
        engine_sdl_release(record.user);
    return r;
}

ren_renderer *ren_default_renderer()
{
    return default_renderer;
}

ren_font *ren_renderer_default_font(const ren_renderer *r)
{
    return ren_font_renderer(r == nullptr ? nullptr : r->first) == r ? r->first : nullptr;
}

// >>the default renderer -------------------------------------------------------------

ren_font *ren_font_open(const char *path, int pixel_height)
{
    return ren_renderer_font_open(default_renderer, path, pixel_height);
}

ren_font *ren_font_open_em(const char *path, float em_pixels)
{
    return ren_renderer_font_open_em(default_renderer, path, em_pixels);
}

ren_font *ren_font_open_name(const char *pattern, int pixel_height)
{
    return ren_renderer_font_open_name(default_renderer, pattern, pixel_height);
}

ren_font *ren_font_open_name_em(const char *pattern, float em_pixels)
{
    return ren_renderer_font_open_name_em(default_renderer, pattern, em_pixels);
}

ren_font *ren_default_font()
{
    return default_font();
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size;
    const ren_rect clip = {x, y, w, h};
    return ren_font_draw(default_font(), str, x, y, &clip);
}

int ren_measure_text(const char *str, int *width, int *height)
{
    return ren_font_measure(default_font(), str, width, height);
}

int ren_fit_text(const char *str, int max_width, int *bytes, int *width)
{
    return ren_font_fit(default_font(), str, max_width, bytes, width);
}

int ren_line_height()
{
    ren_metrics m{};
    return ren_font_metrics(default_font(), &m) == 0 ? m.line_height : -1;
}

int ren_set_text_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return ren_renderer_set_text_color(default_renderer, r, g, b, a);
}

int ren_update_viewport(int w, int h)
{
    if (default_engine == nullptr)
        return renderer_fail(nullptr, REN_INVAL);
    gl_engine_fix_viewport(default_engine, w, h);
    return 0;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    if (default_engine == nullptr)
        return renderer_fail(nullptr, REN_INVAL);
    gl_engine_set_scissor(default_engine, x, y, w, h);
    return 0;
}

// >>inspection -----------------------------------------------------------------------

font_atlas *ren_atlas()
{
    return ren_font_atlas(default_font());
}

ren_stats ren_get_stats()
{
    return ren_renderer_stats(default_renderer);
}

int ren_layout_text(const char *str, int x, int y, int w, int h)
{
    const ren_rect clip = {x, y, w, h};
    return ren_font_layout_clipped(default_font(), str, x, y, &clip);
}

void ren_print_trace(const font_glyph *g)
{
    ren_font_print_trace(default_font(), g);
}

void ren_discard_batch()
{
    if (ren_font *f = default_font())
        layout_quads_empty(&f->text.pending);
}

const vtstack *ren_batch()
{
    return ren_font_pending(default_font());
}

void ren_set_kerning(bool on)
{
    ren_font_set_kerning(default_font(), on);
}

namespace {

unsigned int texture_2d(unsigned int format, const char *buf, int w, int h, int upscale, int downscale)
{
    int error = REN_SUCCESS;
    const unsigned int t = draw_texture_2d(format, buf, w, h, upscale, downscale, &error);
    if (t == 0)
        renderer_fail(nullptr, error);
    return t;
}

} // namespace

unsigned int ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RED, buf, w, h, upscale, downscale);
}

unsigned int ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RGB, buf, w, h, upscale, downscale);
}

unsigned int ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(GL_RGBA, buf, w, h, upscale, downscale);
}
