// The SDL_Renderer engine on two of SDL's renderers: the software one over a surface
// (no display) and "opengl" on a hidden window. Coverage and premultiplied textures
// drawn as two triangles, read back as blended pixels; updates of a sub-rectangle
// with a stride; clips, empty ones drawing nothing; drawing into the current target;
// the renderer's draw colour, blend mode, clip and target left as found; refusals.
#include <SDL2/SDL.h>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine_sdl.h"
#include "support.h"
#include "util.h"

namespace {

// The window or surface is 32 x 24, so its pixels read back at index y * target_w + x. The largest
// coverage quad, 4 texels at scale 4 from (5, 3), ends at (21, 19) and leaves untouched pixels on
// each side to compare.
constexpr int target_w = 32;
constexpr int target_h = 24;

struct rgb {
    int r, g, b;
};
// Three different channels, none at 0 or 255: ink that darkens, ink that adds light and swapped
// channels each change the pixel.
constexpr rgb background = {40, 80, 120};

std::string show(rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Ways of splitting a rectangle into two triangles, as corners (0 top-left, 1
// top-right, 2 bottom-left, 3 bottom-right): either diagonal, either winding, any
// vertex first.
using split = std::array<int, 6>;
constexpr split splits[] = {
    {0, 1, 2, 1, 3, 2}, // along the bottom-left to top-right diagonal
    {0, 1, 3, 0, 3, 2}, // along the top-left to bottom-right diagonal
    {3, 2, 0, 1, 3, 0}, // the same, the other winding, bottom-right first
    {2, 0, 1, 2, 1, 3}, // the first again, starting from the bottom-left
};

// The two triangles of the rectangle x, y, w, h, sampling the whole texture.
std::array<ren_vertex, 6> quad(float x, float y, float w, float h, SDL_Color c, const split &corners = splits[0])
{
    std::array<ren_vertex, 6> v;
    for (int i = 0; i < 6; ++i) {
        // Bit 0 of a corner's number is right and bit 1 is bottom, so one pair of bits gives both
        // position and texture coordinate: corner 2 is (x, y + h) sampling (0, 1), corner 3 is (x
        // + w, y + h) sampling (1, 1).
        const int right = corners[i] & 1, bottom = corners[i] >> 1;
        v[i] = {x + w * right, y + h * bottom, float(right), float(bottom), c.r, c.g, c.b, c.a};
    }
    return v;
}

// A source of premultiplied colour (r, g, b scaled by their alpha already) and alpha
// 0..1 over dst.
rgb over(rgb dst, double r, double g, double b, double alpha)
{
    // The source is added as it is and only the destination is scaled. A colour of 200 at alpha
    // 0.2 arrives as 40, and over 40 gives 40 + 40 * 0.8 = 72. The sum is not clamped, so the
    // inputs must keep it within 255; the brightest texel without alpha gives 48 + 40 = 88.
    auto mix = [&](double src, int d) { return static_cast<int>(std::lround(src + d * (1 - alpha))); };
    return {mix(r, dst.r), mix(g, dst.g), mix(b, dst.b)};
}

// The tolerance holds for each channel by itself and is inclusive; 0 asks for equal colours.
bool near(rgb a, rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

bool inside(const SDL_Rect &r, int x, int y)
{
    // Right and bottom edges are outside, so a rectangle of zero width or height holds no pixel.
    // The sums are plain int: pass small rectangles here, not the clips near INT_MAX.
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

enum class backend { software, opengl };

// A failed ASSERT in SetUp skips the test body but TearDown still runs, so each handle starts null
// and TearDown frees just what SetUp got as far as making.
struct engine_sdl : testing::TestWithParam<backend> {
    SDL_Surface *surface = nullptr;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    ren_engine engine{};
    // Set once engine_sdl_make has succeeded; until then engine.user is not something to release.
    bool made = false;

    void SetUp() override
    {
        // The software renderer draws straight into a surface in memory, so this branch never
        // calls SDL_Init, and TearDown calls SDL_Quit for the other backend alone.
        if (GetParam() == backend::software) {
            surface = SDL_CreateRGBSurfaceWithFormat(0, target_w, target_h, 32, SDL_PIXELFORMAT_ARGB8888);
            ASSERT_NE(surface, nullptr) << SDL_GetError();
            renderer = SDL_CreateSoftwareRenderer(surface);
        } else {
            // Closing SDL's X display would unload Mesa's driver, whose teardown keeps
            // an allocation LeakSanitizer could no longer name: it stays loaded.
            ASSERT_TRUE(support::gl_driver_pinned());
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            window = SDL_CreateWindow("engine_sdl", 0, 0, target_w, target_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            ASSERT_NE(window, nullptr) << SDL_GetError();
            // SDL_CreateRenderer takes a driver's index, not its name, and reads -1 as "the first
            // that suits". The check that a driver was found must therefore come before the call,
            // or the test could run on some other renderer unnoticed.
            int index = -1;
            for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
                SDL_RendererInfo info;
                if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::string(info.name) == "opengl")
                    index = i;
            }
            ASSERT_NE(index, -1) << "SDL has no opengl renderer";
            renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED);
        }
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        ASSERT_TRUE(engine_sdl_make(renderer, &engine));
        made = true;
        // Tests that draw without clearing first rely on this: they start from a target filled
        // with the background.
        clear();
    }

    void TearDown() override
    {
        // Undone in the reverse order of making: the engine holds things made on the renderer, and
        // the renderer draws into the window or surface, so each goes before what it stands on.
        if (made)
            engine_sdl_release(engine.user);
        if (renderer != nullptr)
            SDL_DestroyRenderer(renderer);
        if (window != nullptr)
            SDL_DestroyWindow(window);
        if (surface != nullptr)
            SDL_FreeSurface(surface);
        if (GetParam() == backend::opengl)
            SDL_Quit();
    }

    void clear()
    {
        // This leaves the background as the renderer's draw colour, so a test that sets a draw
        // colour of its own has to do so after clearing. The fill goes to whichever target is
        // current.
        SDL_SetRenderDrawColor(renderer, background.r, background.g, background.b, 255);
        SDL_RenderClear(renderer);
    }

    uintptr_t make_texture(int w, int h, int format)
    {
        uintptr_t t = 0;
        // EXPECT rather than ASSERT, which cannot be used in a function returning a value: a
        // refusal is recorded as a failure and the test carries on with the handle it got.
        EXPECT_EQ(engine.create_texture(engine.user, w, h, format, &t), 0) << SDL_GetError();
        return t;
    }

    int draw(uintptr_t t, const std::array<ren_vertex, 6> &v, const ren_rect *clip = nullptr)
    {
        // A null clip means the draw is not clipped at all, even while the program has a clip of
        // its own set.
        return engine.draw(engine.user, t, v.data(), static_cast<int>(v.size()), clip);
    }

    // The current target's pixels, row by row.
    std::vector<rgb> read()
    {
        int w = 0, h = 0;
        EXPECT_EQ(SDL_GetRendererOutputSize(renderer, &w, &h), 0);
        // With a target texture current, its own size is the one that counts: the state test's 16
        // x 16 texture gives 256 pixels, and callers must index them with a width of 16, not
        // target_w.
        if (SDL_GetRenderTarget(renderer) != nullptr)
            SDL_QueryTexture(SDL_GetRenderTarget(renderer), nullptr, nullptr, &w, &h);
        std::vector<Uint8> bytes(static_cast<size_t>(w) * h * 4);
        // RGBA32 names the order of bytes in memory whatever the machine's byte order, so byte 4 *
        // i is red. Nothing in these tests presents a frame, so the pixels drawn are still there
        // to read.
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, bytes.data(), w * 4), 0)
            << SDL_GetError();
        std::vector<rgb> px(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2]};
        return px;
    }
};

