// What drawing text costs, each measured case beside its baseline in the same run.
// Run from the demo's run directory (it reads the resources and rewrites
// atlas.png there), with stdout discarded: the renderer traces every glyph there.
// The table goes to stderr, followed by each case's ratio to its baseline.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "breaks.h"
#include "cache.h"
#include "font.h"
#include "fonts_by_name.h"
#include "hash.h"
#include "ren_inspect.h"
#include "util.h"

namespace {

// ---- the shared renderer -------------------------------------------------------

SDL_Window *shared_win;
const char *shared_font; // null: the demo's renderer

const char *const dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const dejavu_mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char *const wqy_microhei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

void renderer_down()
{
    if (shared_win == nullptr)
        return;
    ren_free();
    SDL_DestroyWindow(shared_win);
    shared_win = nullptr;
}

// The demo's renderer (font null), or one of font at 20 px with the built-in
// shaders and no atlas image; started again only when the font changes.
void renderer_up(const char *font = nullptr)
{
    if (shared_win != nullptr && shared_font == font)
        return;
    renderer_down();
    shared_win = SDL_CreateWindow("ren bench", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    const ren_options options = {font, 20, nullptr, nullptr, nullptr, nullptr, 0, 0};
    if ((font == nullptr ? ren_init(shared_win) : ren_init_with(shared_win, &options)) != 0) {
        fprintf(stderr, "ren_init: %s\n", ren_strerror());
        exit(1);
    }
    shared_font = font;
}

const std::string ascii_1000 = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i)
        s += static_cast<char>(32 + i % 95);
    return s;
}();

// ---- cached text ---------------------------------------------------------------

