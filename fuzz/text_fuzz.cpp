// Arbitrary bytes as text, laid out against the real atlas in a real context:
// every quad must sample a rectangle inside the atlas and inside one cell; and
// measured and fitted, which must agree with each other and with the lines.
#include <SDL2/SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "font.h"
#include "ren_inspect.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The renderer reads its resources from the working directory and rewrites
    // atlas.png there: give it a scratch copy of the run directory.
    // The directory lies under TMPDIR, which the test script points at a folder
    // it removes.
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/ren-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0)
        abort();
    for (const char *name : {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"}) {
        std::string cmd = std::string("cp '") + REN_RUN_DIR + "/" + name + "' .";
        if (system(cmd.c_str()) != 0)
            abort();
    }
    SDL_Window *win = SDL_CreateWindow("ren fuzz", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (ren_init(win) != 0) {
        fprintf(stderr, "ren_init: %s\n", ren_strerror());
        abort();
    }
    if (freopen("/dev/null", "w", stdout) == nullptr) // the per-glyph trace
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size); // adds the NUL
    ren_layout_text(text.c_str(), 0, 0, 500, 500);
    const font_atlas *f = ren_atlas();
    const vtstack *batch = ren_batch();
    // One quad per code point at most, and none for a line feed: a byte 0x0a is
    // always a line feed, since no multi-byte sequence holds one.
    size_t bytes = strlen(text.c_str());
    size_t line_feeds = static_cast<size_t>(std::count(text.c_str(), text.c_str() + bytes, '\n'));
    if (batch->idx % 6 != 0 || static_cast<size_t>(batch->idx / 6) > bytes - line_feeds)
        abort();
    for (int q = 0; q < batch->idx; q += 6) {
        // Vertex 5 is the quad's top-left corner, vertex 2 its bottom-right.
        const v_text &tl = batch->items[q + 4];
        const v_text &br = batch->items[q + 1];
        int64_t u0 = tl.uv.u, v0 = tl.uv.v, u1 = br.uv.u, v1 = br.uv.v;
        if (u0 < 0 || v0 < 0 || u1 < u0 || v1 < v0 || u1 > f->width || v1 > f->height)
            abort();
        if (u0 % f->glyph_max_w != 0 || v0 % f->glyph_max_h != 0 || u1 - u0 > f->glyph_max_w ||
            v1 - v0 > f->glyph_max_h)
            abort();
    }
    ren_discard_batch();

    // The measure is the widest line's fit with no limit, and a line height per
    // line; each line fits whole when nothing limits it. Fitting the whole width
    // never splits a code point, so any smaller fit ends where a larger one does
    // or earlier.
    int width = -1, height = -1;
    if (ren_measure_text(text.c_str(), &width, &height) != 0)
        abort();
    const int64_t lines = bytes == 0 ? 0 : static_cast<int64_t>(line_feeds) + 1;
    if (height != static_cast<int>(lines * f->glyph_max_h))
        abort();
    int widest = 0;
    for (const char *line = text.c_str(); bytes != 0;) {
        const size_t length = strcspn(line, "\n");
        int fit = -1, fit_width = -1, half = -1, half_width = -1;
        if (ren_fit_text(line, INT32_MAX, &fit, &fit_width) != 0 || static_cast<size_t>(fit) != length)
            abort();
        if (ren_fit_text(line, fit_width / 2, &half, &half_width) != 0 || half > fit ||
            half_width > fit_width / 2)
            abort();
        widest = std::max(widest, fit_width);
        if (line[length] == '\0')
            break;
        line += length + 1;
    }
    if (width != widest)
        abort();
    return 0;
}