// A 4 x 4 coverage pattern, every texel a different value, none symmetric: a
// flipped, shifted or transposed texture reads differently.
constexpr std::array<unsigned char, 16> pattern = {0,   17,  34,  51,  255, 85,  102, 119,
                                                   136, 153, 170, 187, 204, 221, 238, 68};

struct coverage_row {
    const char *what;
    SDL_Color colour;
    int scale; // texels drawn as scale x scale pixels
};
const coverage_row coverage_rows[] = {
    {"opaque colour, one pixel a texel", {200, 100, 50, 255}, 1},
    {"half-transparent colour: alpha scales coverage", {255, 255, 0, 128}, 1},
    {"a transparent colour draws nothing", {255, 255, 255, 0}, 1},
    {"twice the size: each texel a 2 x 2 block (nearest texel)", {10, 250, 90, 255}, 2},
    {"four times the size: each texel a 4 x 4 block", {250, 250, 250, 255}, 4},
};

TEST_P(engine_sdl, coverage_is_the_vertex_colour_blended_straight_over_with_alpha_times_coverage)
{
    const uintptr_t t = make_texture(4, 4, REN_FORMAT_COVERAGE8);
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, 4, 4, pattern.data(), 4), 0) << SDL_GetError();
    // Each colour and scale is drawn with all four splits and must give the same picture, so
    // neither the diagonal, the winding nor the starting vertex may matter.
    for (const coverage_row &row : coverage_rows)
        for (const split &corners : splits) {
            SCOPED_TRACE(row.what);
            SCOPED_TRACE("split " + std::to_string(&corners - splits));
            // Draws blend with what is there, so the previous row's picture has to go first.
            clear();
            const int ox = 5, oy = 3, s = row.scale;
            ASSERT_EQ(draw(t, quad(ox, oy, 4.0f * s, 4.0f * s, row.colour, corners)), 0) << SDL_GetError();
            const std::vector<rgb> px = read();
            // The whole target is compared, not just the quad: ink one pixel outside it fails too.
            for (int y = 0; y < target_h; ++y)
                for (int x = 0; x < target_w; ++x) {
                    rgb want = background;
                    if (inside({ox, oy, 4 * s, 4 * s}, x, y)) {
                        // Integer division turns a block of s x s pixels into one texel. At scale
                        // 2 pixel (8, 5) is (3 / 2, 2 / 2) = texel (1, 1), value 85, so a is 1/3
                        // and the colour (10, 250, 90) over the background should read (30, 137,
                        // 110).
                        const double a = row.colour.a / 255.0 * pattern[(y - oy) / s * 4 + (x - ox) / s] / 255.0;
                        want = over(background, row.colour.r * a, row.colour.g * a, row.colour.b * a, a);
                    }
                    const rgb got = px[y * target_w + x];
                    // Two steps of leeway for blending done in rounded 8-bit values, where the
                    // expected colour is worked out in double.
                    ASSERT_TRUE(near(got, want, 2))
                        << "at " << x << ", " << y << ": " << show(got) << ", not " << show(want);
                }
        }
    engine.destroy_texture(engine.user, t);
}

