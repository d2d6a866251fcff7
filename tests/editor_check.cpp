// editor_check: runs a build of examples/editor on a private X server, drives it
// with synthetic keys, clicks and a drag (XTest) and after each step checks its
// window against the line the editor prints for the frame: the caret is drawn where
// the editing calls put it (green, two columns, the line's height; the secondary
// magenta where the two part), and nowhere else; selection rectangles lie over the
// text chosen and are painted there alone; typing, clicking, dragging and moving
// with Shift held change the text and caret as an editor's would; closing the window
// ends it with status 0.
//   editor_check EDITOR_BINARY [PICTURE.png]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "support.h"

namespace {

struct rect {
    int x, y, w, h;
};

// One "frame" line of the editor's.
struct report {
    int frame = -1;
    int caret = 0, x = 0, y = 0, secondary_x = 0, height = 0;
    int anchor = 0, len = 0;
    std::vector<rect> rects;
};

report last_report(const support::child &proc)
{
    std::istringstream lines(proc.out());
    std::string line, last;
    while (std::getline(lines, line))
        if (line.rfind("frame ", 0) == 0)
            last = line;
    report r;
    if (last.empty())
        return r;
    std::istringstream in(last);
    std::string word;
    size_t count = 0;
    in >> word >> r.frame >> word >> r.caret >> r.x >> r.y >> r.secondary_x >> r.height >> word >> r.anchor >> word >>
        r.len >> word >> count;
    for (size_t i = 0; i < count; ++i) {
        rect k{};
        in >> k.x >> k.y >> k.w >> k.h;
        r.rects.push_back(k);
    }
    return r;
}

// The editor's report once it has drawn a frame after frame `after` and drawn no
// more for a while (one action may bring several events), with its picture.
report settled(support::example_run &run, int after, support::rgb_image *img)
{
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(20);
    report r = last_report(run.proc);
    auto seen = clock::now();
    while (clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const report now = last_report(run.proc);
        if (now.frame != r.frame) {
            r = now;
            seen = clock::now();
        }
        if (r.frame > after && clock::now() - seen > std::chrono::milliseconds(300))
            break;
    }
    *img = support::capture(run.x.dpy, run.win);
    return r;
}

enum class paint { grey, caret, secondary, selection, ink };

paint paint_at(const support::rgb_image &img, int x, int y)
{
    const unsigned char *p = img.at(x, y);
    if (support::is_clear_grey(p))
        return paint::grey;
    if (p[0] == 0 && p[1] == 255 && p[2] == 0)
        return paint::caret;
    if (p[0] == 255 && p[1] == 0 && p[2] == 255)
        return paint::secondary;
    if (std::abs(p[0] - 51) <= 1 && std::abs(p[1] - 102) <= 1 && std::abs(p[2] - 204) <= 1)
        return paint::selection;
    return paint::ink;
}

int count(const support::rgb_image &img, paint what)
{
    int n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            n += paint_at(img, x, y) == what;
    return n;
}

// The caret fills its two columns for the line's height and is nowhere else; the
// secondary one its column, where there is one.
bool caret_drawn(const support::rgb_image &img, const report &r)
{
    bool all = true;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + 2; ++x)
            all = all && x >= 0 && x < img.w && y >= 0 && y < img.h && paint_at(img, x, y) == paint::caret;
    const int secondary = r.secondary_x != r.x ? r.height : 0;
    return all && count(img, paint::caret) == 2 * r.height && count(img, paint::secondary) == secondary;
}

// The columns holding ink in rows [top, top + height), as runs split at gaps of at
// least gap columns: the words of a line.
std::vector<std::pair<int, int>> ink_runs(const support::rgb_image &img, int top, int height, int gap)
{
    std::vector<std::pair<int, int>> runs;
    int last = -1000;
    for (int x = 0; x < img.w; ++x) {
        bool any = false;
        for (int y = std::max(top, 0); y < std::min(top + height, img.h) && !any; ++y)
            any = paint_at(img, x, y) == paint::ink;
        if (!any)
            continue;
        if (x - last > gap)
            runs.push_back({x, x});
        runs.back().second = x;
        last = x;
    }
    return runs;
}

// The rectangles are painted in the selection colour and it shows nowhere else: at
// least a third of each is that colour (the rest text over it), none outside them.
bool selection_painted(const support::rgb_image &img, const report &r)
{
    int inside = 0, area = 0;
    for (const rect &k : r.rects) {
        area += k.w * k.h;
        for (int y = k.y; y < k.y + k.h; ++y)
            for (int x = k.x; x < k.x + k.w; ++x)
                inside += paint_at(img, x, y) == paint::selection;
    }
    return inside * 3 >= area && count(img, paint::selection) == inside;
}