// The text loop over 1,000 cached glyphs; fresh_batch releases the batch's storage
// before each call, as a fresh renderer starts. Each call is timed on its own with
// the monotonic clock (the cases are registered with UseManualTime): pausing the
// benchmark's timers reads the thread's CPU clock, a system call whose cost here
// varies by microseconds.
void layout_1000(benchmark::State &state, bool fresh_batch, const char *font = nullptr)
{
    renderer_up(font);
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // The stack is the renderer's own; releasing its storage is what a fresh
        // renderer starts from.
        if (fresh_batch)
            vtstack_free(const_cast<vtstack *>(ren_batch()));
        const clock::time_point start = clock::now();
        ren_layout_text(ascii_1000.c_str(), 0, 0, 500, 500);
        benchmark::DoNotOptimize(ren_batch()->items);
        ren_discard_batch();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_layout_cached_1000(benchmark::State &state)
{
    layout_1000(state, false);
}

// The same string's first call: the batch starts with no storage, as after start-up.
void BM_layout_first_call_1000(benchmark::State &state)
{
    layout_1000(state, true);
}

// A font that kerns, with kerning on and off: the pair look-ups are the difference.
void BM_layout_kerned_1000(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    ren_set_kerning(true);
    layout_1000(state, false, dejavu_sans);
}

void BM_layout_kerning_off_1000(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    ren_set_kerning(false);
    layout_1000(state, false, dejavu_sans);
    ren_set_kerning(true);
}

// Measuring the cached text of BM_layout_cached_1000, with the same renderer.
void BM_measure_cached_1000(benchmark::State &state)
{
    renderer_up();
    for (auto _ : state) {
        int w = 0, h = 0;
        benchmark::DoNotOptimize(ren_measure_text(ascii_1000.c_str(), &w, &h));
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

const std::vector<unsigned> cjk_10000 = [] {
    std::vector<unsigned> cps;
    for (unsigned cp = 0x4e00; cp < 0x4e00 + 10000; ++cp)
        cps.push_back(cp);
    return cps;
}();

// Measuring 10,000 distinct CJK code points that are not in the atlas: no glyph is
// made, uploaded or written.
void BM_measure_cjk_10000(benchmark::State &state)
{
    renderer_up(wqy_microhei);
    std::string text;
    for (unsigned cp : cjk_10000)
        text += {static_cast<char>(0xe0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
                 static_cast<char>(0x80 | (cp & 0x3f))};
    const unsigned long uploads = ren_get_stats().atlas_uploads;
    for (auto _ : state) {
        int w = 0, h = 0;
        benchmark::DoNotOptimize(ren_measure_text(text.c_str(), &w, &h));
        benchmark::DoNotOptimize(w);
    }
    if (ren_get_stats().atlas_uploads != uploads)
        state.SkipWithError("measuring changed the atlas");
    state.SetItemsProcessed(state.iterations() * 10000);
}

// stb_truetype's own look-up of the same code points: glyph index, then metrics.
void BM_baseline_stb_metrics_cjk_10000(benchmark::State &state)
{
    char *file = nullptr;
    dump_file(wqy_microhei, &file, nullptr);
    const auto *bytes = reinterpret_cast<const unsigned char *>(file);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0));
    for (auto _ : state) {
        int sum = 0;
        for (unsigned cp : cjk_10000) {
            int advance = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(&info, stbtt_FindGlyphIndex(&info, static_cast<int>(cp)), &advance,
                                   &bearing);
            sum += advance;
        }
        benchmark::DoNotOptimize(sum);
    }
    efree(file);
    state.SetItemsProcessed(state.iterations() * 10000);
}

// What the text loop cannot avoid: from each glyph's record and the pen, compute
// and store its six vertices, and advance the pen.
void BM_baseline_six_vertices_1000(benchmark::State &state)
{
    renderer_up();
    std::vector<const font_glyph *> glyphs;
    for (char c : ascii_1000)
        glyphs.push_back(font_get_glyph_texture(ren_atlas(), static_cast<unsigned char>(c), nullptr));
    std::vector<v_text> out(6000);
    for (auto _ : state) {
        uint32_t pen = 0;
        v_text *q = out.data();
        for (const font_glyph *g : glyphs) {
            auto l = static_cast<int32_t>(pen + g->x);
            auto t = static_cast<int32_t>(g->y);
            auto r = static_cast<int32_t>(pen + g->x + g->w);
            auto b = static_cast<int32_t>(g->y + g->h);
            auto u0 = static_cast<int32_t>(g->u), v0 = static_cast<int32_t>(g->v);
            auto u1 = static_cast<int32_t>(g->u + g->w), v1 = static_cast<int32_t>(g->v + g->h);
            const v_text bottom_left = {{{l}, {b}}, {{u0}, {v1}}};
            const v_text bottom_right = {{{r}, {b}}, {{u1}, {v1}}};
            const v_text top_right = {{{r}, {t}}, {{u1}, {v0}}};
            const v_text top_left = {{{l}, {t}}, {{u0}, {v0}}};
            q[0] = bottom_left;
            q[1] = bottom_right;
            q[2] = top_right;
            q[3] = top_right;
            q[4] = top_left;
            q[5] = bottom_left;
            q += 6;
            pen += g->a;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void render_and_finish(benchmark::State &state, const std::string &text, int glyphs)
{
    renderer_up();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ren_render_text(text.c_str(), 0, 0, 500, 500, 12));
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * glyphs);
}

void BM_render_cached_1000(benchmark::State &state)
{
    render_and_finish(state, ascii_1000, 1000);
}

void BM_render_demo_text(benchmark::State &state)
{
    render_and_finish(state, "ciao mamma", 10);
}

// ---- fonts as objects ----------------------------------------------------------

// A renderer of the demo's font and size with no trace stream, as programs start it.
void quiet_renderer_up()
{
    renderer_up(dejavu_mono);
}

void BM_layout_cached_quiet_1000(benchmark::State &state)
{
    quiet_renderer_up();
    layout_1000(state, false, dejavu_mono);
}

// A HUD frame: a title line and five body lines, drawn and finished. The clip box
// is empty, so what is timed is the layout, the uploads and the draw calls rather
// than filling pixels, which larger glyphs would make dearer.
const char *const hud_title = "Level 3: The Caves";
const char *const hud_body[] = {"Health 87/100  Mana 40/60", "Gold 1,204  Keys 3", "Quest: find the lantern",
                                "Next: the bridge (north)", "Time 12:41  Score 88,120"};

void hud_frame(benchmark::State &state, bool two_fonts)
{
    renderer_up(dejavu_sans);
    ren_font *body = ren_font_open(dejavu_sans, 16);
    ren_font *title = two_fonts ? ren_font_open(dejavu_sans, 48) : body;
    if (body == nullptr || title == nullptr) {
        state.SkipWithError(ren_strerror());
        return;
    }
    const ren_rect nothing = {0, 0, 0, 0};
    size_t glyphs = 0;
    for (auto _ : state) {
        glyphs = 0;
        for (const char *line : hud_body) {
            ren_font_draw(title, hud_title, 0, 0, &nothing);
            ren_font_draw(body, line, 0, 60, &nothing);
            glyphs += strlen(hud_title) + strlen(line);
        }
        glFinish();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphs));
    ren_font_close(body);
    ren_font_close(title);
}

void BM_hud_two_fonts(benchmark::State &state)
{
    hud_frame(state, true);
}

void BM_hud_one_font(benchmark::State &state)
{
    hud_frame(state, false);
}

void BM_font_open_close(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    for (auto _ : state) {
        ren_font *f = ren_font_open(dejavu_sans, 32);
        glFinish();
        ren_font_close(f);
    }
}

// The old way to change the size: a whole new renderer.
void BM_free_and_init_at_32(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    const ren_options o = {dejavu_sans, 32, nullptr, nullptr, nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        ren_free();
        if (ren_init_with(shared_win, &o) != 0)
            state.SkipWithError(ren_strerror());
        glFinish();
    }
    renderer_down(); // the shared renderer is now another one
}

// What opening a font cannot avoid: stb rasterising its 95 printable ASCII glyphs,
// and one texture upload of an atlas of that size.
void BM_baseline_stb_ascii_and_upload(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    std::string bytes;
    {
        char *file = nullptr;
        int len = 0;
        dump_file(dejavu_sans, &file, &len);
        bytes.assign(file, static_cast<size_t>(len));
        efree(file);
    }
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    const float scale = stbtt_ScaleForPixelHeight(&info, 32);
    font_atlas *probe = font_init();
    if (font_load(probe, dejavu_sans, 32, 16384) != font_loaded)
        state.SkipWithError("font");
    const int cw = static_cast<int>(probe->glyph_max_w), ch = static_cast<int>(probe->glyph_max_h);
    const int aw = static_cast<int>(probe->width), ah = static_cast<int>(probe->height);
    std::vector<unsigned char> cell(static_cast<size_t>(cw) * ch);
    std::vector<unsigned char> image(static_cast<size_t>(aw) * ah);
    font_free(probe);
    for (auto _ : state) {
        for (int c = 32; c <= 126; ++c)
            stbtt_MakeCodepointBitmap(&info, cell.data(), cw, ch, cw, scale, scale, c);
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, aw, ah, 0, GL_RED, GL_UNSIGNED_BYTE, image.data());
        glFinish();
        glDeleteTextures(1, &t);
    }
}

// ---- the program's context ------------------------------------------------------

// A whole draw of 1,000 cached glyphs, finished, in a context of the program's own
// (its state saved and put back around the call) or in ren's own.
void draw_in_context(benchmark::State &state, bool programs)
{
    renderer_down();
    SDL_Window *w = SDL_CreateWindow("ren bench context", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = programs ? SDL_GL_CreateContext(w) : nullptr;
    ren_options o = {dejavu_mono, 20, nullptr, nullptr, nullptr, nullptr, programs ? 1 : 0, 0};
    if (ren_init_with(w, &o) != 0) {
        state.SkipWithError(ren_strerror());
        return;
    }
    ren_render_text(ascii_1000.c_str(), 0, 0, 500, 500, 0); // every glyph cached
    for (auto _ : state) {
        ren_render_text(ascii_1000.c_str(), 0, 0, 500, 500, 0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    ren_free();
    if (gl != nullptr)
        SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
}

void BM_draw_in_programs_context_1000(benchmark::State &state)
{
    draw_in_context(state, true);
}

void BM_draw_in_own_context_1000(benchmark::State &state)
{
    draw_in_context(state, false);
}

// ---- engines ------------------------------------------------------------------

const std::string sentence_100 =
    "The quick brown fox jumps over the lazy dog, then naps beside 27 sleepy hounds until the sun goes down.";

// Draws sentence_100 in font once an iteration, cached after the first: the CPU's
// side of a draw, nothing waited for.
void draw_cached_sentence(benchmark::State &state, ren_font *font)
{
    if (font == nullptr) {
        state.SkipWithError("no font");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ren_font_draw(font, sentence_100.c_str(), 0, 20, nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sentence_100.size()));
}

// The default renderer of ren_init_with: the OpenGL engine as every current caller has it.
void BM_engine_default_gl_renderer(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    draw_cached_sentence(state, ren_default_font());
}

// A renderer object with the OpenGL engine in a context of its own, current while it
// draws as the default renderer's is.
void BM_engine_gl_renderer_object(benchmark::State &state)
{
    renderer_down();
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_Window *w = SDL_CreateWindow("ren bench gl", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    const ren_options o = {dejavu_sans, 20, nullptr, nullptr, nullptr, nullptr, 0, 0};
    ren_renderer *r = ren_renderer_create_gl(w, &o);
    if (r == nullptr) {
        state.SkipWithError(ren_strerror());
    } else {
        draw_cached_sentence(state, ren_renderer_default_font(r));
        ren_renderer_free(r);
    }
    SDL_DestroyWindow(w);
}

// An engine of the program's own that only counts what it is handed: the core's
// whole cost of a draw.
void BM_engine_counting_vertices(benchmark::State &state)
{
    static long vertices = 0;
    ren_engine e{};
    e.create_texture = [](void *, int, int, int, uintptr_t *t) {
        *t = 1;
        return 0;
    };
    e.update_texture = [](void *, uintptr_t, int, int, int, int, const unsigned char *, int) { return 0; };
    e.destroy_texture = [](void *, uintptr_t) {};
    e.draw = [](void *, uintptr_t, const ren_vertex *v, int count, const ren_rect *) {
        benchmark::DoNotOptimize(v);
        vertices += count;
        return 0;
    };
    ren_renderer *r = ren_renderer_create(&e);
    draw_cached_sentence(state, ren_renderer_font_open(r, dejavu_sans, 20));
    ren_renderer_free(r);
}

// A 40-character HUD line that changes every frame, drawn on an SDL_Renderer:
// through ren's SDL_Renderer engine, or as SDL_ttf's programs draw changing text, a
// surface rendered, made a texture and copied. Same font, same em of 20 px.
struct sdl_target {
    SDL_Window *window = nullptr;
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
};

sdl_target sdl_target_up(bool software)
{
    sdl_target t;
    if (software) {
        t.surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 120, 32, SDL_PIXELFORMAT_ARGB8888);
        t.renderer = SDL_CreateSoftwareRenderer(t.surface);
    } else {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        t.window = SDL_CreateWindow("ren bench sdl", 0, 0, 640, 120, SDL_WINDOW_HIDDEN);
        t.renderer = t.window == nullptr ? nullptr : SDL_CreateRenderer(t.window, -1, SDL_RENDERER_ACCELERATED);
    }
    return t;
}

void sdl_target_down(sdl_target &t)
{
    if (t.renderer != nullptr)
        SDL_DestroyRenderer(t.renderer);
    if (t.surface != nullptr)
        SDL_FreeSurface(t.surface);
    if (t.window != nullptr)
        SDL_DestroyWindow(t.window);
}

void hud_line(char (&line)[64], long frame)
{
    snprintf(line, sizeof line, "Frame %06ld  FPS %4.1f  X %6.1f Y %6.1f", frame % 1000000, 50 + frame % 100 / 10.0,
             frame % 9973 / 7.0, frame % 7919 / 3.0);
}

// The frame's commands carried out: on the software renderer that is every pixel
// filled; on the opengl one the GL calls made, the GPU's work (the same pixels for
// both ways of drawing) left to it, as a program that presents without waiting has it.
void wait_for(SDL_Renderer *renderer)
{
    SDL_RenderFlush(renderer);
}

void hud_line_with_ren(benchmark::State &state, bool software)
{
    renderer_down();
    sdl_target t = sdl_target_up(software);
    ren_renderer *r = t.renderer == nullptr ? nullptr : ren_renderer_create_sdl(t.renderer);
    ren_font *f = ren_renderer_font_open_em(r, dejavu_sans, 20.0f);
    if (f == nullptr) {
        state.SkipWithError("no SDL renderer or font");
    } else {
        char line[64];
        long frame = 0;
        for (auto _ : state) {
            hud_line(line, frame++);
            SDL_RenderClear(t.renderer);
            ren_font_draw(f, line, 10, 10, nullptr);
            wait_for(t.renderer);
        }
    }
    ren_renderer_free(r);
    sdl_target_down(t);
}

void hud_line_with_sdl_ttf(benchmark::State &state, bool software)
{
    renderer_down();
    sdl_target t = sdl_target_up(software);
    TTF_Init();
    TTF_Font *font = TTF_OpenFont(dejavu_sans, 20);
    if (t.renderer == nullptr || font == nullptr) {
        state.SkipWithError("no SDL renderer or font");
    } else {
        char line[64];
        long frame = 0;
        const SDL_Color white = {255, 255, 255, 255};
        for (auto _ : state) {
            hud_line(line, frame++);
            SDL_RenderClear(t.renderer);
            SDL_Surface *text = TTF_RenderUTF8_Blended(font, line, white);
            SDL_Texture *texture = SDL_CreateTextureFromSurface(t.renderer, text);
            const SDL_Rect at = {10, 10, text->w, text->h};
            SDL_RenderCopy(t.renderer, texture, nullptr, &at);
            wait_for(t.renderer);
            SDL_DestroyTexture(texture);
            SDL_FreeSurface(text);
        }
    }
    if (font != nullptr)
        TTF_CloseFont(font);
    TTF_Quit();
    sdl_target_down(t);
}

void BM_hud_line_ren_sdl_opengl(benchmark::State &state)
{
    hud_line_with_ren(state, false);
}

void BM_baseline_hud_line_sdl_ttf_opengl(benchmark::State &state)
{
    hud_line_with_sdl_ttf(state, false);
}

void BM_hud_line_ren_sdl_software(benchmark::State &state)
{
    hud_line_with_ren(state, true);
}

void BM_baseline_hud_line_sdl_ttf_software(benchmark::State &state)
{
    hud_line_with_sdl_ttf(state, true);
}

// A cached line of 20 colour emoji (Noto Color Emoji's premultiplied texels and the
// colour program) beside a cached line of 20 coverage glyphs, each font drawing alone.
const char *const emoji_20 =
    "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82\xf0\x9f\x98\x83\xf0\x9f\x98\x84"
    "\xf0\x9f\x98\x85\xf0\x9f\x98\x86\xf0\x9f\x98\x87\xf0\x9f\x98\x88\xf0\x9f\x98\x89"
    "\xf0\x9f\x98\x8a\xf0\x9f\x98\x8b\xf0\x9f\x98\x8c\xf0\x9f\x98\x8d\xf0\x9f\x98\x8e"
    "\xf0\x9f\x98\x8f\xf0\x9f\x98\x90\xf0\x9f\x98\x91\xf0\x9f\x98\x92\xf0\x9f\x98\x93";

void cached_line_20(benchmark::State &state, const char *path, const char *line)
{
    renderer_up(dejavu_sans);
    ren_font *f = ren_font_open(path, 32);
    if (f == nullptr) {
        state.SkipWithError(ren_strerror());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ren_font_draw(f, line, 0, 20, nullptr));
    state.SetItemsProcessed(state.iterations() * 20);
    ren_font_close(f);
}

void BM_line_20_colour_emoji(benchmark::State &state)
{
    cached_line_20(state, "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", emoji_20);
}

void BM_line_20_coverage_glyphs(benchmark::State &state)
{
    cached_line_20(state, dejavu_sans, "Twenty glyphs, drawn");
}

// WenQuanYi Micro Hei (a 5.2 MB file) open at five sizes beside one size: the font
// bytes the renderer holds, as counters (one copy of a file for all its sizes).
void BM_five_sizes_of_one_file(benchmark::State &state)
{
    renderer_up(dejavu_sans);
    ren_renderer *r = ren_default_renderer();
    const long long before = ren_renderer_file_bytes(r);
    long long one = 0, five = 0;
    for (auto _ : state) {
        std::vector<ren_font *> open;
        for (int px : {12, 16, 20, 28, 40}) {
            open.push_back(ren_font_open(wqy_microhei, px));
            if (open.size() == 1)
                one = ren_renderer_file_bytes(r) - before;
        }
        five = ren_renderer_file_bytes(r) - before;
        for (ren_font *f : open)
            ren_font_close(f);
    }
    state.counters["font_bytes_one_size"] = static_cast<double>(one);
    state.counters["font_bytes_five_sizes"] = static_cast<double>(five);
    state.counters["five_over_one"] = one > 0 ? static_cast<double>(five) / static_cast<double>(one) : 0;
}

// ---- a steady screen ----------------------------------------------------------

const std::vector<unsigned int> &miss_codes(); // below, with the miss path

std::string support_read(const char *path)
{
    char *buf = nullptr;
    int len = 0;
    dump_file(path, &buf, &len);
    std::string s(buf, static_cast<size_t>(len));
    efree(buf);
    return s;
}

// A renderer of its own for one case: font at px on a hidden window, no trace.
SDL_Window *case_renderer(benchmark::State &state, const char *font, int px)
{
    renderer_down();
    SDL_Window *w = SDL_CreateWindow("ren bench case", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    const ren_options o = {font, px, nullptr, nullptr, nullptr, nullptr, 0, 0};
    if (ren_init_with(w, &o) != 0)
        state.SkipWithError(ren_strerror());
    return w;
}

void case_done(SDL_Window *w)
{
    ren_free();
    SDL_DestroyWindow(w);
}

std::string utf8_of(unsigned int c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xc0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        s += static_cast<char>(0xe0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    }
    return s;
}

// 40 lines of Latin, Greek and Cyrillic words, three colour spans each.
const std::vector<std::string> &steady_spans()
{
    static const std::vector<std::string> spans = [] {
        std::vector<std::string> v;
        const unsigned int ranges[][2] = {{0x61, 26}, {0xe0, 30}, {0x3b1, 25}, {0x430, 32}};
        unsigned int seed = 1;
        for (int i = 0; i < 120; ++i) {
            std::string s;
            for (int k = 0; k < 14; ++k) {
                seed = seed * 1103515245u + 12345u;
                const auto &r = ranges[(seed >> 16) % 4];
                s += k % 5 == 4 ? std::string(" ") : utf8_of(r[0] + (seed >> 8) % r[1]);
            }
            v.push_back(s);
        }
        return v;
    }();
    return spans;
}

void draw_steady_frame()
{
    const std::vector<std::string> &spans = steady_spans();
    for (size_t i = 0; i < spans.size(); ++i) {
        ren_set_text_color(255, static_cast<unsigned char>(90 * (i % 3)), 200, 255);
        ren_render_text(spans[i].c_str(), static_cast<int>(i % 3) * 210, static_cast<int>(i / 3) * 12, 640, 480, 0);
    }
    glFinish();
}

// Frame after frame, the cache ageing through its wipes all along.
void BM_steady_screen_frame(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    draw_steady_frame();
    const ren_stats before = ren_get_stats();
    for (auto _ : state)
        draw_steady_frame();
    const ren_stats after = ren_get_stats();
    state.counters["misses_per_frame"] =
        benchmark::Counter(static_cast<double>(after.misses - before.misses) / static_cast<double>(state.iterations()));
    state.counters["uploads_per_frame"] = benchmark::Counter(
        static_cast<double>(after.atlas_uploads - before.atlas_uploads) / static_cast<double>(state.iterations()));
    case_done(w);
}

// The same frame right after a warm-up frame in a fresh renderer: the atlas does not
// change while it is timed.
void BM_baseline_steady_frame_after_warm_up(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    for (auto _ : state) {
        state.PauseTiming();
        ren_free();
        const ren_options o = {dejavu_sans, 16, nullptr, nullptr, nullptr, nullptr, 0, 0};
        if (ren_init_with(w, &o) != 0)
            state.SkipWithError(ren_strerror());
        draw_steady_frame();
        state.ResumeTiming();
        draw_steady_frame();
    }
    case_done(w);
}

// A glyph new to a 48 px atlas: the whole call with its upload and its draw, as the
// program pays for it (the GPU's work on the draw runs behind).
void BM_new_glyph_call_48(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 48);
    size_t i = 0;
    for (auto _ : state) {
        // More distinct code points than cells, in a cycle: every one is new.
        const std::string s = utf8_of(miss_codes()[i]);
        i = (i + 1) % miss_codes().size();
        // The last call's draw is finished first: a texture upload waits for the
        // draws that sample the texture, and that wait is the earlier frame's cost.
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
        ren_render_text(s.c_str(), 0, 0, 640, 480, 0);
    }
    glFinish();
    case_done(w);
}

// The same call for a glyph already in the atlas: what the draw itself costs.
void BM_cached_glyph_call_48(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 48);
    for (auto _ : state) {
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
        ren_render_text("g", 0, 0, 640, 480, 0);
    }
    glFinish();
    case_done(w);
}

// stb rasterising the same glyph, and one cell's upload.
void BM_baseline_stb_glyph_and_one_cell_48(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 48);
    static std::string bytes = support_read(dejavu_sans);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    const float scale = stbtt_ScaleForPixelHeight(&info, 48);
    const font_atlas *f = ren_atlas();
    std::vector<unsigned char> cell(size_t{f->glyph_max_w} * f->glyph_max_h);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, static_cast<GLsizei>(f->width), static_cast<GLsizei>(f->height), 0,
                 GL_RED, GL_UNSIGNED_BYTE, f->atlas);
    size_t i = 0;
    for (auto _ : state) {
        const int idx = stbtt_FindGlyphIndex(&info, static_cast<int>(miss_codes()[i]));
        i = (i + 1) % miss_codes().size();
        stbtt_MakeGlyphBitmapSubpixel(&info, cell.data(), static_cast<int>(f->glyph_max_w),
                                      static_cast<int>(f->glyph_max_h), static_cast<int>(f->glyph_max_w), scale,
                                      scale, 0, 0, idx);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(f->glyph_max_w),
                        static_cast<GLsizei>(f->glyph_max_h), GL_RED, GL_UNSIGNED_BYTE, cell.data());
    }
    glFinish();
    glDeleteTextures(1, &t);
    case_done(w);
}

