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
    support::checklist checks;
    support::example_run run(std::filesystem::absolute(argv[1]).string(), "ren own context", 399, 199, &checks);
    if (run.win == 0)
        return 1;
    const support::rgb_image img = support::capture(run.x.dpy, run.win);
    struct texel {
        int dx, dy, r, g, b;
    } texels[] = {{40, 40, 255, 0, 0}, {120, 40, 0, 255, 0}, {40, 140, 0, 0, 255}, {120, 140, 255, 255, 0}};
    for (int quad_x : {20, 220})
        for (const texel &t : texels)
            checks.check(is(img.at(quad_x + t.dx, 20 + t.dy), t.r, t.g, t.b),
                  "the quad at x " + std::to_string(quad_x) + " shows its texel at +" + std::to_string(t.dx) +
                      ",+" + std::to_string(t.dy));
    int white = 0;
    for (int y = 88; y < 120; ++y)
        for (int x0 = 30; x0 < 180; ++x0)
            white += is(img.at(x0, y), 255, 255, 255);
    checks.check(white > 50, "the text is drawn over the first quad (" + std::to_string(white) + " white pixels)");
    const int status = run.close();
    checks.check(status == 0, "closing the window ends it with status 0 (" + std::to_string(status) + ")");
    if (checks.failures != 0)
        fprintf(stderr, "own_context's stderr:\n%s", run.proc.err().c_str());
    return checks.failures == 0 ? 0 : 1;
}