// Cells of an atlas row, their texture coordinates texel / width in float as the core
// computes them. Each first row's u times the width comes out a hair below its texel
// in float; the last ends at the texture's right edge.
struct cell_row {
    int width, from, to; // the texture's width; the cell's texels [from, to)
};
constexpr cell_row cell_rows[] = {{23, 7, 14}, {37, 3, 12}, {41, 1, 4}, {41, 4, 41}};

TEST_P(engine_sdl, a_cell_of_the_texture_drawn_one_pixel_a_texel_shows_exactly_its_texels)
{
    for (const cell_row &row : cell_rows) {
        SCOPED_TRACE("texels " + std::to_string(row.from) + " to " + std::to_string(row.to) + " of " +
                     std::to_string(row.width));
        const uintptr_t t = make_texture(row.width, 1, REN_FORMAT_COVERAGE8);
        std::vector<unsigned char> texels(row.width);
        // The widest texture, 41 texels, reaches 40 * 6 = 240 and still fits a byte. Neighbours
        // differ by 6, which in white over this background moves red by about 5, more than the
        // tolerance of 2, so sampling one texel to the side is caught.
        for (int i = 0; i < row.width; ++i)
            texels[i] = static_cast<unsigned char>(i * 6);
        ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, row.width, 1, texels.data(), row.width), 0);
        clear();
        // Where from / width * width falls just short of the texel, cutting it down picks the
        // neighbour: for the first cell texel 6 with coverage 36 in place of texel 7 with 42.
        const float u0 = static_cast<float>(row.from) / static_cast<float>(row.width);
        const float u1 = static_cast<float>(row.to) / static_cast<float>(row.width);
        const float x0 = 0, x1 = static_cast<float>(row.to - row.from);
        // Written out by hand because quad() samples the whole texture, and this needs u0 to u1.
        // The strip is one pixel high, from y = 2 to 3, so row 2 of the target holds the result.
        const ren_vertex v[6] = {{x0, 2, u0, 0, 255, 255, 255, 255}, {x1, 2, u1, 0, 255, 255, 255, 255},
                                 {x0, 3, u0, 1, 255, 255, 255, 255}, {x1, 2, u1, 0, 255, 255, 255, 255},
                                 {x1, 3, u1, 1, 255, 255, 255, 255}, {x0, 3, u0, 1, 255, 255, 255, 255}};
        ASSERT_EQ(engine.draw(engine.user, t, v, 6, nullptr), 0) << SDL_GetError();
        const std::vector<rgb> px = read();
        // The last cell is 37 texels wide and the target 32, so its final five pixels fall off the
        // edge and are not compared.
        for (int x = 0; x < row.to - row.from && x < target_w; ++x) {
            const double a = texels[row.from + x] / 255.0;
            const rgb want = over(background, 255 * a, 255 * a, 255 * a, a);
            EXPECT_TRUE(near(px[2 * target_w + x], want, 2))
                << "pixel " << x << ": " << show(px[2 * target_w + x]) << ", not " << show(want);
        }
        engine.destroy_texture(engine.user, t);
    }
}