// A log of 5,000 lines with CJK ideographs scrolling 8 lines a frame through a
// screen of 40: uploads a frame against the distinct glyphs new to the screen.
void BM_scrolling_cjk_log(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, wqy_microhei, 16);
    std::vector<std::string> log;
    std::vector<std::vector<unsigned int>> codes;
    unsigned int seed = 7;
    for (int line = 0; line < 5000; ++line) {
        std::string s(1, '[');
        s += std::to_string(line);
        s += "] ";
        std::vector<unsigned int> cps;
        for (int k = 0; k < 16; ++k) {
            seed = seed * 1103515245u + 12345u;
            const unsigned int c = k % 4 == 3 ? 0x4e00 + (seed >> 8) % 2000 : 0x61 + (seed >> 8) % 26;
            s += utf8_of(c);
            cps.push_back(c);
        }
        log.push_back(s);
        codes.push_back(cps);
    }
    size_t top = 0;
    unsigned long entering = 0, frames = 0;
    const ren_stats before = ren_get_stats();
    for (auto _ : state) {
        state.PauseTiming();
        // What the 8 lines entering the screen bring that the screen did not show.
        std::vector<bool> shown(0x10000);
        for (size_t l = top; l < top + 32; ++l)
            for (unsigned int c : codes[(l % codes.size())])
                shown[c] = true;
        for (size_t l = top + 32; l < top + 40; ++l)
            for (unsigned int c : codes[(l % codes.size())])
                if (!shown[c]) {
                    shown[c] = true;
                    ++entering;
                }
        state.ResumeTiming();
        for (size_t l = 0; l < 40; ++l)
            ren_render_text(log[(top + l) % log.size()].c_str(), 0, static_cast<int>(l) * 12, 640, 480, 0);
        glFinish();
        top += 8;
        ++frames;
    }
    const ren_stats after = ren_get_stats();
    state.counters["uploads_per_frame"] =
        benchmark::Counter(static_cast<double>(after.atlas_uploads - before.atlas_uploads) / static_cast<double>(frames));
    state.counters["new_glyphs_per_frame"] =
        benchmark::Counter(static_cast<double>(entering) / static_cast<double>(frames));
    case_done(w);
}

