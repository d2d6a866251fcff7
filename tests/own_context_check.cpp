// own_context_check: runs a build of examples/own_context on a private X server and
// checks its window: both of the program's quads show their four texels exactly (the
// second is drawn after the text, with the state the program had set: blending off,
// its program, vertex array and texture), the text is drawn over the first quad, and
// closing the window ends the program with status 0.
//   own_context_check OWN_CONTEXT_BINARY
#include <cstdio>
#include <filesystem>
#include <string>

#include "support.h"

namespace {

constexpr int timeout_ms = 30000;
int failures = 0;

void check(bool ok, const std::string &what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += ok ? 0 : 1;
}

bool is(const unsigned char *p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: own_context_check OWN_CONTEXT_BINARY\n");
        return 2;
    }
    const std::string binary = std::filesystem::absolute(argv[1]).string();
    support::x_server x;
    support::run_dir dir;
    support::child proc = support::spawn(binary, dir.path, {"DISPLAY=" + x.display});
    Window win = support::find_window(x.dpy, "ren own context", proc.pid, timeout_ms);
    check(win != 0, "the window opens");
    if (win == 0) {
        support::kill_child(proc);
        fprintf(stderr, "%s", proc.err().c_str());
        return 1;
    }
    check(support::wait_for_grey(x.dpy, win, 399, 199, timeout_ms), "the frame is presented");
    const support::rgb_image img = support::capture(x.dpy, win);
    struct texel {
        int dx, dy, r, g, b;
    } texels[] = {{40, 40, 255, 0, 0}, {120, 40, 0, 255, 0}, {40, 140, 0, 0, 255}, {120, 140, 255, 255, 0}};
    for (int quad_x : {20, 220})
        for (const texel &t : texels)
            check(is(img.at(quad_x + t.dx, 20 + t.dy), t.r, t.g, t.b),
                  "the quad at x " + std::to_string(quad_x) + " shows its texel at +" + std::to_string(t.dx) +
                      ",+" + std::to_string(t.dy));
    int white = 0;
    for (int y = 88; y < 120; ++y)
        for (int x0 = 30; x0 < 180; ++x0)
            white += is(img.at(x0, y), 255, 255, 255);
    check(white > 50, "the text is drawn over the first quad (" + std::to_string(white) + " white pixels)");
    support::close_window(x.dpy, win);
    const int status = support::wait_exit(proc, timeout_ms);
    check(status == 0, "closing the window ends it with status 0 (" + std::to_string(status) + ")");
    if (failures != 0)
        fprintf(stderr, "own_context's stderr:\n%s", proc.err().c_str());
    return failures == 0 ? 0 : 1;
}