TEST_P(engine_sdl, triangles_that_tile_no_rectangle_are_drawn_as_triangles_in_their_own_colour)
{
    // Full coverage everywhere: where a triangle samples does not matter, what it
    // covers does.
    const uintptr_t t = make_texture(8, 8, REN_FORMAT_COVERAGE8);
    // With every texel at 255, the vertex colour alone decides a covered pixel.
    const std::vector<unsigned char> full(64, 255);
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, 8, 8, full.data(), 8), 0);
    // A translucent rectangle first, so nothing of its colour may linger on the texture.
    ASSERT_EQ(draw(t, quad(20, 0, 8, 8, {0, 0, 0, 64})), 0);
    clear();
    // The upper-right half of an 8 x 8 square twice over, and a lone triangle: no pair
    // tiles a rectangle.
    std::array<ren_vertex, 6> v = quad(4, 4, 8, 8, {255, 255, 0, 255}, splits[1]);
    // The first triangle is (4, 4), (12, 4), (12, 12). Copying it over the second leaves six
    // vertices whose bounding box is still the 8 x 8 square, though its lower-left half is not
    // covered. The colour is opaque, so drawing it twice looks the same as once.
    v[3] = v[0], v[4] = v[1], v[5] = v[2];
    ASSERT_EQ(engine.draw(engine.user, t, v.data(), 6, nullptr), 0) << SDL_GetError();
    const std::vector<rgb> px = read();
    for (int y = 0; y < target_h; ++y)
        for (int x = 0; x < target_w; ++x) {
            // Pixels on the diagonal are the rasteriser's to decide.
            const int dx = x - 4, dy = y - 4;
            const bool in_square = dx >= 0 && dy >= 0 && dx < 8 && dy < 8;
            if (!in_square || std::abs(dx - dy) > 1) {
                // Right of the diagonal is covered, left of it is not: (10, 5) has dx 6 and dy 1
                // and must be yellow, (5, 10) must stay background. Treating the six vertices as
                // one rectangle would paint the second as well.
                const bool covered = in_square && dx > dy;
                EXPECT_TRUE(near(px[y * target_w + x], covered ? rgb{255, 255, 0} : background, 0))
                    << "at " << x << ", " << y << ": " << show(px[y * target_w + x]);
            }
        }
    engine.destroy_texture(engine.user, t);
}

TEST_P(engine_sdl, an_update_replaces_only_its_rectangle_reading_rows_stride_bytes_apart)
{
    constexpr int w = 8, h = 6;
    const uintptr_t t = make_texture(w, h, REN_FORMAT_COVERAGE8);
    const std::vector<unsigned char> none(w * h, 0);
    // Zero coverage draws nothing, so after this the background must show wherever the partial
    // update below does not reach.
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, w, h, none.data(), w), 0);
    // A 3 x 2 rectangle at (4, 3), rows 5 bytes apart: the two bytes past each row are
    // not texels and must not show.
    const SDL_Rect part = {4, 3, 3, 2};
    const unsigned char rows[] = {255, 128, 64,  99, 99, //
                                  32,  192, 255, 99, 99};
    ASSERT_EQ(engine.update_texture(engine.user, t, part.x, part.y, part.w, part.h, rows, 5), 0) << SDL_GetError();
    ASSERT_EQ(draw(t, quad(0, 0, w, h, {255, 255, 255, 255})), 0) << SDL_GetError();
    const std::vector<rgb> px = read();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb want = background;
            if (inside(part, x, y)) {
                // The texel at (5, 4) is the second of the second row: 1 * 5 + 1 = 6, value 192.
                // Rows read as if packed three bytes apart would take index 4 instead, one of the
                // 99s.
                const double a = rows[(y - part.y) * 5 + (x - part.x)] / 255.0;
                want = over(background, 255 * a, 255 * a, 255 * a, a);
            }
            const rgb got = px[y * target_w + x];
            ASSERT_TRUE(near(got, want, 2)) << "at " << x << ", " << y << ": " << show(got) << ", not " << show(want);
        }
    engine.destroy_texture(engine.user, t);
}

// Premultiplied texels: opaque, half and quarter covered, transparent, and one of
// colour without alpha, which adds to what lies under it.
constexpr int texels = 5;
constexpr std::array<unsigned char, 4 *texels> premultiplied = {255, 0,  0,  255, /* opaque red */
                                                                0,   96, 0,  128, /* green at half alpha */
                                                                64,  64, 64, 64,  /* white at a quarter */
                                                                0,   0,  0,  0,   /* nothing */
                                                                48,  24, 0,  0};  /* added light */

struct rgba_row {
    const char *what;
    SDL_Color colour;
};
const rgba_row rgba_rows[] = {
    {"white opaque vertices: the texels as they are", {255, 255, 255, 255}},
    {"a tint multiplies each channel", {255, 128, 0, 255}},
    {"vertex alpha scales the texel, premultiplied", {255, 255, 255, 128}},
    {"tint and alpha together", {128, 255, 255, 192}},
};

