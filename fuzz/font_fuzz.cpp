// Arbitrary bytes as a font file: loaded into an atlas, asked for a few hundred
// code points, then text in several scripts laid out, measured, fitted and broken
// with shaping off and on (HarfBuzz reading the same bytes). Refusing the file is
// fine; any crash, hang or sanitizer report is not. No GL: the layout reaches the
// GPU only through its target, which here does nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "font.h"
#include "layout.h"
#include "ren.h"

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
    return 0;
}
