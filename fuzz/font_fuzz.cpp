// Arbitrary bytes as a font file: loaded into an atlas and asked for a few hundred
// code points. Refusing the file is fine; any crash, hang or sanitizer report is not.
// No GL: the atlas never touches it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "font.h"

namespace {

std::string font_path;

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
    }
    font_free(atlas);
    return 0;
}
