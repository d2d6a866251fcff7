/* custom_engine: ren drawing through an engine of the program's own, on the CPU. Its
   textures are plain memory and its draw composites ren's triangles onto an RGBA
   image: each triangle rasterised at pixel centres with the top-left fill rule,
   clipped to the draw's clip and the image, its texture sampled at the nearest texel,
   coverage blended as straight alpha over, RGBA8 as premultiplied over. It draws the
   examples' scene (a title, a HUD and a wrapped paragraph on an opaque background)
   and writes it as a PNG. No window, no GPU.
     custom_engine [FONT [OUT.png]]   default: the scene's DejaVu fonts, custom_engine.png
   A FONT given is used for the title and the body both. */
#include <errno.h>
#include <math.h>
#include <ren/ren_core.h>
#include <stb/stb_image_write.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../scene/scene.h"

/* ---- the image ------------------------------------------------------------------ */

/* The target: width x height pixels, r g b a each, rows tightly packed, alpha
   premultiplied so that both blends below are one sum. */
typedef struct image {
    int width, height;
    unsigned char *pixels;
} image;

/* a * b / 255 for a and b in 0..255, rounded. */
static unsigned mul255(unsigned a, unsigned b)
{
    return (a * b + 127) / 255;
}

/* dst = src + dst * (1 - src alpha): premultiplied over. */
static void blend_over(unsigned char *dst, const unsigned src[4])
{
    const unsigned keep = 255 - src[3];
    for (int i = 0; i < 4; ++i) {
        const unsigned v = src[i] + mul255(dst[i], keep);
        dst[i] = (unsigned char)(v > 255 ? 255 : v);
    }
}

/* ---- textures ------------------------------------------------------------------- */

/* A texture in memory: width x height texels of one byte (COVERAGE8) or four (RGBA8,
   premultiplied), rows tightly packed. */
typedef struct texture {
    int width, height, format;
    int texel_bytes;
    unsigned char *texels;
} texture;

/* The largest texture made, in bytes: past it a size is refused, as a GPU refuses one. */
static const size_t max_texture_bytes = (size_t)1 << 28;

static int create_texture(void *user, int width, int height, int format, uintptr_t *handle)
{
    (void)user;
    const int texel_bytes = format == REN_FORMAT_COVERAGE8 ? 1 : format == REN_FORMAT_RGBA8 ? 4 : 0;
    if (texel_bytes == 0 || width <= 0 || height <= 0 ||
        (size_t)width > max_texture_bytes / (size_t)height / (size_t)texel_bytes)
        return -1;
    texture *t = malloc(sizeof *t);
    unsigned char *texels = calloc((size_t)width * (size_t)height, (size_t)texel_bytes);
    if (t == NULL || texels == NULL) {
        free(t);
        free(texels);
        return -1;
    }
    *t = (texture){width, height, format, texel_bytes, texels};
    *handle = (uintptr_t)t;
    return 0;
}

static int update_texture(void *user, uintptr_t handle, int x, int y, int w, int h, const unsigned char *pixels,
                          int stride)
{
    (void)user;
    texture *t = (texture *)handle;
    if (t == NULL || x < 0 || y < 0 || w < 0 || h < 0 || w > t->width - x || h > t->height - y)
        return -1;
    if (w == 0 || h == 0)
        return 0;
    const size_t row_bytes = (size_t)w * (size_t)t->texel_bytes;
    if (pixels == NULL || stride < 0 || (size_t)stride < row_bytes)
        return -1;
    for (int row = 0; row < h; ++row)
        memcpy(t->texels + ((size_t)(y + row) * (size_t)t->width + (size_t)x) * (size_t)t->texel_bytes,
               pixels + (size_t)row * (size_t)stride, row_bytes);
    return 0;
}

static void destroy_texture(void *user, uintptr_t handle)
{
    (void)user;
    texture *t = (texture *)handle;
    if (t != NULL)
        free(t->texels);
    free(t);
}

/* The texel nearest (u, v), texture coordinates 0..1 across the texture; clamped at
   the edges, where a sample at u = 1 lands. */
static const unsigned char *sample_nearest(const texture *t, float u, float v)
{
    int tx = (int)floorf(u * (float)t->width);
    int ty = (int)floorf(v * (float)t->height);
    tx = tx < 0 ? 0 : tx >= t->width ? t->width - 1 : tx;
    ty = ty < 0 ? 0 : ty >= t->height ? t->height - 1 : ty;
    return t->texels + ((size_t)ty * (size_t)t->width + (size_t)tx) * (size_t)t->texel_bytes;
}

/* The premultiplied colour a fragment adds: for coverage, the vertex colour with its
   alpha times the coverage; for RGBA8, the texel times the vertex colour
   premultiplied. */
static void shade(const texture *t, const unsigned char *texel, const unsigned colour[4], unsigned out[4])
{
    if (t->format == REN_FORMAT_COVERAGE8) {
        const unsigned alpha = mul255(colour[3], texel[0]);
        for (int i = 0; i < 3; ++i)
            out[i] = mul255(colour[i], alpha);
        out[3] = alpha;
    } else {
        for (int i = 0; i < 3; ++i)
            out[i] = mul255(texel[i], mul255(colour[i], colour[3]));
        out[3] = mul255(texel[3], colour[3]);
    }
}

