// hello_check: runs a build of examples/hello as its user would, on a private X
// server from an empty directory, and checks what its window shows:
//   hello_check HELLO_BINARY
// The title is white and centred; the second line is amber, and its opening "To" is
// kerned (the o sits where the font's own metrics put it, 5 px left of where it
// would be without kerning); the paragraph below wraps inside the margins; no file
// is written; closing the window ends the program with status 0. Exits 0 when all
// of that holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr int timeout_ms = 30000;
constexpr int window_w = 640;
constexpr int window_h = 360;
constexpr int text_x = 20; // the example's margin, where its lines start
constexpr float pixel_height = 32;
const char *const font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int failures = 0;

void check(bool ok, const std::string &what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += ok ? 0 : 1;
}

bool ink(const unsigned char *p)
{
    return !support::is_clear_grey(p);
}

struct band {
    int top, bottom;
};

// Rows holding ink, as runs from the top: one run per line of text.
std::vector<band> ink_rows(const support::rgb_image &img)
{
    std::vector<band> runs;
    bool in_run = false;
    for (int y = 0; y < img.h; ++y) {
        bool any = false;
        for (int x = 0; x < img.w && !any; ++x)
            any = ink(img.at(x, y));
        if (any && !in_run)
            runs.push_back({y, y});
        if (any)
            runs.back().bottom = y;
        in_run = any;
    }
    return runs;
}

// Where "To" puts the o's leftmost ink, from the font's own metrics: the o's pen is
// T's advance and the pair's kerning summed unrounded and rounded once, and its image
// starts at the rasteriser's box.
struct to_pair {
    int o_left;
    int kerning;
};
to_pair expected_to()
{
    std::string font = support::read_file(font_path);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(font.data()), 0);
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
    int t_advance, t_bearing;
    stbtt_GetCodepointHMetrics(&info, 'T', &t_advance, &t_bearing);
    const int kern_units = stbtt_GetCodepointKernAdvance(&info, 'T', 'o');
    const int pen = text_x + static_cast<int>(std::lround((t_advance + kern_units) * double{scale}));
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBox(&info, 'o', scale, scale, &x0, &y0, &x1, &y1);
    return {pen + x0, static_cast<int>(std::lround(kern_units * scale))};
}

// The start of the second run of ink columns in row y from text_x: the first run
// is T's stem, the second the o's left side.
int second_run_start(const support::rgb_image &img, int y)
{
    int runs = 0;
    bool in_run = false;
    for (int x = text_x; x < img.w; ++x) {
        const bool here = ink(img.at(x, y));
        if (here && !in_run && ++runs == 2)
            return x;
        in_run = here;
    }
    return -1;
}

// The leftmost and rightmost ink columns of a band, and whether a pixel of exactly
// this colour is among its ink.
struct band_ink {
    int left = -1, right = -1;
    bool has_colour = false;
};
band_ink ink_of(const support::rgb_image &img, band b, const unsigned char (&colour)[3])
{
    band_ink k;
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = 0; x < img.w; ++x) {
            const unsigned char *p = img.at(x, y);
            if (!ink(p))
                continue;
            k.left = k.left < 0 ? x : std::min(k.left, x);
            k.right = std::max(k.right, x);
            k.has_colour = k.has_colour || (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2]);
        }
    return k;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: hello_check HELLO_BINARY\n");
        return 2;
    }
    const std::string binary = std::filesystem::absolute(argv[1]).string();
    support::x_server x;
    support::run_dir dir;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        std::filesystem::remove(e.path());

    support::child proc = support::spawn(binary, dir.path, {"DISPLAY=" + x.display});
    Window win = support::find_window(x.dpy, "ren hello", proc.pid, timeout_ms);
    check(win != 0, "the window opens");
    if (win == 0) {
        support::kill_child(proc);
        fprintf(stderr, "%s", proc.err().c_str());
        return 1;
    }
    check(support::wait_for_grey(x.dpy, win, window_w - 1, window_h - 1, timeout_ms),
          "the frame is presented");
    const support::rgb_image img = support::capture(x.dpy, win);

    const auto lines = ink_rows(img);
    check(lines.size() >= 4, "a title, a coloured line and a wrapped paragraph (" +
                                 std::to_string(lines.size()) + " lines found)");
    if (lines.size() >= 4) {
        constexpr unsigned char white[3] = {255, 255, 255};
        constexpr unsigned char amber[3] = {255, 200, 64};
        const band_ink title = ink_of(img, lines[0], white);
        check(title.has_colour, "the title is white");
        const int left_gap = title.left;
        const int right_gap = img.w - 1 - title.right;
        check(std::abs(left_gap - right_gap) <= 4, "the title is centred (" + std::to_string(left_gap) +
                                                       " px left, " + std::to_string(right_gap) + " px right)");
        const band_ink coloured = ink_of(img, lines[1], amber);
        check(coloured.has_colour && !ink_of(img, lines[1], white).has_colour, "the second line is amber");

        // Below T's bar, in the middle of the o.
        const int y = lines[1].top + (lines[1].bottom - lines[1].top) * 2 / 3;
        const to_pair want = expected_to();
        const int got = second_run_start(img, y);
        check(want.kerning == -5, "DejaVu Sans kerns \"To\" by -5 px at 32 px");
        check(std::abs(got - want.o_left) <= 1,
              "the o of \"To\" starts at x " + std::to_string(got) + ", kerned: " + std::to_string(want.o_left));

        bool inside = true;
        for (size_t i = 2; i < lines.size(); ++i) {
            const band_ink p = ink_of(img, lines[i], white);
            inside = inside && p.left >= text_x && p.right <= img.w - text_x;
        }
        check(inside, "the paragraph wraps inside the margins");
    }

    support::close_window(x.dpy, win);
    const int status = support::wait_exit(proc, timeout_ms);
    check(status == 0, "closing the window ends it with status 0 (" + std::to_string(status) + ")");
    std::vector<std::string> written;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        written.push_back(e.path().filename().string());
    // spawn's own capture of stdout and stderr is all the directory may hold.
    bool only_captures = true;
    for (const std::string &name : written)
        only_captures = only_captures && (name == "stdout.txt" || name == "stderr.txt");
    check(only_captures, "no file written in its working directory");
    if (failures != 0)
        fprintf(stderr, "hello's stderr:\n%s", proc.err().c_str());
    return failures == 0 ? 0 : 1;
}
