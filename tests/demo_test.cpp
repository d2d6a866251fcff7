// The demo program run as a user runs it: from a directory holding its resources,
// on a private X server, watched from outside the process.
#include <csignal>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support.h"

namespace {

constexpr int timeout_ms = 30000;

struct demo_run {
    support::x_server x;
    support::run_dir dir;
    support::child proc;
    Window win = 0;

    // Starts the demo and waits until its one frame is on screen.
    bool start(const std::vector<std::string> &env = {})
    {
        std::vector<std::string> all = env;
        all.push_back("DISPLAY=" + x.display);
        proc = support::spawn(REN_DEMO, dir.path, all);
        win = support::find_window(x.dpy, "test render", proc.pid, timeout_ms);
        return win != 0 && support::wait_for_grey(x.dpy, win, 499, 499, timeout_ms);
    }
    int stop(int sig)
    {
        kill(proc.pid, sig);
        return support::wait_exit(proc, timeout_ms);
    }
    ~demo_run() { support::kill_child(proc); }
};

bool is_grey(const unsigned char *p)
{
    return support::is_clear_grey(p);
}

// Pixels that are not the background grey, and whether all of them lie inside the
// demo's clip box (the window's top-left 100 x 100).
struct ink {
    int count = 0;
    bool inside_clip = true;
};
ink find_ink(const support::rgb_image &img)
{
    ink k;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (!is_grey(img.at(x, y))) {
                ++k.count;
                k.inside_clip = k.inside_clip && x < 100 && y < 100;
            }
    return k;
}

} // namespace

TEST(demo, shows_its_text_in_the_clip_box_and_ends_on_sigterm)
{
    demo_run d;
    ASSERT_TRUE(d.start()) << d.proc.err();
    support::rgb_image img = support::capture(d.x.dpy, d.win);
    ASSERT_EQ(img.w, 500);
    ASSERT_EQ(img.h, 500);
    for (auto [x, y] : {std::pair{0, 499}, {499, 0}, {499, 499}, {250, 250}, {150, 50}})
        EXPECT_TRUE(is_grey(img.at(x, y))) << x << "," << y;
    ink k = find_ink(img);
    EXPECT_GT(k.count, 200); // ten glyphs of white text
    EXPECT_TRUE(k.inside_clip);
    EXPECT_EQ(d.stop(SIGTERM), 0) << d.proc.err();
    std::string out = d.proc.out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10) << out;
    EXPECT_EQ(out.rfind("g: u=", 0), 0u);
}

// The committed picture was made by the program itself. Text edges may differ by a
// few levels between rasteriser builds, so each channel may be off by 8 and at most
// 1% of the pixels may differ by more; the background must match exactly.
TEST(demo, matches_the_golden_picture)
{
    demo_run d;
    ASSERT_TRUE(d.start()) << d.proc.err();
    support::rgb_image img = support::capture(d.x.dpy, d.win);
    int gw, gh, n;
    unsigned char *gold = stbi_load(REN_GOLDEN "/demo.png", &gw, &gh, &n, 3);
    ASSERT_NE(gold, nullptr);
    ASSERT_EQ(gw, img.w);
    ASSERT_EQ(gh, img.h);
    int off = 0;
    int stray = 0;
    for (int i = 0; i < gw * gh; ++i) {
        const unsigned char *a = &img.px[static_cast<size_t>(i) * 3];
        const unsigned char *b = &gold[static_cast<size_t>(i) * 3];
        stray += is_grey(b) != is_grey(a);
        for (int c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > 8) {
                ++off;
                break;
            }
    }
    stbi_image_free(gold);
    EXPECT_EQ(stray, 0) << "pixels where only one picture has ink";
    EXPECT_LE(off, gw * gh / 100);
    if (HasFailure()) {
        std::string keep = "/tmp/demo-actual-" + std::to_string(getpid()) + ".png";
        support::write_png(img, keep);
        ADD_FAILURE() << "picture kept as " << keep;
    }
    EXPECT_EQ(d.stop(SIGTERM), 0);
}

// The demo's trace and atlas image are what they have always been, byte for byte:
// its font keeps the cell's lines and whole-pixel advances.
TEST(demo, writes_the_golden_trace_and_atlas_image)
{
    demo_run d;
    ASSERT_TRUE(d.start()) << d.proc.err();
    EXPECT_EQ(d.stop(SIGTERM), 0);
    EXPECT_EQ(d.proc.out(), support::read_file(REN_GOLDEN "/demo_trace.txt"));
    EXPECT_TRUE(support::read_file(d.dir.file("atlas.png")) == support::read_file(REN_GOLDEN "/atlas.png"))
        << "atlas.png differs from the golden one";
}