/* ---- the rasteriser ------------------------------------------------------------- */

/* Positions are rasterised in fixed point, 1/256 px, so the edge tests below are exact
   and a pixel centre on an edge two triangles share is drawn by exactly one of them.
   A triangle with a coordinate beyond 2^20 px (or not finite) is skipped: a bound far
   past this program's image that keeps the edge products inside 64 bits. */
enum { subpixel_bits = 8, subpixel = 1 << subpixel_bits };
static const float max_coordinate = (float)(1 << 20);

typedef struct fixed_point {
    int64_t x, y;
} fixed_point;

static int to_fixed(const ren_vertex *v, fixed_point *out)
{
    if (!(fabsf(v->x) <= max_coordinate && fabsf(v->y) <= max_coordinate))
        return 0;
    out->x = (int64_t)lrintf(v->x * subpixel);
    out->y = (int64_t)lrintf(v->y * subpixel);
    return 1;
}

/* Twice the signed area of a, b, p: positive when p lies right of a -> b on screen
   (y down), for the clockwise winding the rasteriser turns every triangle into. */
static int64_t edge(fixed_point a, fixed_point b, fixed_point p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

/* The top-left rule: a pixel centre exactly on an edge belongs to the triangle when
   the edge is a top edge (flat, the triangle below it) or a left edge (going up,
   the triangle to its right, in that winding). */
static int is_top_left(fixed_point a, fixed_point b)
{
    return (a.y == b.y && b.x > a.x) || b.y < a.y;
}

/* The pixels whose centres lie in the triangle, each blended once. */
static void draw_triangle(image *img, const texture *t, const ren_vertex *tri, int x0, int y0, int x1, int y1)
{
    fixed_point p[3];
    for (int i = 0; i < 3; ++i)
        if (!to_fixed(&tri[i], &p[i]))
            return;
    int order[3] = {0, 1, 2};
    int64_t area = edge(p[0], p[1], p[2]);
    if (area == 0)
        return;
    if (area < 0) {
        order[1] = 2;
        order[2] = 1;
        area = -area;
    }
    const fixed_point a = p[order[0]], b = p[order[1]], c = p[order[2]];
    const ren_vertex *va = &tri[order[0]], *vb = &tri[order[1]], *vc = &tri[order[2]];

    /* The triangle's box in whole pixels, within the clip (which lies in the image,
       at 0 or right of it). */
    int64_t lo_x = a.x < b.x ? a.x : b.x, hi_x = a.x > b.x ? a.x : b.x;
    int64_t lo_y = a.y < b.y ? a.y : b.y, hi_y = a.y > b.y ? a.y : b.y;
    lo_x = c.x < lo_x ? c.x : lo_x, hi_x = c.x > hi_x ? c.x : hi_x;
    lo_y = c.y < lo_y ? c.y : lo_y, hi_y = c.y > hi_y ? c.y : hi_y;
    if (hi_x < 0 || hi_y < 0)
        return;
    const int64_t box_x0 = lo_x < 0 ? 0 : lo_x / subpixel, box_x1 = hi_x / subpixel + 1;
    const int64_t box_y0 = lo_y < 0 ? 0 : lo_y / subpixel, box_y1 = hi_y / subpixel + 1;
    const int from_x = box_x0 > x0 ? (int)box_x0 : x0, to_x = box_x1 < x1 ? (int)box_x1 : x1;
    const int from_y = box_y0 > y0 ? (int)box_y0 : y0, to_y = box_y1 < y1 ? (int)box_y1 : y1;

    /* An edge not owned by the rule needs strictly positive values: one less, on
       integers, turns ">= 0" into "> 0". */
    const int64_t bias_a = is_top_left(b, c) ? 0 : -1;
    const int64_t bias_b = is_top_left(c, a) ? 0 : -1;
    const int64_t bias_c = is_top_left(a, b) ? 0 : -1;
    for (int y = from_y; y < to_y; ++y) {
        for (int x = from_x; x < to_x; ++x) {
            const fixed_point centre = {(int64_t)x * subpixel + subpixel / 2, (int64_t)y * subpixel + subpixel / 2};
            const int64_t wa = edge(b, c, centre), wb = edge(c, a, centre), wc = edge(a, b, centre);
            if (wa + bias_a < 0 || wb + bias_b < 0 || wc + bias_c < 0)
                continue;
            /* Barycentric weights of the vertices at the pixel centre. */
            const double la = (double)wa / (double)area, lb = (double)wb / (double)area;
            const double lc = 1.0 - la - lb;
            const float u = (float)(la * va->u + lb * vb->u + lc * vc->u);
            const float v = (float)(la * va->v + lb * vb->v + lc * vc->v);
            const unsigned colour[4] = {
                (unsigned)lround(la * va->r + lb * vb->r + lc * vc->r),
                (unsigned)lround(la * va->g + lb * vb->g + lc * vc->g),
                (unsigned)lround(la * va->b + lb * vb->b + lc * vc->b),
                (unsigned)lround(la * va->a + lb * vb->a + lc * vc->a),
            };
            unsigned src[4];
            shade(t, sample_nearest(t, u, v), colour, src);
            blend_over(img->pixels + ((size_t)y * (size_t)img->width + (size_t)x) * 4, src);
        }
    }
}

static int draw(void *user, uintptr_t handle, const ren_vertex *triangles, int vertex_count, const ren_rect *clip)
{
    image *img = user;
    const texture *t = (const texture *)handle;
    if (t == NULL || vertex_count < 0 || vertex_count % 3 != 0 || (vertex_count > 0 && triangles == NULL))
        return -1;
    /* The clip within the image; sums in 64 bits, so any ints are well defined. */
    long long x0 = 0, y0 = 0, x1 = img->width, y1 = img->height;
    if (clip != NULL) {
        if (clip->w <= 0 || clip->h <= 0)
            return 0;
        x0 = clip->x > x0 ? clip->x : x0;
        y0 = clip->y > y0 ? clip->y : y0;
        x1 = (long long)clip->x + clip->w < x1 ? (long long)clip->x + clip->w : x1;
        y1 = (long long)clip->y + clip->h < y1 ? (long long)clip->y + clip->h : y1;
    }
    if (x0 >= x1 || y0 >= y1)
        return 0;
    for (int i = 0; i < vertex_count; i += 3)
        draw_triangle(img, t, triangles + i, (int)x0, (int)y0, (int)x1, (int)y1);
    return 0;
}

/* ---- the program ---------------------------------------------------------------- */

/* The image as straight alpha, as PNG keeps it: 0 on success. */
static int write_png(const image *img, const char *path)
{
    const size_t bytes = (size_t)img->width * (size_t)img->height * 4;
    unsigned char *straight = malloc(bytes);
    if (straight == NULL)
        return -1;
    for (size_t i = 0; i < bytes; i += 4) {
        const unsigned a = img->pixels[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned v = a == 0 ? 0 : (img->pixels[i + c] * 255u + a / 2) / a;
            straight[i + c] = (unsigned char)(v > 255 ? 255 : v);
        }
        straight[i + 3] = (unsigned char)a;
    }
    const int written = stbi_write_png(path, img->width, img->height, 4, straight, img->width * 4);
    free(straight);
    return written != 0 ? 0 : -1;
}

static int fail(const char *what, const char *reason)
{
    fprintf(stderr, "custom_engine: %s: %s\n", what, reason);
    return 1;
}

/* Why r's last call failed: errno's message when the failure was one of the system's. */
static const char *why(const ren_renderer *r)
{
    return ren_renderer_error(r) == REN_ERRNO ? strerror(errno) : ren_renderer_strerror(r);
}

/* Opens the scene's fonts with r (both from font_path when it is not null) and draws
   the scene: 0, or 1 after saying why on stderr. */
static int draw_scene(ren_renderer *r, const char *font_path)
{
    ren_font *title = ren_renderer_font_open(r, font_path != NULL ? font_path : SCENE_TITLE_FONT, 28);
    if (title == NULL)
        return fail(font_path != NULL ? font_path : SCENE_TITLE_FONT, why(r));
    ren_font *body = ren_renderer_font_open(r, font_path != NULL ? font_path : SCENE_BODY_FONT, 16);
    if (body == NULL)
        return fail(font_path != NULL ? font_path : SCENE_BODY_FONT, why(r));
    if (scene_draw(r, title, body) != 0)
        return fail("drawing the scene", why(r));
    return 0;
}

int main(int argc, char **argv)
{
    const char *font_path = argc > 1 ? argv[1] : NULL;
    const char *out_path = argc > 2 ? argv[2] : "custom_engine.png";

    image img = {SCENE_WIDTH, SCENE_HEIGHT, malloc((size_t)SCENE_WIDTH * SCENE_HEIGHT * 4)};
    if (img.pixels == NULL)
        return fail("the image", strerror(ENOMEM));
    const unsigned char background[4] = {SCENE_BACKGROUND_R, SCENE_BACKGROUND_G, SCENE_BACKGROUND_B, 255};
    for (size_t i = 0; i < (size_t)SCENE_WIDTH * SCENE_HEIGHT; ++i)
        memcpy(img.pixels + 4 * i, background, 4);

    const ren_engine engine = {&img, create_texture, update_texture, destroy_texture, draw};
    ren_renderer *r = ren_renderer_create(&engine);
    if (r == NULL) {
        const int status = fail("no renderer", strerror(errno));
        free(img.pixels);
        return status;
    }
    int status = draw_scene(r, font_path);
    /* Closes the fonts, their textures destroyed through the engine. */
    ren_renderer_free(r);
    if (status == 0 && write_png(&img, out_path) != 0)
        status = fail(out_path, "cannot write the PNG");
    free(img.pixels);
    return status;
}
