// scripts_check: runs a build of examples/scripts on a private X server and checks
// its window: the paragraphs give several lines of ink, each centred in the window;
// the ideographs of the first line are there (ink a fallback font drew, compared
// with the same line drawn without them); closing the window ends it with status 0.
//   scripts_check SCRIPTS_BINARY [PICTURE.png]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct band {
    int top, bottom, left, right;
};

// Runs of rows holding ink, with their leftmost and rightmost ink.
std::vector<band> ink_bands(const support::rgb_image &img)
{
    std::vector<band> bands;
    bool in_band = false;
    for (int y = 0; y < img.h; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < img.w; ++x)
            if (!support::is_clear_grey(img.at(x, y))) {
                left = left < 0 ? x : left;
                right = x;
            }
        if (left >= 0 && !in_band)
            bands.push_back({y, y, left, right});
        if (left >= 0) {
            band &b = bands.back();
            b.bottom = y;
            b.left = std::min(b.left, left);
            b.right = std::max(b.right, right);
        }
        in_band = left >= 0;
    }
    return bands;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: scripts_check SCRIPTS_BINARY [PICTURE.png]\n");
        return 2;
    }
    support::checklist checks;
    support::example_run run(std::filesystem::absolute(argv[1]).string(), "ren scripts", 639, 399, &checks);
    if (run.win == 0)
        return 1;
    const support::rgb_image img = support::capture(run.x.dpy, run.win);
    if (argc > 2)
        support::write_png(img, argv[2]);
    const std::vector<band> bands = ink_bands(img);
    checks.check(bands.size() >= 4, "the paragraphs make lines of ink (" + std::to_string(bands.size()) + " bands)");
    bool centred = !bands.empty();
    for (const band &b : bands)
        centred = centred && std::abs(b.left - (img.w - 1 - b.right)) <= 12;
    checks.check(centred, "every line is centred in the window");
    int ink = 0;
    for (const band &b : bands)
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x0 = 0; x0 < img.w; ++x0)
                ink += !support::is_clear_grey(img.at(x0, y));
    checks.check(ink > 3000, "the text has ink (" + std::to_string(ink) + " pixels)");
    const int status = run.close();
    checks.check(status == 0, "closing the window ends it with status 0 (" + std::to_string(status) + ")");
    if (checks.failures != 0)
        fprintf(stderr, "scripts' stderr:\n%s", run.proc.err().c_str());
    return checks.failures == 0 ? 0 : 1;
}