TEST_P(engine_sdl, rgba8_is_the_texel_times_the_premultiplied_vertex_colour_blended_as_premultiplied)
{
    const uintptr_t t = make_texture(texels, 1, REN_FORMAT_RGBA8);
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, texels, 1, premultiplied.data(), 4 * texels), 0)
        << SDL_GetError();
    for (const rgba_row &row : rgba_rows) {
        SCOPED_TRACE(row.what);
        clear();
        const int ox = 2, oy = 1;
        ASSERT_EQ(draw(t, quad(ox, oy, texels, 1, row.colour)), 0) << SDL_GetError();
        const std::vector<rgb> px = read();
        const double va = row.colour.a / 255.0;
        for (int x = 0; x < texels; ++x) {
            const unsigned char *p = &premultiplied[4 * x];
            // The vertex colour is straight, so its channels are multiplied by its alpha here
            // while the texel's already are. Half-alpha green under white vertices gives 0 + 40 *
            // 0.498, 96 + 80 * 0.498 and 120 * 0.498, about (20, 136, 60). A tint changes the
            // colour but not how much of the background is removed.
            rgb want = over(background, p[0] * row.colour.r / 255.0 * va, p[1] * row.colour.g / 255.0 * va,
                            p[2] * row.colour.b / 255.0 * va, p[3] / 255.0 * va);
            // The software renderer takes no premultiplied blend: its texels are kept
            // straight, with a little more rounding, and colour without alpha is lost.
            if (GetParam() == backend::software && p[3] == 0)
                want = background;
            const rgb got = px[oy * target_w + ox + x];
            EXPECT_TRUE(near(got, want, 3)) << "texel " << x << ": " << show(got) << ", not " << show(want);
        }
        // The quad covers columns 2 to 6, so columns 1 and 7 must be exactly the background: no
        // texel may bleed past the edge.
        for (int x : {ox - 1, ox + texels})
            EXPECT_TRUE(near(px[oy * target_w + x], background, 0)) << "beside the quad at " << x;
    }
    engine.destroy_texture(engine.user, t);
}

struct clip_row {
    const char *what;
    bool program_clip; // the program's clip, (0, 0, 4, 4), enabled before the draw
    bool has_clip;
    ren_rect clip;
    // Written out rather than computed from the clip, so the expectation does not repeat the
    // engine's own arithmetic.
    SDL_Rect drawn; // where the quad over the whole target shows
};
constexpr SDL_Rect everything = {0, 0, target_w, target_h};
constexpr SDL_Rect nothing = {0, 0, 0, 0};
// The expected area is the clip cut to the target: {-5, 20, 100, 100} spans columns -5 to 94 and
// rows 20 to 119, of which columns 0 to 31 and rows 20 to 23 exist. INT_MIN + INT_MAX is -1, so
// that clip ends left of the target, while INT_MAX - 1 + INT_MAX does not fit an int at all, and
// the clip must still come out empty.
const clip_row clip_rows[] = {
    {"no clip: all of it", false, false, {}, everything},
    {"no clip while the program has one: all of it", true, false, {}, everything},
    {"a clip inside", false, true, {3, 5, 10, 7}, {3, 5, 10, 7}},
    {"a clip stands in for the program's", true, true, {20, 10, 6, 9}, {20, 10, 6, 9}},
    {"a clip reaching past the target", false, true, {-5, 20, 100, 100}, {0, 20, target_w, 4}},
    {"a clip larger than any int sum", false, true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, nothing},
    {"a clip at the far end of int", false, true, {INT_MAX - 1, 0, INT_MAX, 10}, nothing},
    {"zero width draws nothing", false, true, {4, 4, 0, 10}, nothing},
    {"zero height draws nothing", true, true, {4, 4, 10, 0}, nothing},
    {"negative width draws nothing", false, true, {10, 4, -5, 10}, nothing},
    {"negative height draws nothing", true, true, {4, 10, 5, -3}, nothing},
    {"outside the target draws nothing", false, true, {target_w, 0, 10, 10}, nothing},
    {"left of the target draws nothing", true, true, {-20, 0, 20, 10}, nothing},
};

