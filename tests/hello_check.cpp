// hello_check: runs a build of examples/hello as its user would, on a private X
// server from an empty directory, and checks what its window shows:
//   hello_check HELLO_BINARY
// Both lines are drawn in white on the renderer's grey, the "To" that starts the
// second line is kerned (the o sits where the font's own metrics put it, 5 px left
// of where it would be without kerning), no file is written, and the program ends
// with status 0 when its window is closed. Exits 0 when all of that holds.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr int timeout_ms = 30000;
constexpr int text_x = 20; // where the example starts its text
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

// Rows holding ink, as runs from the top: one run per line of text.
std::vector<std::pair<int, int>> ink_rows(const support::rgb_image &img)
{
    std::vector<std::pair<int, int>> runs;
    bool in_run = false;
    for (int y = 0; y < img.h; ++y) {
        bool any = false;
        for (int x = 0; x < img.w && !any; ++x)
            any = ink(img.at(x, y));
        if (any && !in_run)
            runs.push_back({y, y});
        if (any)
            runs.back().second = y;
        in_run = any;
    }
    return runs;
}

// Where "To" puts the o's leftmost ink, from the font's own metrics: the pen moves by
// T's advance (truncated) and the pair's kerning (rounded), the o's box starts at its
// bearing (truncated).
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
    int t_advance, t_bearing, o_advance, o_bearing;
    stbtt_GetCodepointHMetrics(&info, 'T', &t_advance, &t_bearing);
    stbtt_GetCodepointHMetrics(&info, 'o', &o_advance, &o_bearing);
    const int kerning = static_cast<int>(std::lround(stbtt_GetCodepointKernAdvance(&info, 'T', 'o') * scale));
    const int pen = text_x + static_cast<int>(static_cast<float>(t_advance) * scale) + kerning;
    return {pen + static_cast<int>(static_cast<float>(o_bearing) * scale), kerning};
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
    check(support::wait_for_grey(x.dpy, win, 639, 239, timeout_ms), "the frame is presented");
    const support::rgb_image img = support::capture(x.dpy, win);

    const auto lines = ink_rows(img);
    check(lines.size() == 2, "two lines of text (" + std::to_string(lines.size()) + " found)");
    int white = 0;
    for (const unsigned char &c : img.px)
        white += c == 255;
    check(white > 300, "the text is white");
    if (lines.size() == 2) {
        // Below T's bar, in the middle of the o.
        const auto [top, bottom] = lines[1];
        const int y = top + (bottom - top) * 2 / 3;
        const to_pair want = expected_to();
        const int got = second_run_start(img, y);
        check(want.kerning == -5, "DejaVu Sans kerns \"To\" by -5 px at 32 px");
        check(std::abs(got - want.o_left) <= 1,
              "the o of \"To\" starts at x " + std::to_string(got) + ", kerned: " + std::to_string(want.o_left));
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