// ---- atlas pages -----------------------------------------------------------------

// A page of Chinese prose as a reader shows it: 40 lines of 38 ideographs, 847
// distinct ones, every one of them on the screen (WenQuanYi 16 px takes two pages).
const std::vector<std::string> &cjk_page()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        for (unsigned int line = 0; line < 40; ++line) {
            std::string s;
            for (unsigned int k = 0; k < 38; ++k)
                s += utf8_of(0x4e00 + (line * 38 + k) * 37 % 847);
            v.push_back(s);
        }
        return v;
    }();
    return lines;
}

// The same number of glyphs in Latin letters, all from page 0.
const std::vector<std::string> &latin_page()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        for (unsigned int line = 0; line < 40; ++line) {
            std::string s;
            for (unsigned int k = 0; k < 38; ++k)
                s += static_cast<char>(k % 2 == 0 ? 'a' + (line + k) % 26 : 'A' + (line * 3 + k) % 26);
            v.push_back(s);
        }
        return v;
    }();
    return lines;
}

void draw_page_frame(const std::vector<std::string> &lines, size_t top)
{
    for (size_t l = 0; l < 40; ++l)
        ren_render_text(lines[(top + l) % lines.size()].c_str(), 0, static_cast<int>(l) * 12, 640, 480, 0);
    glFinish();
}

// A static screen frame after frame, past its first: misses and uploads a frame.
void static_page(benchmark::State &state, const std::vector<std::string> &lines)
{
    SDL_Window *w = case_renderer(state, wqy_microhei, 16);
    draw_page_frame(lines, 0);
    const ren_stats before = ren_get_stats();
    for (auto _ : state)
        draw_page_frame(lines, 0);
    const ren_stats after = ren_get_stats();
    const auto frames = static_cast<double>(state.iterations());
    state.counters["misses_per_frame"] = benchmark::Counter(static_cast<double>(after.misses - before.misses) / frames);
    state.counters["uploads_per_frame"] =
        benchmark::Counter(static_cast<double>(after.atlas_uploads - before.atlas_uploads) / frames);
    ren_font_stats s{};
    (void)ren_font_get_stats(ren_default_font(), &s);
    state.counters["pages"] = benchmark::Counter(s.pages);
    state.SetItemsProcessed(state.iterations() * 40 * 38);
    case_done(w);
}

void BM_cjk_page_static(benchmark::State &state)
{
    static_page(state, cjk_page());
}

void BM_baseline_latin_page_static(benchmark::State &state)
{
    static_page(state, latin_page());
}

// The prose scrolled a line a frame through the 40-line screen, its text going on
// in the same style (lines of 38 from 3,000 ideographs): uploads a frame against the
// glyphs new to the screen.
void BM_cjk_page_scroll(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, wqy_microhei, 16);
    std::vector<std::string> text;
    std::vector<std::vector<unsigned int>> codes;
    unsigned int seed = 11;
    for (int line = 0; line < 2000; ++line) {
        std::string s;
        std::vector<unsigned int> cps;
        for (int k = 0; k < 38; ++k) {
            seed = seed * 1103515245u + 12345u;
            const unsigned int c = 0x4e00 + (seed >> 8) % 3000;
            s += utf8_of(c);
            cps.push_back(c);
        }
        text.push_back(s);
        codes.push_back(cps);
    }
    draw_page_frame(text, 0);
    size_t top = 0;
    unsigned long entering = 0, frames = 0;
    const ren_stats before = ren_get_stats();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<bool> shown(0x10000);
        for (size_t l = top + 1; l < top + 40; ++l)
            for (unsigned int c : codes[l % codes.size()])
                shown[c] = true;
        for (unsigned int c : codes[(top + 40) % codes.size()])
            if (!shown[c]) {
                shown[c] = true;
                ++entering;
            }
        state.ResumeTiming();
        ++top;
        draw_page_frame(text, top);
        ++frames;
    }
    const ren_stats after = ren_get_stats();
    state.counters["uploads_per_frame"] =
        benchmark::Counter(static_cast<double>(after.atlas_uploads - before.atlas_uploads) / static_cast<double>(frames));
    state.counters["new_glyphs_per_frame"] =
        benchmark::Counter(static_cast<double>(entering) / static_cast<double>(frames));
    state.SetItemsProcessed(state.iterations() * 40 * 38);
    case_done(w);
}