std::string describe(const report &r)
{
    return "caret " + std::to_string(r.caret) + " at " + std::to_string(r.x) + "," + std::to_string(r.y) +
           ", anchor " + std::to_string(r.anchor) + ", " + std::to_string(r.rects.size()) + " rectangles";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: editor_check EDITOR_BINARY [PICTURE.png]\n");
        return 2;
    }
    support::checklist checks;
    support::example_run run(std::filesystem::absolute(argv[1]).string(), "ren editor", 639, 99, &checks);
    if (run.win == 0)
        return 1;
    Display *dpy = run.x.dpy;
    support::rgb_image img;

    // The first frame: the caret at the start, drawn where the calls put it.
    const report start = settled(run, -1, &img);
    checks.check(start.frame >= 0 && start.caret == 0 && start.rects.empty(), "it starts with the caret at 0 (" +
                                                                                  describe(start) + ")");
    checks.check(caret_drawn(img, start), "the caret is drawn where the calls put it, and only there");
    const int line_h = start.height;
    const std::vector<std::pair<int, int>> words = ink_runs(img, start.y, line_h, 4);
    checks.check(words.size() >= 8, "the first line shows words (" + std::to_string(words.size()) + ")");
    if (words.size() < 8)
        return 1;

    // Shift+Right four times: "Edit" chosen, one rectangle over its ink and up to
    // the space before the next word.
    for (int i = 0; i < 4; ++i)
        support::press_keysym(dpy, run.win, XK_Right, {XK_Shift_L});
    report r = settled(run, start.frame, &img);
    checks.check(r.caret == 4 && r.anchor == 0 && r.rects.size() == 1, "Shift+Right x 4 chooses \"Edit\" (" +
                                                                           describe(r) + ")");
    if (r.rects.size() == 1) {
        const rect k = r.rects[0];
        checks.check(k.y == start.y && k.h == line_h, "the rectangle is the line's height on its line");
        checks.check(k.x <= words[0].first + 1 && k.x >= words[0].first - 4 && k.x + k.w > words[0].second &&
                         k.x + k.w < words[1].first,
                     "the rectangle lies over the word's ink [" + std::to_string(words[0].first) + ", " +
                         std::to_string(words[0].second) + "] and no further: " + std::to_string(k.x) + " + " +
                         std::to_string(k.w));
    }
    checks.check(selection_painted(img, r), "the selection is painted over its rectangles alone");
    checks.check(caret_drawn(img, r), "the caret is drawn after the selection");

    // Shift+End: the whole first line, across Hebrew and Arabic: a rectangle for each
    // stretch of one direction, together over all of the line's ink.
    support::press_keysym(dpy, run.win, XK_End, {XK_Shift_L});
    r = settled(run, r.frame, &img);
    bool on_line = !r.rects.empty();
    for (const rect &k : r.rects)
        on_line = on_line && k.y == start.y;
    checks.check(r.anchor == 0 && r.rects.size() >= 5 && on_line,
                 "Shift+End chooses the first line in five stretches or more, all on it (" + describe(r) + ")");
    bool covered = true;
    for (const auto &w : words)
        for (int x = w.first; x <= w.second; ++x) {
            bool in = false;
            for (const rect &k : r.rects)
                in = in || (x >= k.x - 2 && x < k.x + k.w + 2);
            covered = covered && in;
        }
    checks.check(covered, "the rectangles cover every column of the line's ink");
    checks.check(selection_painted(img, r), "the selection is painted over its rectangles alone");
    checks.check(caret_drawn(img, r) && r.y == start.y, "the caret stands at the end of the first line");

    // A click just inside the first letter: the caret goes back to the start and the
    // selection goes.
    support::click(dpy, run.win, words[0].first + 1, start.y + line_h / 2);
    r = settled(run, r.frame, &img);
    checks.check(r.caret == 0 && r.anchor == 0 && r.rects.empty(), "a click on the first letter's left half puts the "
                                                                    "caret before it (" + describe(r) + ")");
    checks.check(caret_drawn(img, r) && count(img, paint::selection) == 0, "the caret is drawn, no selection");

    // Typing: SDL's text input puts an "a" at the caret (the Escape after it clears
    // nothing).
    const int before_typing = r.x;
    support::press_key(dpy, run.win);
    r = settled(run, r.frame, &img);
    checks.check(r.len == start.len + 1 && r.caret == 1, "typing \"a\" inserts it at the caret (" + describe(r) + ")");
    checks.check(r.x >= before_typing + 6 && r.x <= before_typing + 20,
                 "the caret moves right by an a's width (" + std::to_string(r.x - before_typing) + " px)");
    checks.check(caret_drawn(img, r), "the caret is drawn where the calls put it");

    // Home, then Right until the caret splits where English meets Hebrew; both carets
    // are drawn there.
    support::press_keysym(dpy, run.win, XK_Home);
    r = settled(run, r.frame, &img);
    checks.check(r.caret == 0, "Home goes to the line's start (" + describe(r) + ")");
    bool split = false;
    for (int i = 0; i < 40 && !split; ++i) {
        support::press_keysym(dpy, run.win, XK_Right);
        r = settled(run, r.frame, &img);
        split = r.secondary_x != r.x;
    }
    checks.check(split, "moving right meets a split caret where the text changes direction (" + describe(r) + ")");
    checks.check(caret_drawn(img, r), "both carets are drawn where the calls put them");
    // Entering the Hebrew word from the left, the caret is at the word's end: the
    // primary at its left edge, the secondary at its right.
    const report entered = r;

    // Three more with Shift: a selection going into the Hebrew word.
    for (int i = 0; i < 3; ++i)
        support::press_keysym(dpy, run.win, XK_Right, {XK_Shift_L});
    r = settled(run, r.frame, &img);
    checks.check(!r.rects.empty() && selection_painted(img, r) && caret_drawn(img, r),
                 "Shift+Right into the Hebrew word selects there, carets drawn (" + describe(r) + ")");

    // A drag from the middle of the Hebrew word to the end of "and": the end of the
    // Hebrew word in the text's order, which is its left half on screen, then " and"
    // right of the word's other half: two rectangles apart.
    support::press_keysym(dpy, run.win, XK_Escape);
    r = settled(run, r.frame, &img);
    const std::vector<std::pair<int, int>> now = ink_runs(img, start.y, line_h, 4);
    const std::pair<int, int> hebrew = {entered.x, entered.secondary_x};
    const auto after = std::find_if(now.begin(), now.end(), [&](const auto &w) { return w.first > hebrew.second; });
    checks.check(split && hebrew.first < hebrew.second && after != now.end(), "the Hebrew word has a word after it");
    if (split && hebrew.first < hebrew.second && after != now.end()) {
        const auto &word_and = *after;
        support::drag(dpy, run.win, (hebrew.first + hebrew.second) / 2, start.y + line_h / 2, word_and.second + 2,
                      start.y + line_h / 2);
        r = settled(run, r.frame, &img);
        const bool apart = r.rects.size() == 2 && r.rects[0].x + r.rects[0].w < r.rects[1].x;
        checks.check(apart && r.rects[0].x >= hebrew.first - 2 && r.rects[0].x + r.rects[0].w < hebrew.second &&
                         r.rects[1].x + r.rects[1].w >= word_and.second,
                     "a drag from inside the Hebrew word to the end of \"and\" selects two stretches apart: the "
                     "word's left half and \" and\" (" + describe(r) + ")");
        checks.check(selection_painted(img, r) && caret_drawn(img, r), "that selection and the caret are drawn");
    }
    if (argc > 2)
        support::write_png(img, argv[2]);

    // A drag along the second line chooses from where it starts to where it ends.
    const int second = start.y + line_h + line_h / 2;
    support::drag(dpy, run.win, start.x + 1, second, start.x + 150, second);
    r = settled(run, r.frame, &img);
    checks.check(r.rects.size() == 1 && r.rects[0].y == start.y + line_h && r.rects[0].x <= start.x + 2 &&
                     std::abs(r.rects[0].x + r.rects[0].w - r.x) <= 2 && std::abs(r.x - (start.x + 150)) <= 12,
                 "a drag along the second line selects it from its start to the pointer (" + describe(r) + ")");
    checks.check(selection_painted(img, r) && caret_drawn(img, r), "that selection and the caret are drawn");

    // A click below and right of everything: the end of the text; Backspace takes the
    // full stop before it.
    support::click(dpy, run.win, 630, 95);
    r = settled(run, r.frame, &img);
    checks.check(r.caret == r.len && r.rects.empty(), "a click past the paragraph puts the caret at its end (" +
                                                          describe(r) + ")");
    support::press_keysym(dpy, run.win, XK_BackSpace);
    const report erased = settled(run, r.frame, &img);
    checks.check(erased.len == r.len - 1 && erased.caret == r.caret - 1 && erased.x < r.x,
                 "Backspace removes the cluster before the caret (" + describe(erased) + ")");
    checks.check(caret_drawn(img, erased), "the caret is drawn where the calls put it");

    const int status = run.close();
    checks.check(status == 0, "closing the window ends it with status 0 (" + std::to_string(status) + ")");
    if (checks.failures != 0)
        fprintf(stderr, "editor's stderr:\n%s", run.proc.err().c_str());
    return checks.failures == 0 ? 0 : 1;
}
