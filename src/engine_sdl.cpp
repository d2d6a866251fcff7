// engine_sdl: the SDL_Renderer engine. Owns its textures (an SDL texture and what it
// was made as, one record each) and the scratch texels and vertices it converts into,
// kept between calls. Fonts, atlases and layout are the core's; the renderer, its
// window and SDL's start and end are the program's. Reaches the renderer through
// SDL's render calls only, never GL, and puts back the one piece of its state a draw
// changes, the clip.
#include "engine_sdl.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>

#include "util.h"

namespace {

struct sdl_engine {
    SDL_Renderer *renderer;
    Uint32 *texels; // one update's rectangle, converted
    size_t texel_capacity;
    SDL_Vertex *vertices; // one draw's vertices, converted
    size_t vertex_capacity;
};

struct sdl_texture {
    SDL_Texture *texture;
    int width, height;
    int format;    // a ren_format
    bool straight; // RGBA8 kept unpremultiplied: the backend has no premultiplied blend
};

// At least n elements in *buf. The old contents are scratch and are not kept.
template <typename T>
bool reserve(T *&buf, size_t &capacity, size_t n)
{
    if (n <= capacity)
        return true;
    const size_t grown = std::max(n, capacity * 2);
    T *p = nullptr;
    try {
        p = static_cast<T *>(xmalloc(grown * sizeof(T)));
    } catch (const std::bad_alloc &) {
        return false;
    }
    efree(buf);
    buf = p;
    capacity = grown;
    return true;
}

SDL_BlendMode premultiplied_over()
{
    return SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
                                      SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
}

Uint32 argb(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return a << 24 | r << 16 | g << 8 | b;
}

// c * a / 255, rounded to nearest.
unsigned scale(unsigned c, unsigned a)
{
    return (c * a + 127) / 255;
}

// A premultiplied channel back to straight: c * 255 / a rounded, at most 255 (a
// channel above its alpha has no straight form). No alpha: no colour.
unsigned unpremultiply(unsigned c, unsigned a)
{
    return a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a);
}

void convert_rows(const sdl_texture *t, Uint32 *out, int w, int h, const unsigned char *pixels, int stride)
{
    for (int row = 0; row < h; ++row) {
        const unsigned char *p = pixels + static_cast<ptrdiff_t>(row) * stride;
        Uint32 *o = out + static_cast<size_t>(row) * w;
        if (t->format == REN_FORMAT_COVERAGE8) {
            for (int i = 0; i < w; ++i)
                o[i] = argb(255, 255, 255, p[i]);
        } else if (!t->straight) {
            for (int i = 0; i < w; ++i, p += 4)
                o[i] = argb(p[0], p[1], p[2], p[3]);
        } else {
            for (int i = 0; i < w; ++i, p += 4)
                o[i] = argb(unpremultiply(p[0], p[3]), unpremultiply(p[1], p[3]), unpremultiply(p[2], p[3]), p[3]);
        }
    }
}

SDL_Vertex sdl_vertex(const ren_vertex &v)
{
    return {{v.x, v.y}, {v.r, v.g, v.b, v.a}, {v.u, v.v}};
}