// ---- text in any script -------------------------------------------------------

const std::string latin_80 = [] {
    std::string s;
    const char *words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur "};
    for (int i = 0; s.size() < 80; ++i)
        s += words[i % 6];
    return s.substr(0, 80);
}();

// 80 cached Latin glyphs laid out again, shaping on or off.
void shaped_or_not(benchmark::State &state, bool shaping)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_shaping(f, shaping ? 1 : 0);
    ren_font_layout(f, latin_80.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        ren_font_layout(f, latin_80.c_str(), 0, 0);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 80);
    case_done(w);
}

void BM_line_80_shaped_again(benchmark::State &state)
{
    shaped_or_not(state, true);
}

void BM_line_80_unshaped(benchmark::State &state)
{
    shaped_or_not(state, false);
}

// ---- text that reads like every other program's ----------------------------------

// 1,000 cached ASCII glyphs of DejaVu Sans 16 px laid out again by the font's own
// rules, at quarter pixels or at whole ones: the quarters' images are glyphs of
// their own, all cached after the first call.
void font_rules_1000(benchmark::State &state, bool quarters)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_subpixel(f, quarters ? 1 : 0);
    ren_font_layout(f, ascii_1000.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        ren_font_layout(f, ascii_1000.c_str(), 0, 0);
        benchmark::DoNotOptimize(ren_batch()->items);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    case_done(w);
}

void BM_font_rules_1000_quarters(benchmark::State &state)
{
    font_rules_1000(state, true);
}

void BM_font_rules_1000_whole_pixels(benchmark::State &state)
{
    font_rules_1000(state, false);
}

// A paragraph of 24 lines of about 60 glyphs, every line cached: measured, and laid
// out for drawing.
const std::string paragraph_24 = [] {
    std::string s;
    for (int line = 0; line < 24; ++line) {
        for (int i = 0; i < 60; ++i)
            s += static_cast<char>('a' + (line * 7 + i * 3) % 26);
        s += '\n';
    }
    return s;
}();

void BM_paragraph_measure(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_layout(f, paragraph_24.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        int width = 0, height = 0;
        benchmark::DoNotOptimize(ren_font_measure(f, paragraph_24.c_str(), &width, &height));
        benchmark::DoNotOptimize(width);
    }
    state.SetItemsProcessed(state.iterations() * 24 * 60);
    case_done(w);
}

void BM_paragraph_draw(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_layout(f, paragraph_24.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        ren_font_layout(f, paragraph_24.c_str(), 0, 0);
        benchmark::DoNotOptimize(ren_batch()->items);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 24 * 60);
    case_done(w);
}

// Lines new to the shaper: the same 80 glyphs with a different number up front.
std::string numbered(size_t i)
{
    std::string s = std::to_string(i % 1000000);
    s += latin_80.substr(s.size());
    return s;
}

void BM_line_80_shaped_new(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_shaping(f, 1);
    size_t i = 0;
    for (auto _ : state) {
        const std::string line = numbered(i++);
        ren_font_layout(f, line.c_str(), 0, 0);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 80);
    case_done(w);
}

// HarfBuzz shaping the same new lines alone, and the cached layout of them.
void BM_baseline_hb_shape_and_cached_layout_80(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    static const std::string bytes = support_read(dejavu_sans);
    hb_blob_t *blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_font_t *hb = hb_font_create(face);
    hb_font_set_scale(hb, 16 * 64, 16 * 64);
    hb_buffer_t *buf = hb_buffer_create();
    size_t i = 0;
    for (auto _ : state) {
        const std::string line = numbered(i++);
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf8(buf, line.data(), static_cast<int>(line.size()), 0, -1);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(hb, buf, nullptr, 0);
        benchmark::DoNotOptimize(hb_buffer_get_length(buf));
        ren_font_layout(f, line.c_str(), 0, 0);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 80);
    hb_buffer_destroy(buf);
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    case_done(w);
}

// A line that takes every other glyph from a fallback (WenQuanYi for DejaVu Sans's
// missing ideographs), against the same line in one font (WenQuanYi has both).
void fallback_line(benchmark::State &state, bool with_fallback)
{
    SDL_Window *w = case_renderer(state, with_fallback ? dejavu_sans : wqy_microhei, 16);
    ren_font *f = ren_default_font();
    if (with_fallback) {
        ren_font *han = ren_font_open(wqy_microhei, 16);
        ren_font_add_fallback(f, han);
    }
    std::string line;
    for (int k = 0; k < 40; ++k) {
        line += static_cast<char>('a' + k % 26);
        line += utf8_of(0x4e00 + static_cast<unsigned int>(k) * 7);
    }
    ren_font_layout(f, line.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        ren_font_layout(f, line.c_str(), 0, 0);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * 80);
    case_done(w);
}

void BM_line_half_from_a_fallback(benchmark::State &state)
{
    fallback_line(state, true);
}

void BM_line_in_one_font(benchmark::State &state)
{
    fallback_line(state, false);
}

// 80 code points of DejaVu Sans, WenQuanYi and Lohit Devanagari in turn: a line whose
// ideographs and Devanagari come from two fallbacks.
std::string three_font_line()
{
    std::string line;
    for (int k = 0; k < 80; ++k) {
        const auto step = static_cast<unsigned int>(k / 3);
        line += k % 3 == 0 ? utf8_of('a' + step % 26) : k % 3 == 1 ? utf8_of(0x4e00 + step * 7) : utf8_of(0x0915 + step % 32);
    }
    return line;
}

// line laid out in f again and again, once before the timing starts.
void lay_out_again(benchmark::State &state, ren_font *f, const std::string &line, int64_t glyphs)
{
    ren_font_layout(f, line.c_str(), 0, 0);
    ren_font_discard(f);
    for (auto _ : state) {
        ren_font_layout(f, line.c_str(), 0, 0);
        ren_font_discard(f);
    }
    state.SetItemsProcessed(state.iterations() * glyphs);
}

// The three-font line drawn again and again in DejaVu Sans, its two fallbacks found
// on the system or the same files, as fontconfig sorts them, added by hand.
void two_fallbacks_line(benchmark::State &state, bool found_on_system)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    if (found_on_system) {
        ren_font_set_system_fallback(f, 1);
    } else {
        for (uint32_t cp : {0x4e00u, 0x0915u}) {
            system_font file;
            if (!system_font_covering("DejaVu Sans", cp, {dejavu_sans}, &file))
                state.SkipWithError("no installed font covers the line");
            ren_font_add_fallback(f, ren_font_open(file.path.c_str(), 16));
        }
    }
    const std::string line = three_font_line();
    if (ren_font_missing_glyphs(f, line.c_str()) != 0)
        state.SkipWithError("the line has missing glyphs");
    lay_out_again(state, f, line, 80);
    case_done(w);
}

void BM_line_two_system_fallbacks(benchmark::State &state)
{
    two_fallbacks_line(state, true);
}

void BM_line_two_fallbacks_by_hand(benchmark::State &state)
{
    two_fallbacks_line(state, false);
}

// 20 private-use code points, which no installed font covers.
std::string uncovered_20()
{
    std::string line;
    for (unsigned int cp = 0xe000; cp < 0xe014; ++cp)
        line += utf8_of(cp);
    return line;
}