TEST_P(engine_sdl, a_draw_is_clipped_to_its_clip_and_an_empty_clip_draws_nothing)
{
    // One texel a pixel, as glyphs are drawn.
    const uintptr_t t = make_texture(target_w, target_h, REN_FORMAT_COVERAGE8);
    const std::vector<unsigned char> full(target_w * target_h, 255);
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, target_w, target_h, full.data(), target_w), 0);
    const SDL_Rect program = {0, 0, 4, 4};
    const rgb ink = {250, 10, 200};
    for (const clip_row &row : clip_rows) {
        SCOPED_TRACE(row.what);
        // The clip of the row before is lifted ahead of the clear, and the program's is set after
        // it, so each row starts from a whole background.
        SDL_RenderSetClipRect(renderer, nullptr);
        clear();
        SDL_RenderSetClipRect(renderer, row.program_clip ? &program : nullptr);
        ASSERT_EQ(draw(t, quad(0, 0, target_w, target_h, {250, 10, 200, 255}), row.has_clip ? &row.clip : nullptr), 0)
            << SDL_GetError();
        // The draw may swap the clip while it works but has to hand back the program's, or the
        // absence of one.
        EXPECT_EQ(SDL_RenderIsClipEnabled(renderer), row.program_clip ? SDL_TRUE : SDL_FALSE);
        SDL_RenderSetClipRect(renderer, nullptr);
        const std::vector<rgb> px = read();
        int wrong = 0;
        // Wrong pixels are counted and reported once for each row, rather than as up to 768
        // separate failures.
        for (int y = 0; y < target_h; ++y)
            for (int x = 0; x < target_w; ++x)
                wrong += !near(px[y * target_w + x], inside(row.drawn, x, y) ? ink : background, 0);
        EXPECT_EQ(wrong, 0) << "pixels not as the clip says";
    }
    engine.destroy_texture(engine.user, t);
}

// The renderer's state a program may have set, read back whole.
struct render_state {
    SDL_Color colour;
    SDL_BlendMode blend;
    bool clipped;
    SDL_Rect clip;
    SDL_Texture *target;
};

render_state state_of(SDL_Renderer *r)
{
    render_state s{};
    SDL_GetRenderDrawColor(r, &s.colour.r, &s.colour.g, &s.colour.b, &s.colour.a);
    SDL_GetRenderDrawBlendMode(r, &s.blend);
    // The flag is kept beside the rectangle because the rectangle alone does not tell an enabled
    // empty clip from no clip.
    s.clipped = SDL_RenderIsClipEnabled(r) == SDL_TRUE;
    SDL_RenderGetClipRect(r, &s.clip);
    s.target = SDL_GetRenderTarget(r);
    return s;
}

// The trace names the engine call just made, so a failure shows which one disturbed the state.
void expect_same(const render_state &was, const render_state &now, const char *after)
{
    SCOPED_TRACE(after);
    EXPECT_EQ(now.colour.r, was.colour.r);
    EXPECT_EQ(now.colour.g, was.colour.g);
    EXPECT_EQ(now.colour.b, was.colour.b);
    EXPECT_EQ(now.colour.a, was.colour.a);
    EXPECT_EQ(now.blend, was.blend);
    EXPECT_EQ(now.clipped, was.clipped);
    EXPECT_EQ(now.clip.x, was.clip.x);
    EXPECT_EQ(now.clip.y, was.clip.y);
    EXPECT_EQ(now.clip.w, was.clip.w);
    EXPECT_EQ(now.clip.h, was.clip.h);
    EXPECT_EQ(now.target, was.target);
}

struct state_row {
    const char *what;
    bool clipped;
    bool into_texture; // a target texture of the program's current
};
const state_row state_rows[] = {
    {"no clip, drawing into the window or surface", false, false},
    {"a clip, drawing into the window or surface", true, false},
    {"no clip, drawing into a target texture", false, true},
    {"a clip, drawing into a target texture", true, true},
};