// Two triangles that tile an axis-aligned rectangle in one colour, u following x and
// v following y, written to out as (top-left, top-right, bottom-right), (top-left,
// bottom-right, bottom-left): the one split SDL's software renderer recognises as a
// rectangle and blits texel for texel. Its triangle rasteriser maps a texture's
// width onto one texel fewer and would drop columns of a glyph. The same rectangle
// and the same interpolation on every other renderer. False, out untouched, for
// anything else.
bool as_rectangle(const ren_vertex *tri, SDL_Vertex *out)
{
    float x0 = tri[0].x, x1 = tri[0].x, y0 = tri[0].y, y1 = tri[0].y;
    for (int i = 1; i < 6; ++i) {
        x0 = std::min(x0, tri[i].x);
        x1 = std::max(x1, tri[i].x);
        y0 = std::min(y0, tri[i].y);
        y1 = std::max(y1, tri[i].y);
    }
    if (!(x0 < x1 && y0 < y1))
        return false;
    // Every vertex on a corner, in the one colour, with the u of its column and the v
    // of its row. corners: of each triangle, a bit for each corner it has (bit 0 the
    // top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
    float column_u[2] = {}, row_v[2] = {};
    bool column_seen[2] = {}, row_seen[2] = {};
    unsigned corners[2] = {};
    const ren_vertex &first = tri[0];
    for (int i = 0; i < 6; ++i) {
        const ren_vertex &p = tri[i];
        if ((p.x != x0 && p.x != x1) || (p.y != y0 && p.y != y1))
            return false;
        if (p.r != first.r || p.g != first.g || p.b != first.b || p.a != first.a)
            return false;
        const int right = p.x == x1, bottom = p.y == y1;
        if ((column_seen[right] && column_u[right] != p.u) || (row_seen[bottom] && row_v[bottom] != p.v))
            return false;
        column_u[right] = p.u;
        row_v[bottom] = p.v;
        column_seen[right] = row_seen[bottom] = true;
        corners[i / 3] |= 1u << (right | bottom << 1);
    }
    // Each triangle lacks one corner, the two opposite: they meet along a diagonal
    // and cover the rectangle once.
    const unsigned lacks_a = corners[0] ^ 15u, lacks_b = corners[1] ^ 15u;
    if (std::popcount(lacks_a) != 1 || std::popcount(lacks_b) != 1 ||
        std::countr_zero(lacks_a) + std::countr_zero(lacks_b) != 3)
        return false;
    const SDL_Color c = {first.r, first.g, first.b, first.a};
    const SDL_Vertex tl = {{x0, y0}, c, {column_u[0], row_v[0]}}, tr = {{x1, y0}, c, {column_u[1], row_v[0]}};
    const SDL_Vertex br = {{x1, y1}, c, {column_u[1], row_v[1]}}, bl = {{x0, y1}, c, {column_u[0], row_v[1]}};
    out[0] = tl;
    out[1] = tr;
    out[2] = br;
    out[3] = tl;
    out[4] = br;
    out[5] = bl;
    return true;
}

int create_texture(void *user, int width, int height, int format, uintptr_t *texture)
{
    auto *e = static_cast<sdl_engine *>(user);
    if (format != REN_FORMAT_COVERAGE8 && format != REN_FORMAT_RGBA8)
        return -1;
    sdl_texture *t = nullptr;
    try {
        t = static_cast<sdl_texture *>(xmalloc(sizeof *t));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    *t = {SDL_CreateTexture(e->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height), width,
          height, format, false};
    if (t->texture == nullptr) {
        efree(t);
        return -1;
    }
    // Atlas cells lie side by side: a filter that reads neighbouring texels would
    // bleed one glyph into the next under a render scale.
    SDL_SetTextureScaleMode(t->texture, SDL_ScaleModeNearest);
    int blended = -1;
    if (format == REN_FORMAT_RGBA8)
        blended = SDL_SetTextureBlendMode(t->texture, premultiplied_over());
    if (blended != 0) {
        t->straight = format == REN_FORMAT_RGBA8;
        blended = SDL_SetTextureBlendMode(t->texture, SDL_BLENDMODE_BLEND);
    }
    if (blended != 0) {
        SDL_DestroyTexture(t->texture);
        efree(t);
        return -1;
    }
    *texture = reinterpret_cast<uintptr_t>(t);
    return 0;
}

int update_texture(void *user, uintptr_t texture, int x, int y, int w, int h, const unsigned char *pixels, int stride)
{
    auto *e = static_cast<sdl_engine *>(user);
    auto *t = reinterpret_cast<const sdl_texture *>(texture);
    if (t == nullptr || x < 0 || y < 0 || w < 0 || h < 0 || w > t->width - x || h > t->height - y)
        return -1;
    if (w == 0 || h == 0)
        return 0;
    const long long row_bytes = static_cast<long long>(w) * (t->format == REN_FORMAT_RGBA8 ? 4 : 1);
    if (pixels == nullptr || stride < row_bytes)
        return -1;
    if (!reserve(e->texels, e->texel_capacity, static_cast<size_t>(w) * static_cast<size_t>(h)))
        return -1;
    convert_rows(t, e->texels, w, h, pixels, stride);
    const SDL_Rect rect = {x, y, w, h};
    return SDL_UpdateTexture(t->texture, &rect, e->texels, w * 4) == 0 ? 0 : -1;
}

void destroy_texture(void *, uintptr_t texture)
{
    auto *t = reinterpret_cast<sdl_texture *>(texture);
    if (t == nullptr)
        return;
    SDL_DestroyTexture(t->texture);
    efree(t);
}

// clip within the renderer's viewport, in the viewport's coordinates as SDL's clip
// is: SDL clips to the viewport anyway, and a rectangle inside it cannot overflow
// SDL's own sums. False when nothing of it is left.
bool clip_in_viewport(SDL_Renderer *renderer, const ren_rect &clip, SDL_Rect *out)
{
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer, &viewport);
    const long long x0 = std::max<long long>(clip.x, 0);
    const long long y0 = std::max<long long>(clip.y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(clip.x) + clip.w, viewport.w);
    const long long y1 = std::min<long long>(static_cast<long long>(clip.y) + clip.h, viewport.h);
    if (clip.w <= 0 || clip.h <= 0 || x1 <= x0 || y1 <= y0)
        return false;
    *out = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return true;
}