TEST(demo, ends_with_status_0_on_close_and_on_sigint)
{
    {
        demo_run d;
        ASSERT_TRUE(d.start());
        support::close_window(d.x.dpy, d.win);
        EXPECT_EQ(support::wait_exit(d.proc, timeout_ms), 0) << d.proc.err();
    }
    {
        demo_run d;
        ASSERT_TRUE(d.start());
        EXPECT_EQ(d.stop(SIGINT), 0) << d.proc.err();
    }
}

TEST(demo, ignores_resize_keys_and_clicks)
{
    demo_run d;
    ASSERT_TRUE(d.start());
    support::rgb_image before = support::capture(d.x.dpy, d.win);
    support::press_key(d.x.dpy, d.win);
    support::click(d.x.dpy, d.win, 50, 10);
    support::resize_window(d.x.dpy, d.win, 300, 200);
    support::resize_window(d.x.dpy, d.win, 500, 500);
    usleep(300 * 1000);
    // Still waiting: the window is there and the process has not ended.
    EXPECT_EQ(support::find_window(d.x.dpy, "test render", d.proc.pid, 1000), d.win);
    EXPECT_EQ(waitpid(d.proc.pid, nullptr, WNOHANG), 0);
    // Shrinking discards the window's pixels outside 300 x 200 and nothing redraws
    // them; inside, the text drawn once is still the same.
    support::rgb_image after = support::capture(d.x.dpy, d.win);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(0, memcmp(before.at(x, y), after.at(x, y), 3)) << x << "," << y;
    EXPECT_EQ(d.stop(SIGTERM), 0);
}

// Each failing start: the environment or resource that breaks it, and what the user
// is told. Standard output carries the init-error line, standard error the rest.
struct failure_case {
    const char *what;
    std::vector<std::string> env;
    void (*setup)(const support::run_dir &);
    const char *out; // whole standard output
    const char *err; // expected at the start of standard error ("" for no check)
};

void PrintTo(const failure_case &f, std::ostream *os)
{
    *os << f.what;
}

void no_setup(const support::run_dir &) {}