TEST_P(engine_sdl, every_call_leaves_draw_colour_blend_mode_clip_and_target_as_found)
{
    const rgb ink = {0, 255, 0};
    for (const state_row &row : state_rows) {
        SCOPED_TRACE(row.what);
        SDL_Texture *target = nullptr;
        // Cleared before a target texture is made current: the window or surface must be plain
        // background for the later check that nothing was drawn on it. The second clear then fills
        // the current target.
        clear();
        if (row.into_texture) {
            target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 16, 16);
            ASSERT_NE(target, nullptr) << SDL_GetError();
            ASSERT_EQ(SDL_SetRenderTarget(renderer, target), 0) << SDL_GetError();
        }
        clear();
        const SDL_Rect program_clip = {1, 2, 9, 7};
        // Set after the target is chosen, since SDL does not carry the window's clip over to a
        // target texture, and after clear(), which changes the draw colour. The four channels
        // differ, so a swapped pair would show.
        SDL_SetRenderDrawColor(renderer, 1, 2, 3, 4);
        // A blend mode the test's draws do not themselves call for, so one left behind by the
        // engine differs from it.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_MOD);
        SDL_RenderSetClipRect(renderer, row.clipped ? &program_clip : nullptr);
        const render_state was = state_of(renderer);

        uintptr_t cover = 0, colour = 0;
        ASSERT_EQ(engine.create_texture(engine.user, 2, 2, REN_FORMAT_COVERAGE8, &cover), 0);
        expect_same(was, state_of(renderer), "creating a coverage texture");
        ASSERT_EQ(engine.create_texture(engine.user, 2, 2, REN_FORMAT_RGBA8, &colour), 0);
        expect_same(was, state_of(renderer), "creating an RGBA8 texture");
        const unsigned char full[4] = {255, 255, 255, 255};
        ASSERT_EQ(engine.update_texture(engine.user, cover, 0, 0, 2, 2, full, 2), 0);
        expect_same(was, state_of(renderer), "updating");
        const unsigned char green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
        ASSERT_EQ(engine.update_texture(engine.user, colour, 0, 0, 2, 2, green, 8), 0);
        // The clip holds both quads drawn below whole; the other one has no width and must draw
        // nothing, while keeping the state just the same.
        const ren_rect clip = {0, 0, 12, 12}, empty = {0, 0, 0, 12};
        ASSERT_EQ(draw(cover, quad(0, 0, 4, 4, {255, 0, 0, 255}), &clip), 0);
        expect_same(was, state_of(renderer), "drawing with a clip");
        ASSERT_EQ(draw(cover, quad(0, 0, 4, 4, {255, 0, 0, 255}), &empty), 0);
        expect_same(was, state_of(renderer), "drawing with an empty clip");
        ASSERT_EQ(draw(colour, quad(4, 4, 4, 4, {255, 255, 255, 255})), 0);
        expect_same(was, state_of(renderer), "drawing with no clip");

        // The draws went to the target current, within the program's clip or not.
        SDL_RenderSetClipRect(renderer, nullptr);
        const std::vector<rgb> px = read();
        const int w = row.into_texture ? 16 : target_w;
        // Pixel (5, 5) lies in the green quad, which covers 4 to 7 both ways.
        EXPECT_TRUE(near(px[5 * w + 5], ink, 0)) << show(px[5 * w + 5]);
        // The program's clip starts at (1, 2), so in the clipped rows red at (0, 0) shows that the
        // clip passed to the draw replaced it.
        EXPECT_TRUE(near(px[0], {255, 0, 0}, 0)) << show(px[0]);
        if (row.into_texture) {
            // With the texture unset, read() returns the window or surface, which the draws must
            // not have reached. The target is put back afterwards, as the last comparison expects
            // it.
            ASSERT_EQ(SDL_SetRenderTarget(renderer, nullptr), 0);
            const std::vector<rgb> outside = read();
            EXPECT_TRUE(near(outside[5 * target_w + 5], background, 0)) << "the window or surface drawn on";
            ASSERT_EQ(SDL_SetRenderTarget(renderer, target), 0);
        }
        // The clip was lifted for reading and the target may have been switched since, so it is
        // set again; otherwise the comparison after destroying would fail through the test's own
        // doing.
        SDL_RenderSetClipRect(renderer, row.clipped ? &program_clip : nullptr);
        engine.destroy_texture(engine.user, cover);
        engine.destroy_texture(engine.user, colour);
        expect_same(was, state_of(renderer), "destroying");
        if (target != nullptr) {
            // The texture is taken off as the current target before it is destroyed, so the next
            // row starts on the window or surface.
            SDL_SetRenderTarget(renderer, nullptr);
            SDL_DestroyTexture(target);
        }
    }
}

TEST_P(engine_sdl, a_size_sdl_refuses_or_an_unknown_format_is_minus_1)
{
    SDL_RendererInfo info{};
    // The limit is the renderer's own and differs between backends and machines, so the row past
    // it is built at run time.
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    struct row {
        const char *what;
        int w, h, format;
    };
    std::vector<row> rows = {
        {"no width", 0, 4, REN_FORMAT_COVERAGE8},
        {"no height", 4, 0, REN_FORMAT_RGBA8},
        {"a negative width", -1, 4, REN_FORMAT_COVERAGE8},
        {"rows too long for an int of bytes", INT_MAX, 1, REN_FORMAT_COVERAGE8},
        {"format 0", 4, 4, 0},
        {"format 3", 4, 4, 3},
    };
    // The software renderer states no limit of its own.
    if (info.max_texture_width > 0)
        rows.push_back({"past the renderer's widest texture", info.max_texture_width + 1, 1, REN_FORMAT_COVERAGE8});
    for (const row &r : rows) {
        uintptr_t t = 0;
        EXPECT_EQ(engine.create_texture(engine.user, r.w, r.h, r.format, &t), -1) << r.what;
    }
    // The limit is inclusive: one texel more is refused above, the stated width itself must work.
    if (info.max_texture_width > 0) {
        uintptr_t t = 0;
        ASSERT_EQ(engine.create_texture(engine.user, info.max_texture_width, 1, REN_FORMAT_COVERAGE8, &t), 0)
            << "the widest texture the renderer states";
        engine.destroy_texture(engine.user, t);
    }
}