int draw(void *user, uintptr_t texture, const ren_vertex *triangles, int vertex_count, const ren_rect *clip)
{
    auto *e = static_cast<sdl_engine *>(user);
    auto *t = reinterpret_cast<const sdl_texture *>(texture);
    if (t == nullptr || vertex_count < 0 || vertex_count % 3 != 0 || (vertex_count > 0 && triangles == nullptr))
        return -1;
    SDL_Rect area{};
    // An empty clip never reaches SDL, so that it draws nothing whatever SDL makes of
    // a clip rectangle of no area: early 2.28 releases, and the Metal backend, take
    // it for no clip at all.
    if (vertex_count == 0 || (clip != nullptr && !clip_in_viewport(e->renderer, *clip, &area)))
        return 0;
    if (!reserve(e->vertices, e->vertex_capacity, static_cast<size_t>(vertex_count)))
        return -1;
    const bool premultiply = t->format == REN_FORMAT_RGBA8 && !t->straight;
    for (int i = 0; i < vertex_count;) {
        if (i + 6 <= vertex_count && as_rectangle(triangles + i, e->vertices + i)) {
            i += 6;
            continue;
        }
        for (int end = i + 3; i < end; ++i)
            e->vertices[i] = sdl_vertex(triangles[i]);
    }
    // SDL's software renderer turns texture coordinates back into whole texels by
    // truncation, and u * width can come out a hair below the texel it names (by at
    // most 1/512 texel at 16,384 texels). A 64th of a texel more keeps it on the
    // texel meant; so little that a draw scaled up as far as 16 times still samples
    // the texels its pixels' centres fall in, on every renderer. SDL refuses
    // coordinates past 1, where u * width is exact anyway.
    const float nudge_u = 1.0f / 64 / static_cast<float>(t->width);
    const float nudge_v = 1.0f / 64 / static_cast<float>(t->height);
    for (int i = 0; i < vertex_count; ++i) {
        SDL_FPoint &uv = e->vertices[i].tex_coord;
        uv = {std::min(uv.x + nudge_u, 1.0f), std::min(uv.y + nudge_v, 1.0f)};
    }
    if (premultiply)
        for (int i = 0; i < vertex_count; ++i) {
            SDL_Color &c = e->vertices[i].color;
            c = {static_cast<Uint8>(scale(c.r, c.a)), static_cast<Uint8>(scale(c.g, c.a)),
                 static_cast<Uint8>(scale(c.b, c.a)), c.a};
        }

    // The program's clip, put back after the draw; left alone when the draw needs
    // none and the program has none.
    const bool had_clip = SDL_RenderIsClipEnabled(e->renderer) == SDL_TRUE;
    SDL_Rect program_clip{};
    SDL_RenderGetClipRect(e->renderer, &program_clip);
    const bool set_clip = clip != nullptr || had_clip;
    if (set_clip)
        SDL_RenderSetClipRect(e->renderer, clip != nullptr ? &area : nullptr);
    const int drawn = SDL_RenderGeometry(e->renderer, t->texture, e->vertices, vertex_count, nullptr, 0);
    if (set_clip)
        SDL_RenderSetClipRect(e->renderer, had_clip ? &program_clip : nullptr);
    return drawn == 0 ? 0 : -1;
}

} // namespace

bool engine_sdl_make(SDL_Renderer *renderer, ren_engine *out)
{
    if (renderer == nullptr || out == nullptr)
        return false;
    sdl_engine *e = nullptr;
    try {
        e = static_cast<sdl_engine *>(xmalloc(sizeof *e));
    } catch (const std::bad_alloc &) {
        return false;
    }
    *e = {renderer, nullptr, 0, nullptr, 0};
    *out = {e, create_texture, update_texture, destroy_texture, draw};
    return true;
}

void engine_sdl_release(void *user)
{
    auto *e = static_cast<sdl_engine *>(user);
    if (e == nullptr)
        return;
    efree(e->texels);
    efree(e->vertices);
    efree(e);
}