const failure_case failures[] = {
    {"no OpenGL window", {"SDL_VIDEODRIVER=dummy"}, no_setup,
     "renderer init error: Invalid or NULL arguments\n", ""},
    {"EGL context, GLEW built for GLX", {"SDL_VIDEO_X11_FORCE_EGL=1"}, no_setup,
     "renderer init error: GLEW Error\n", ""},
    // Without a display SDL falls back to an offscreen EGL driver: the same case.
    {"no DISPLAY at all", {"DISPLAY"}, no_setup, "renderer init error: GLEW Error\n", ""},
    {"OpenGL 2.1 context", {"MESA_GL_VERSION_OVERRIDE=2.1"}, no_setup,
     "renderer init error: Failed to create SDL OpenGL context\n", ""},
    {"missing font", {}, [](const support::run_dir &d) { remove(d.file("monospace.ttf").c_str()); },
     "", "ren-demo: Cannot open file ./monospace.ttf: No such file or directory\n"},
    {"font that is a directory", {},
     [](const support::run_dir &d) {
         remove(d.file("monospace.ttf").c_str());
         mkdir(d.file("monospace.ttf").c_str(), 0755);
     },
     "", "ren-demo: Cannot open file ./monospace.ttf: Is a directory\n"},
    // A FIFO nobody writes to would block a reader forever: it is refused at once.
    {"font that is a FIFO", {},
     [](const support::run_dir &d) {
         remove(d.file("monospace.ttf").c_str());
         mkfifo(d.file("monospace.ttf").c_str(), 0644);
     },
     "", "ren-demo: Cannot open file ./monospace.ttf: Invalid argument\n"},
    {"shader that is a FIFO", {},
     [](const support::run_dir &d) {
         remove(d.file("font_vertshader.glsl").c_str());
         mkfifo(d.file("font_vertshader.glsl").c_str(), 0644);
     },
     "", "ren-demo: Cannot open file ./font_vertshader.glsl: Invalid argument\n"},
    {"empty font", {}, [](const support::run_dir &d) { d.write("monospace.ttf", ""); },
     "renderer init error: Font Error\n", ""},
    {"not a font", {}, [](const support::run_dir &d) { d.write("monospace.ttf", std::string(4096, 'x')); },
     "renderer init error: Font Error\n", ""},
    {"truncated font", {},
     [](const support::run_dir &d) {
         std::string font = support::read_file(d.file("monospace.ttf"));
         d.write("monospace.ttf", font.substr(0, font.size() / 3));
     },
     "renderer init error: Font Error\n", ""},
    {"font box wider than the largest texture", {},
     [](const support::run_dir &d) {
         // An em of 10 units (ascent 8, descent -2) scales the box by 2 at 20 px:
         // one cell is some 40,000 px wide, which no grid of 512 cells fits.
         std::string font = support::read_file(d.file("monospace.ttf"));
         support::put_be16(font, support::font_table(font, "head") + 40, 20000); // xMax
         support::put_be16(font, support::font_table(font, "hhea") + 4, 8);
         support::put_be16(font, support::font_table(font, "hhea") + 6, -2);
         d.write("monospace.ttf", font);
     },
     "renderer init error: Failed to create texture\n", ""},
    {"NUL byte before main in the fragment shader", {},
     [](const support::run_dir &d) {
         d.write("font_fragshader.glsl", std::string("#version 130\nout vec4 c;\n\0\nvoid main() { c = vec4(1.0); }\n", 58));
     },
     "renderer init error: Failed to compile shaders\n", "Compile failure in fragment shader:\n"},
    {"vertex syntax error, fragment file missing", {},
     [](const support::run_dir &d) {
         d.write("font_vertshader.glsl", "#version 130\nvoid main() { oops }\n");
         remove(d.file("font_fragshader.glsl").c_str());
     },
     "renderer init error: Failed to compile shaders\n", "Compile failure in vertex shader:\n"},
    {"fragment syntax error", {},
     [](const support::run_dir &d) { d.write("font_fragshader.glsl", "#version 130\nvoid main() { oops }"); },
     "renderer init error: Failed to compile shaders\n", "Compile failure in fragment shader:\n"},
    {"empty vertex shader", {}, [](const support::run_dir &d) { d.write("font_vertshader.glsl", ""); },
     "renderer init error: Failed to compile shaders\n", "Compile failure in vertex shader:\n"},
    {"shader that is a directory", {},
     [](const support::run_dir &d) {
         remove(d.file("font_fragshader.glsl").c_str());
         mkdir(d.file("font_fragshader.glsl").c_str(), 0755);
     },
     "", "ren-demo: Cannot open file ./font_fragshader.glsl: Is a directory\n"},
    {"stages that do not link", {},
     [](const support::run_dir &d) {
         // Compiles, but a program needs a main in every stage.
         d.write("font_fragshader.glsl", "#version 130\nvoid helper() {}\n");
     },
     "renderer init error: Failed to link shaders\n", "Linker failure: "},
    {"no active viewsize", {},
     [](const support::run_dir &d) {
         d.write("font_vertshader.glsl",
                 "#version 130\n#extension GL_ARB_explicit_attrib_location : require\n"
                 "layout(location = 0) in vec2 position; layout(location = 1) in vec2 texel;\n"
                 "uniform ivec2 texturesize; out vec2 coord;\n"
                 "void main() { gl_Position = vec4(position, 0.0, 1.0); coord = texel / vec2(texturesize); }\n");
     },
     "renderer init error: Failed to get uniform location\n", ""},
};

class demo_failure : public testing::TestWithParam<failure_case> {};

TEST_P(demo_failure, reports_and_ends_with_status_1)
{
    const failure_case &f = GetParam();
    support::x_server x;
    support::run_dir dir;
    f.setup(dir);
    // The case's own entries come last: a bare name removes the variable.
    std::vector<std::string> env = {"DISPLAY=" + x.display};
    env.insert(env.end(), f.env.begin(), f.env.end());
    support::child c = support::spawn(REN_DEMO, dir.path, env);
    EXPECT_EQ(support::wait_exit(c, timeout_ms), 1) << f.what;
    EXPECT_EQ(c.out(), f.out) << f.what;
    EXPECT_EQ(c.err().rfind(f.err, 0), 0u) << f.what << "\n" << c.err();
    EXPECT_EQ(c.out().find("g: "), std::string::npos) << "nothing is drawn";
}

INSTANTIATE_TEST_SUITE_P(cases, demo_failure, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<failure_case> &i) {
                             return "case_" + std::to_string(i.index);
                         });

TEST(demo, still_shows_everything_when_atlas_png_cannot_be_written)
{
    demo_run d;
    ASSERT_EQ(mkdir(d.dir.file("atlas.png").c_str(), 0755), 0);
    ASSERT_TRUE(d.start());
    ink k = find_ink(support::capture(d.x.dpy, d.win));
    EXPECT_GT(k.count, 200);
    EXPECT_TRUE(k.inside_clip);
    EXPECT_EQ(d.stop(SIGTERM), 0);
}