// The first draw of the uncovered line by a font fresh each time, system fallbacks
// on: 20 look-ups in the sorted fonts of DejaVu Sans. The process's first such draw
// also sorts the system's fonts for the pattern (unless a case before did): it is
// reported apart, as first_in_process_ms.
void BM_first_line_nothing_covers_20(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    const std::string line = uncovered_20();
    static double first_ms = -1;
    for (auto _ : state) {
        ren_font *f = ren_font_open(dejavu_sans, 16);
        ren_font_set_system_fallback(f, 1);
        const auto start = clock::now();
        ren_font_layout(f, line.c_str(), 0, 0);
        const double seconds = std::chrono::duration<double>(clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (first_ms < 0)
            first_ms = seconds * 1e3;
        ren_font_discard(f);
        ren_font_close(f);
    }
    state.counters["first_in_process_ms"] = first_ms;
    state.SetItemsProcessed(state.iterations() * 20);
    case_done(w);
}

// A 20-code-point line drawn again: uncovered (every glyph the missing one, every
// look-up answered before) or covered by DejaVu Sans itself.
void twenty_again(benchmark::State &state, const std::string &line)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_system_fallback(f, 1);
    lay_out_again(state, f, line, 20);
    case_done(w);
}

void BM_line_nothing_covers_20_again(benchmark::State &state)
{
    twenty_again(state, uncovered_20());
}

void BM_line_covered_20_again(benchmark::State &state)
{
    twenty_again(state, "abcdefghijklmnopqrst");
}

const std::string &paragraph_10000_words()
{
    static const std::string p = [] {
        const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "well-known ", "lazy ",
                               "dog, "};
        std::string s;
        for (int i = 0; i < 10000; ++i)
            s += words[i % 10];
        return s;
    }();
    return p;
}

// The paragraph broken into lines of 600 px, line after line.
void BM_break_paragraph_10000_words(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    const std::string &p = paragraph_10000_words();
    for (auto _ : state) {
        size_t at = 0;
        int lines = 0;
        while (at < p.size()) {
            int bytes = 0, width = 0;
            if (ren_font_break(f, p.c_str() + at, 600, &bytes, &width) != 0 || bytes == 0)
                break;
            at += static_cast<size_t>(bytes);
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    case_done(w);
}

// A 100 KB line broken into 600 px lines as a paragraph, shaped or not: shaping is
// done once a line, never once a prefix.
void paragraph_100kb(benchmark::State &state, bool shaping)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_shaping(f, shaping ? 1 : 0);
    std::string text;
    while (text.size() < 100000)
        text += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    for (auto _ : state)
        benchmark::DoNotOptimize(ren_font_paragraph_lines(f, text.c_str(), 600));
    case_done(w);
}

void BM_paragraph_100kb_shaped(benchmark::State &state)
{
    paragraph_100kb(state, true);
}

void BM_paragraph_100kb_unshaped(benchmark::State &state)
{
    paragraph_100kb(state, false);
}

// ICU's own line iterator over the whole paragraph, every opportunity visited, and
// measuring it.
void BM_baseline_icu_and_measure_10000_words(benchmark::State &state)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    const std::string &p = paragraph_10000_words();
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *lines = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
    UText *text = utext_openUTF8(nullptr, p.data(), static_cast<int64_t>(p.size()), &status);
    ubrk_setUText(lines, text, &status);
    if (U_FAILURE(status))
        state.SkipWithError("ICU cannot open its line iterator");
    for (auto _ : state) {
        int32_t count = 0;
        for (int32_t at = ubrk_first(lines); at != UBRK_DONE; at = ubrk_next(lines))
            ++count;
        benchmark::DoNotOptimize(count);
        int width = 0, height = 0;
        benchmark::DoNotOptimize(ren_font_measure(f, p.c_str(), &width, &height));
        benchmark::DoNotOptimize(width);
    }
    utext_close(text);
    ubrk_close(lines);
    case_done(w);
}

// ICU's line-break opportunities for the same paragraph, asked line after line as a
// layout asks them: the last one at or before 75 bytes from the line's start, the
// text reaching 16 bytes past that. No measuring.
void BM_breaker_lines_75_bytes_10000_words(benchmark::State &state)
{
    text_breaker *b = breaker_make();
    if (!b) {
        state.SkipWithError("ICU cannot open its break iterators");
        return;
    }
    const std::string &p = paragraph_10000_words();
    for (auto _ : state) {
        int lines = 0;
        for (size_t at = 0; at < p.size(); ++lines) {
            const size_t rest = p.size() - at;
            const size_t len = std::min<size_t>(rest, 91);
            const size_t end = rest <= 75 ? rest : breaker_line_at_or_before(b, p.data() + at, len, 75, nullptr);
            at += end > 0 ? end : 75;
        }
        benchmark::DoNotOptimize(lines);
    }
    breaker_free(b);
}

// ---- editing -------------------------------------------------------------------

// A line of 200 characters: Latin, Hebrew and Arabic words and numbers.
const std::string &mixed_200()
{
    static const std::string line = [] {
        const char *words[] = {"edit ", "\u05e9\u05dc\u05d5\u05dd ", "text ", "\u0645\u0631\u062d\u0628\u0627 ",
                               "1234 "};
        std::string s;
        size_t chars = 0;
        for (int i = 0; chars < 200; ++i) {
            const std::string w = words[i % 5];
            for (unsigned char c : w)
                chars += (c & 0xc0) != 0x80;
            s += w;
        }
        return s;
    }();
    return line;
}

enum class line_call { measure, hit, caret };

