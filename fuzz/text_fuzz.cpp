// Arbitrary bytes as text, laid out against the real atlas in a real context:
// every quad must sample a rectangle inside the atlas and inside one cell; and
// measured and fitted, which must agree with each other and with the lines; and,
// by a font's own rules shaped and not, broken line after line and into a
// paragraph's lines, never starting a line inside a code point, with a caret at
// every caret place and every hit on one.
#include <SDL2/SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "ren_inspect.h"
#include "utf8.h"

namespace {
ren_font *by_rules[2]; // DejaVu Sans 16 px: unshaped, shaped
}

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
    // The font's own rules, shaped and not: breaking, paragraphs and carets.
    for (ren_font *&f : by_rules) {
        f = ren_font_open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16);
        if (f == nullptr)
            abort();
    }
    if (ren_font_set_shaping(by_rules[1], 1) != 0)
        abort();
    return 0;
}

namespace {

// Breaking and paragraphs take every byte once, line after line, never starting a
// line inside a UTF-8 sequence; every caret place has a caret, and every hit lands
// on a caret place.
void break_and_edit(ren_font *f, const std::string &text)
{
    const char *str = text.c_str();
    const size_t bytes = strlen(str);
    // Where the decoder starts each code point: a line starts at one of these only.
    std::vector<bool> starts(bytes + 1, false);
    std::vector<line_code> codes;
    utf8_decode_line(str, bytes, &codes);
    for (const line_code &c : codes)
        starts[c.offset] = true;
    starts[bytes] = true;
    for (size_t at = 0; at < bytes;) {
        int taken = -1, width = -1;
        if (ren_font_break(f, str + at, 40, &taken, &width) != 0 || taken < 0 || width > 40)
            abort();
        at += static_cast<size_t>(taken);
        if (!starts[at])
            abort();
        if (taken == 0) { // a line feed, or nothing fits: step over one code point
            ++at;
            while (!starts[at])
                ++at;
        } else if (str[at] == '\n') {
            ++at;
        }
    }
    // The paragraph's lines as drawing breaks them, without drawing them.
    if (ren_font_paragraph_lines(f, str, 60) < 0)
        abort();
    const size_t first_line = strcspn(str, "\n");
    for (size_t offset = 0; offset <= first_line && offset < 48; ++offset) {
        ren_caret c{};
        if (ren_font_caret(f, str, static_cast<int>(offset), &c) != 0)
            continue; // not a caret place
        int hit = -1, trailing = -1;
        if (ren_font_hit(f, str, c.x, &hit, &trailing) < 0)
            abort();
        ren_caret again{};
        if (ren_font_caret(f, str, hit, &again) != 0)
            abort();
    }
}

} // namespace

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
    // A start of the input is enough to reach every rule, and keeps the runs quick.
    for (ren_font *f : by_rules)
        break_and_edit(f, text.substr(0, 256));
    return 0;
}