TEST_P(engine_sdl, updates_outside_the_texture_and_draws_of_broken_lists_are_refused)
{
    const uintptr_t t = make_texture(4, 4, REN_FORMAT_RGBA8);
    const std::vector<unsigned char> pixels(4 * 4 * 4, 255);
    struct update_row {
        const char *what;
        int x, y, w, h, stride, result;
    };
    // Four RGBA8 texels make a row of 16 bytes, so a stride of 15 is too short and 16 just enough.
    // In the overflow row x + w does not fit an int, so a bounds check that simply added them
    // could let it through. The empty rectangle succeeds even with a stride of 0.
    const update_row updates[] = {
        {"the whole texture", 0, 0, 4, 4, 16, 0},
        {"an empty rectangle changes nothing", 2, 2, 0, 0, 0, 0},
        {"past the right edge", 1, 0, 4, 1, 16, -1},
        {"past the bottom edge", 0, 3, 1, 2, 16, -1},
        {"a negative x", -1, 0, 1, 1, 16, -1},
        {"a negative height", 0, 0, 1, -1, 16, -1},
        {"a sum past INT_MAX", INT_MAX, 0, INT_MAX, 1, 16, -1},
        {"a stride shorter than a row", 0, 0, 4, 2, 15, -1},
        {"a negative stride", 0, 0, 1, 2, -4, -1},
    };
    for (const update_row &u : updates)
        EXPECT_EQ(engine.update_texture(engine.user, t, u.x, u.y, u.w, u.h, pixels.data(), u.stride), u.result)
            << u.what;
    EXPECT_EQ(engine.update_texture(engine.user, t, 0, 0, 1, 1, nullptr, 4), -1) << "null pixels";

    const auto v = quad(0, 0, 4, 4, {255, 255, 255, 255});
    // The list really holds six vertices, so a count of 5 is refused for not being a multiple of
    // three, not for running past the end.
    EXPECT_EQ(engine.draw(engine.user, t, v.data(), 5, nullptr), -1) << "not whole triangles";
    EXPECT_EQ(engine.draw(engine.user, t, v.data(), -3, nullptr), -1) << "a negative count";
    EXPECT_EQ(engine.draw(engine.user, t, nullptr, 3, nullptr), -1) << "no vertices";
    // An empty list is a success, unlike a negative count or a null one.
    EXPECT_EQ(engine.draw(engine.user, t, v.data(), 0, nullptr), 0) << "nothing to draw";
    engine.destroy_texture(engine.user, t);
    // Handle 0 stands for no texture; destroying it just has to return.
    engine.destroy_texture(engine.user, 0);
}

TEST_P(engine_sdl, running_out_of_memory_is_false_or_minus_1_and_the_engine_goes_on)
{
    // The allocation that fails is the first the call makes: the engine's record, a
    // texture's record, the converted rows, the converted vertices.
    ren_engine other{};
    // Armed right before the call under test and disarmed right after, so the retry that follows
    // can allocate.
    util_fail_allocation(1);
    EXPECT_FALSE(engine_sdl_make(renderer, &other));
    util_fail_allocation(0);

    uintptr_t t = 0;
    util_fail_allocation(1);
    EXPECT_EQ(engine.create_texture(engine.user, 2, 2, REN_FORMAT_COVERAGE8, &t), -1);
    util_fail_allocation(0);
    // The same call with memory available succeeds, so the failure left the engine usable.
    ASSERT_EQ(engine.create_texture(engine.user, 2, 2, REN_FORMAT_COVERAGE8, &t), 0);

    const unsigned char full[4] = {255, 255, 255, 255};
    util_fail_allocation(1);
    EXPECT_EQ(engine.update_texture(engine.user, t, 0, 0, 2, 2, full, 2), -1);
    util_fail_allocation(0);
    ASSERT_EQ(engine.update_texture(engine.user, t, 0, 0, 2, 2, full, 2), 0);

    const auto v = quad(0, 0, 2, 2, {255, 255, 255, 255});
    util_fail_allocation(1);
    EXPECT_EQ(draw(t, v), -1);
    util_fail_allocation(0);
    // The quad covers pixel (0, 0), so had the refused draw left a mark, red would be 255 there
    // instead of 40.
    EXPECT_EQ(read()[0].r, background.r) << "the refused draw drew";
    ASSERT_EQ(draw(t, v), 0);
    EXPECT_TRUE(near(read()[0], {255, 255, 255}, 0));
    engine.destroy_texture(engine.user, t);
}

// One program a backend: the opengl one runs where LeakSanitizer's tracer cannot stop
// SDL's renderer threads at exit (see tests/CMakeLists.txt).
#ifdef ENGINE_SDL_OPENGL
constexpr backend tested = backend::opengl;
#else
constexpr backend tested = backend::software;
#endif
// The suite runs for the one backend this program was built for, and the function below puts its
// name at the end of each test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(renderers, engine_sdl, testing::Values(tested),
                         [](const testing::TestParamInfo<backend> &p) {
                             return p.param == backend::software ? "software" : "opengl";
                         });

} // namespace
