// Arbitrary bytes as a font file: loaded into an atlas, asked for a few hundred
// code points, then text in several scripts laid out, measured, fitted and broken
// with shaping off and on (HarfBuzz reading the same bytes), and its colour tables
// asked for a few glyphs' colour images. Refusing the file is fine; any crash, hang
// or sanitizer report is not. No GL: the layout reaches the GPU only through its
// target, which here does nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <stb_truetype.h>

#include "colour_glyph.h"
#include "font.h"
#include "font_check.h"
#include "layout.h"
#include "ren.h"
#include "util.h"

namespace {

std::string font_path;

const layout_target nothing = {
    nullptr, [](void *, layout_font *f) {
        layout_quads_empty(&f->pending);
        return int{REN_SUCCESS};
    },
    [](void *, layout_font *) { return int{REN_SUCCESS}; }};

void lay_out_every_way(font_atlas *atlas)
{
    const char *text = "Latin text, \u0633\u0644\u0627\u0645 \u05e9\u05dc\u05d5\u05dd 123, "
                       "\u0915\u094d\u0937 e\u0301 \u6f22\u5b57\nwell-known words";
    layout_font font = layout_font_make(atlas, nullptr);
    layout_batch batch = layout_batch_make(nullptr);
    for (bool shaping : {false, true}) {
        font.shaping = shaping;
        int w = 0, h = 0, bytes = 0;
        if (layout_text(&font, &batch, text, 0, 0, &nothing) != REN_SUCCESS)
            abort();
        layout_quads_empty(&font.pending);
        layout_measure(&font, text, &w, &h);
        layout_fit(&font, text, w / 2, &bytes, &w);
        for (const char *rest = text; *rest != '\0';) {
            layout_break(&font, rest, 120, &bytes, &w);
            rest += bytes > 0 ? bytes : 1;
        }
    }
    layout_batch_free(&batch);
    layout_font_free(&font);
}

// The input's colour tables, and the colour images of a few glyphs at a few sizes: the
// first glyphs, those of some code points and of the first COLR base records, drawn
// through the rasteriser's record of the font (from stbtt_InitFont once its tables pass,
// else made by hand for a font of bitmaps alone).
void draw_in_colour(const uint8_t *data, size_t size)
{
    const int length = static_cast<int>(size);
    const colour_tables t = colour_tables_find(data, length, 0);
    stbtt_fontinfo info;
    font_tables checked;
    bool have_info = font_check_tables(data, size, &checked) && stbtt_InitFont(&info, data, 0) != 0;
    if (!have_info && colour_fontinfo_init(&info, data, length, 0)) {
        have_info = true;
        // What the loader asks of such a font.
        int ascent = 0, descent = 0, gap = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
        stbtt_GetFontBoundingBox(&info, &x0, &y0, &x1, &y1);
        for (unsigned int c : {0x20u, 0x41u, 0x1f600u}) {
            const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
            stbtt_GetGlyphHMetrics(&info, g, &advance, &bearing);
            stbtt_GetGlyphBitmapBoxSubpixel(&info, g, 0.01f, 0.01f, 0.5f, 0, &x0, &y0, &x1, &y1);
            (void)stbtt_GetGlyphKernAdvance(&info, g, 3);
        }
    }
    std::vector<int> glyphs;
    for (int g = 0; g < 8; ++g)
        glyphs.push_back(g);
    if (have_info)
        for (unsigned int c : {0x41u, 0x263au, 0x1f600u, 0x1f642u})
            glyphs.push_back(stbtt_FindGlyphIndex(&info, static_cast<int>(c)));
    for (uint32_t i = 0; i < t.base_count && i < 4; ++i)
        glyphs.push_back(data[t.base_records + 6 * i] << 8 | data[t.base_records + 6 * i + 1]);
    const float units = t.units_per_em != 0 ? static_cast<float>(t.units_per_em) : 1000.0f;
    for (int g : glyphs) {
        if (!colour_glyph_has(&t, g))
            continue;
        for (float em : {7.0f, 20.0f, 150.0f}) {
            colour_image img{};
            if (colour_glyph_render(&t, have_info ? &info : nullptr, g, em / units, em == 20 ? 0.5f : 0, &img)) {
                if (img.w < 0 || img.h < 0 || img.w > colour_image_max_side || img.h > colour_image_max_side)
                    abort();
                efree(img.rgba);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // font_load reads a path: each input is written to one scratch file, in a
    // directory under TMPDIR, which the test script points at a folder it removes.
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/ren-font-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        abort();
    font_path = dir + "/font.ttf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(font_path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    font_atlas *atlas = font_init();
    // 16384: the largest texture side of Mesa's llvmpipe, which the tests run on.
    if (font_load(atlas, font_path.c_str(), 20, 16384) == font_loaded) {
        // ASCII, Latin-1, a CJK ideograph and an astral code point, each kerned
        // after the one before and measured.
        uint32_t left = 0;
        auto use = [&](unsigned int c) {
            const font_glyph *g = font_get_glyph_texture(atlas, c, nullptr);
            if (g == nullptr || font_code_metrics(atlas, c).advance != g->a)
                abort();
            (void)font_kerning(atlas, left, g->glyph);
            left = g->glyph;
        };
        for (unsigned int c = 0x20; c < 0x100; ++c)
            use(c);
        for (unsigned int c : {0x4e2du, 0x1f600u})
            use(c);
        lay_out_every_way(atlas);
    }
    font_free(atlas);
    draw_in_colour(data, size);
    return 0;
}