// One call a time on the mixed line, shaped and remembered: measuring it, hitting a
// column of it, or the caret of one of its places.
void mixed_line(benchmark::State &state, line_call call)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *f = ren_default_font();
    ren_font_set_shaping(f, 1);
    const char *line = mixed_200().c_str();
    int width = 0, height = 0;
    (void)ren_font_measure(f, line, &width, &height);
    std::vector<int> places;
    ren_caret c{};
    for (int o = 0; o <= static_cast<int>(mixed_200().size()); ++o)
        if (ren_font_caret(f, line, o, &c) == 0)
            places.push_back(o);
    size_t i = 0;
    for (auto _ : state) {
        switch (call) {
        case line_call::measure:
            benchmark::DoNotOptimize(ren_font_measure(f, line, &width, &height));
            break;
        case line_call::hit: {
            int offset = 0, trailing = 0;
            benchmark::DoNotOptimize(ren_font_hit(f, line, static_cast<int>(i * 37 % (width + 1)), &offset, &trailing));
            benchmark::DoNotOptimize(offset);
            break;
        }
        case line_call::caret:
            benchmark::DoNotOptimize(ren_font_caret(f, line, places[i % places.size()], &c));
            benchmark::DoNotOptimize(c.x);
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    case_done(w);
}

void BM_measure_mixed_200(benchmark::State &state)
{
    mixed_line(state, line_call::measure);
}

void BM_hit_mixed_200(benchmark::State &state)
{
    mixed_line(state, line_call::hit);
}

void BM_caret_mixed_200(benchmark::State &state)
{
    mixed_line(state, line_call::caret);
}

// A paragraph of about 600 characters in a 600 x 400 box, drawn and finished: in
// five spans over three fonts and three colours, or in one font.
const std::string &styled_text()
{
    static const std::string text = [] {
        std::string s;
        const char *words[] = {"styled ", "text ", "wraps ", "as ", "one ", "paragraph, ", "spans ", "change ",
                               "fonts ", "mid-line "};
        for (int i = 0; s.size() < 600; ++i)
            s += words[i % 10];
        return s;
    }();
    return text;
}

void styled_paragraph(benchmark::State &state, bool spans)
{
    SDL_Window *w = case_renderer(state, dejavu_sans, 16);
    ren_font *body = ren_default_font();
    ren_font *strong = ren_font_open("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 16);
    ren_font *quote = ren_font_open("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 16);
    if (strong == nullptr || quote == nullptr) {
        state.SkipWithError(ren_strerror());
        return;
    }
    for (ren_font *f : {body, strong, quote})
        ren_font_set_shaping(f, 1);
    const std::string &text = styled_text();
    const int n = static_cast<int>(text.size());
    auto cut = [&](int k) { return static_cast<int>(text.find(' ', static_cast<size_t>(n * k / 5))) + 1; };
    const ren_span styled[] = {
        {0, cut(1), body, 255, 255, 255, 255},     {cut(1), cut(2), strong, 255, 200, 64, 255},
        {cut(2), cut(3), body, 255, 255, 255, 255}, {cut(3), cut(4), quote, 120, 220, 255, 255},
        {cut(4), n, strong, 255, 200, 64, 255},
    };
    const ren_rect box = {20, 20, 600, 400};
    for (auto _ : state) {
        if (spans)
            ren_draw_spans(text.data(), n, styled, 5, &box, REN_ALIGN_LEFT, nullptr);
        else
            ren_font_draw_paragraph(body, text.c_str(), &box, REN_ALIGN_LEFT, nullptr);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n);
    case_done(w);
}

void BM_paragraph_five_spans_three_fonts(benchmark::State &state)
{
    styled_paragraph(state, true);
}

void BM_paragraph_in_one_font(benchmark::State &state)
{
    styled_paragraph(state, false);
}

// ---- the trace line ------------------------------------------------------------

std::vector<const font_glyph *> ascii_glyphs()
{
    std::vector<const font_glyph *> gs;
    for (unsigned int c = 32; c <= 126; ++c)
        gs.push_back(font_get_glyph_texture(ren_atlas(), c, nullptr));
    return gs;
}

void BM_trace_95(benchmark::State &state)
{
    renderer_up();
    std::vector<const font_glyph *> gs = ascii_glyphs();
    for (auto _ : state)
        for (const font_glyph *g : gs)
            ren_print_trace(g);
    state.SetItemsProcessed(state.iterations() * 95);
}

void BM_baseline_printf_95(benchmark::State &state)
{
    renderer_up();
    std::vector<const font_glyph *> gs = ascii_glyphs();
    for (auto _ : state)
        for (const font_glyph *g : gs)
            printf("g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n", static_cast<int>(g->u),
                   static_cast<int>(g->v), static_cast<int>(g->w), static_cast<int>(g->h),
                   static_cast<int>(g->a), static_cast<int>(g->x), static_cast<int>(g->y));
    state.SetItemsProcessed(state.iterations() * 95);
}

// ---- look-ups ------------------------------------------------------------------

void BM_cache_search_hit(benchmark::State &state)
{
    renderer_up();
    glyph_cache *cache = font_cache(ren_atlas());
    unsigned int c = 32;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache_search(cache, c));
        c = c == 126 ? 32 : c + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// A 512-bucket map holding the printable ASCII range and then spread-out codes, as
// the cache's map holds them; hits cycle through the stored codes, misses through
// codes never stored.
void BM_hm_search(benchmark::State &state)
{
    const auto held = static_cast<unsigned int>(state.range(0));
    const bool hits = state.range(1) != 0;
    hm_ref *hm = hm_create(512);
    std::vector<unsigned int> stored, absent;
    for (unsigned int c = 32; stored.size() < held; c = c < 126 ? c + 1 : (c < 0x100 ? 0x100 : c + 37)) {
        hm_entry e{c, nullptr};
        hm_insert(hm, &e);
        stored.push_back(c);
    }
    for (unsigned int c = 0x20000; absent.size() < 512; c += 13)
        absent.push_back(c);
    const std::vector<unsigned int> &probe = hits ? stored : absent;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hm_search(hm, probe[i]));
        i = i + 1 == probe.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    hm_destroy(hm);
}

// ---- a new glyph ---------------------------------------------------------------

// Code points the font has, more than the atlas keeps, so each request in turn is
// a miss by the time it comes round again.
const std::vector<unsigned int> &miss_codes()
{
    static const std::vector<unsigned int> codes = [] {
        std::vector<unsigned int> v;
        for (unsigned int c = 0x100; c < 0x100 + 1200; ++c)
            v.push_back(c);
        return v;
    }();
    return codes;
}

void BM_glyph_miss(benchmark::State &state)
{
    renderer_up();
    static size_t i = 0; // carries on across the runs the library makes
    for (auto _ : state) {
        int updated = 0;
        benchmark::DoNotOptimize(font_get_glyph_texture(ren_atlas(), miss_codes()[i], &updated));
        if (updated == 0)
            state.SkipWithError("expected a miss");
        i = (i + 1) % miss_codes().size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_baseline_stb_rasterise(benchmark::State &state)
{
    renderer_up();
    static std::string bytes = [] {
        char *buf = nullptr;
        int len = 0;
        dump_file(REN_FONT_FILE, &buf, &len);
        std::string s(buf, static_cast<size_t>(len));
        efree(buf);
        return s;
    }();
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(bytes.data()), 0);
    float scale = stbtt_ScaleForPixelHeight(&info, 20);
    const font_atlas *f = ren_atlas();
    std::vector<unsigned char> scratch(f->glyph_max_w * f->glyph_max_h);
    static size_t i = 0;
    for (auto _ : state) {
        int idx = stbtt_FindGlyphIndex(&info, static_cast<int>(miss_codes()[i]));
        stbtt_MakeGlyphBitmapSubpixel(&info, scratch.data(), static_cast<int>(f->glyph_max_w),
                                      static_cast<int>(f->glyph_max_h), static_cast<int>(f->glyph_max_w),
                                      scale, scale, 0, 0, idx);
        benchmark::DoNotOptimize(scratch.data());
        i = (i + 1) % miss_codes().size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_atlas_upload(benchmark::State &state)
{
    renderer_up();
    const font_atlas *f = ren_atlas();
    for (auto _ : state) {
        // The same call the renderer makes after a new glyph: the whole atlas.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(f->width),
                        static_cast<GLsizei>(f->height), GL_RED, GL_UNSIGNED_BYTE, f->atlas);
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * f->width * f->height);
}

void BM_atlas_png(benchmark::State &state)
{
    renderer_up();
    const font_atlas *f = ren_atlas();
    for (auto _ : state)
        font_dump(f, "./atlas.png");
    state.SetBytesProcessed(state.iterations() * f->width * f->height);
}

// ---- start-up ------------------------------------------------------------------

SDL_Window *new_window()
{
    return SDL_CreateWindow("ren bench start", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

void BM_startup_to_first_frame(benchmark::State &state)
{
    renderer_down();
    for (auto _ : state) {
        SDL_Window *w = new_window();
        if (ren_init(w) != 0)
            state.SkipWithError(ren_strerror());
        ren_render_text("ciao mamma", 0, 0, 100, 100, 12);
        SDL_GL_SwapWindow(w);
        glFinish();
        state.PauseTiming();
        ren_free();
        SDL_DestroyWindow(w);
        state.ResumeTiming();
    }
}

void BM_baseline_startup_context_glew_clear(benchmark::State &state)
{
    renderer_down();
    for (auto _ : state) {
        SDL_Window *w = new_window();
        SDL_GLContext gl = SDL_GL_CreateContext(w);
        if (gl == nullptr || glewInit() != GLEW_OK)
            state.SkipWithError("no context");
        glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(w);
        glFinish();
        state.PauseTiming();
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(w);
        state.ResumeTiming();
    }
}

// ---- reporting -----------------------------------------------------------------

// The usual table on stderr, then each measured case over its baseline.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Plain runs, or the median when repetitions are aggregated.
        for (const Run &r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == "median")
                ns_per_item[r.run_name.function_name] = item_time(r);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto &out = GetOutputStream();
        out << "\nratios to baselines (lower is better)\n";
        const char *pairs[][3] = {
            {"BM_layout_cached_1000", "BM_baseline_six_vertices_1000", "cached text layout / its six vertices alone"},
            {"BM_layout_cached_quiet_1000", "BM_baseline_six_vertices_1000", "cached text, no trace stream / its six vertices alone"},
            {"BM_draw_in_programs_context_1000", "BM_draw_in_own_context_1000", "whole draw in the program's context / in ren's own"},
            {"BM_steady_screen_frame", "BM_baseline_steady_frame_after_warm_up", "steady screen frame / the same frame, atlas unchanging"},
            {"BM_cjk_page_static", "BM_baseline_latin_page_static", "a static page of 847 ideographs over two atlas pages / as many Latin glyphs from one"},
            {"BM_new_glyph_call_48", "BM_baseline_stb_glyph_and_one_cell_48", "new glyph call at 48 px / stb's glyph and one cell's upload"},
            {"BM_line_80_shaped_again", "BM_line_80_unshaped", "80 cached glyphs shaped again / unshaped"},
            {"BM_font_rules_1000_quarters", "BM_font_rules_1000_whole_pixels", "1,000 cached glyphs at quarter pixels / at whole pixels"},
            {"BM_paragraph_measure", "BM_paragraph_draw", "measuring a cached paragraph / laying it out for drawing"},
            {"BM_paragraph_100kb_shaped", "BM_paragraph_100kb_unshaped", "a 100 KB line as a paragraph, shaped / unshaped"},
            {"BM_line_80_shaped_new", "BM_baseline_hb_shape_and_cached_layout_80", "a new shaped line / hb_shape alone and the cached layout"},
            {"BM_line_half_from_a_fallback", "BM_line_in_one_font", "a line half from a fallback / one font"},
            {"BM_line_two_system_fallbacks", "BM_line_two_fallbacks_by_hand", "a cached line from two system fallbacks / from the same fonts added by hand"},
            {"BM_line_nothing_covers_20_again", "BM_line_covered_20_again", "20 code points nothing covers, drawn again / 20 covered ones"},
            {"BM_break_paragraph_10000_words", "BM_baseline_icu_and_measure_10000_words", "breaking 10,000 words / ICU's line iterator over them and measuring"},
            {"BM_engine_gl_renderer_object", "BM_engine_default_gl_renderer", "a cached string, OpenGL engine: a renderer object / the default renderer"},
            {"BM_engine_counting_vertices", "BM_engine_gl_renderer_object", "the same, an engine counting vertices / the OpenGL engine's CPU side"},
            {"BM_hud_line_ren_sdl_opengl", "BM_baseline_hud_line_sdl_ttf_opengl", "a changing 40-character HUD line on SDL's opengl renderer, ren / SDL_ttf"},
            {"BM_hud_line_ren_sdl_software", "BM_baseline_hud_line_sdl_ttf_software", "the same on SDL's software renderer, ren / SDL_ttf"},
            {"BM_line_20_colour_emoji", "BM_line_20_coverage_glyphs", "a cached line of 20 colour emoji / of 20 coverage glyphs"},
            {"BM_hud_two_fonts", "BM_hud_one_font", "HUD, 48 px title and 16 px body / all in one font"},
            {"BM_hit_mixed_200", "BM_measure_mixed_200", "hit testing a 200-character mixed line / measuring it"},
            {"BM_caret_mixed_200", "BM_measure_mixed_200", "a caret on that line / measuring it"},
            {"BM_paragraph_five_spans_three_fonts", "BM_paragraph_in_one_font", "a paragraph of five spans in three fonts / in one font"},
            {"BM_font_open_close", "BM_baseline_stb_ascii_and_upload", "opening DejaVu Sans 32 px / stb's 95 glyphs and one upload"},
            {"BM_free_and_init_at_32", "BM_baseline_stb_ascii_and_upload", "ren_free + ren_init_with at 32 px / the same baseline"},
            {"BM_layout_first_call_1000", "BM_layout_cached_1000", "first call / repeated call"},
            {"BM_layout_kerned_1000", "BM_layout_kerning_off_1000", "kerned text / the same, kerning off"},
            {"BM_measure_cached_1000", "BM_layout_cached_1000", "measuring cached text / laying it out"},
            {"BM_measure_cjk_10000", "BM_baseline_stb_metrics_cjk_10000", "measuring new CJK text / stb's look-ups"},
            {"BM_trace_95", "BM_baseline_printf_95", "trace line / printf"},
            {"BM_glyph_miss", "BM_baseline_stb_rasterise", "glyph miss / bare rasterisation"},
            {"BM_startup_to_first_frame", "BM_baseline_startup_context_glew_clear", "start-up / context, GLEW, clear"},
        };
        for (auto &p : pairs)
            if (ns_per_item.count(p[0]) && ns_per_item.count(p[1]))
                out << "  " << p[2] << ": " << ns_per_item[p[0]] / ns_per_item[p[1]] << "\n";
        if (ns_per_item.count("BM_layout_cached_1000"))
            out << "  cached text, trace included: " << ns_per_item["BM_layout_cached_1000"]
                << " ns per glyph\n";
    }

private:
    static double item_time(const Run &r)
    {
        double ns = r.GetAdjustedRealTime(); // in the run's time unit
        switch (r.time_unit) {
        case benchmark::kMicrosecond: ns *= 1e3; break;
        case benchmark::kMillisecond: ns *= 1e6; break;
        case benchmark::kSecond: ns *= 1e9; break;
        default: break;
        }
        auto items = r.counters.find("items_per_second");
        if (items != r.counters.end() && items->second.value > 0)
            return 1e9 / items->second.value;
        return ns;
    }
    std::map<std::string, double> ns_per_item;
};

} // namespace

BENCHMARK(BM_layout_cached_1000)->UseManualTime();
BENCHMARK(BM_font_rules_1000_quarters);
BENCHMARK(BM_font_rules_1000_whole_pixels);
BENCHMARK(BM_paragraph_measure);
BENCHMARK(BM_paragraph_draw);
BENCHMARK(BM_baseline_six_vertices_1000);
BENCHMARK(BM_layout_cached_quiet_1000)->UseManualTime();
BENCHMARK(BM_layout_first_call_1000)->UseManualTime();
BENCHMARK(BM_layout_kerned_1000)->UseManualTime();
BENCHMARK(BM_layout_kerning_off_1000)->UseManualTime();
BENCHMARK(BM_measure_cached_1000);
BENCHMARK(BM_measure_cjk_10000);
BENCHMARK(BM_baseline_stb_metrics_cjk_10000);
BENCHMARK(BM_render_cached_1000);
BENCHMARK(BM_render_demo_text);
BENCHMARK(BM_draw_in_programs_context_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_in_own_context_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_steady_screen_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_baseline_steady_frame_after_warm_up)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_new_glyph_call_48)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cached_glyph_call_48)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_baseline_stb_glyph_and_one_cell_48)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scrolling_cjk_log)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_cjk_page_static)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_baseline_latin_page_static)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_cjk_page_scroll)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_line_80_shaped_again);
BENCHMARK(BM_line_80_unshaped);
BENCHMARK(BM_line_80_shaped_new);
BENCHMARK(BM_baseline_hb_shape_and_cached_layout_80);
BENCHMARK(BM_line_half_from_a_fallback);
BENCHMARK(BM_line_in_one_font);
BENCHMARK(BM_line_two_system_fallbacks);
BENCHMARK(BM_line_two_fallbacks_by_hand);
BENCHMARK(BM_first_line_nothing_covers_20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_line_nothing_covers_20_again);
BENCHMARK(BM_line_covered_20_again);
BENCHMARK(BM_break_paragraph_10000_words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_paragraph_100kb_shaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paragraph_100kb_unshaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline_icu_and_measure_10000_words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_breaker_lines_75_bytes_10000_words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_measure_mixed_200);
BENCHMARK(BM_hit_mixed_200);
BENCHMARK(BM_caret_mixed_200);
BENCHMARK(BM_paragraph_five_spans_three_fonts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_paragraph_in_one_font)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_engine_default_gl_renderer)->Repetitions(5);
BENCHMARK(BM_engine_gl_renderer_object)->Repetitions(5);
BENCHMARK(BM_engine_counting_vertices)->Repetitions(5);
BENCHMARK(BM_hud_line_ren_sdl_opengl)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_baseline_hud_line_sdl_ttf_opengl)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_hud_line_ren_sdl_software)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_baseline_hud_line_sdl_ttf_software)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_line_20_colour_emoji)->Repetitions(5);
BENCHMARK(BM_line_20_coverage_glyphs)->Repetitions(5);
BENCHMARK(BM_five_sizes_of_one_file)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_hud_two_fonts);
BENCHMARK(BM_hud_one_font);
BENCHMARK(BM_font_open_close)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_baseline_stb_ascii_and_upload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_free_and_init_at_32)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_trace_95);
BENCHMARK(BM_baseline_printf_95);
BENCHMARK(BM_cache_search_hit);
BENCHMARK(BM_hm_search)->ArgNames({"held", "hit"})->ArgsProduct({{95, 400, 511}, {1, 0}});
BENCHMARK(BM_glyph_miss);
BENCHMARK(BM_baseline_stb_rasterise);
BENCHMARK(BM_atlas_upload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_atlas_png)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_startup_to_first_frame)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_baseline_startup_context_glew_clear)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    renderer_down();
    benchmark::Shutdown();
    return 0;
}
