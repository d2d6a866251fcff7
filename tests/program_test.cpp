// The renderer as another program uses it: ren_init_with and its options, the
// built-in shaders, the life cycle (free before init, after a failed init, twice;
// init again), and kerning, in a real OpenGL context.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cache.h"
#include "font.h"
#include "ren_inspect.h"
#include "support.h"
#include "util.h"

namespace {

constexpr int win_w = 320;
constexpr int win_h = 120;
const std::string dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string liberation_sans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// A hidden window in a fresh, otherwise empty working directory; the renderer is
// started by each test as it needs.
struct program : testing::Test {
    support::run_dir dir;
    std::string cwd_before;
    SDL_Window *win = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        // run_dir stages the demo's resources; a program starts with none of them.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            std::filesystem::remove(e.path());
        win = SDL_CreateWindow("ren program", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        ren_free();
        SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            names.push_back(e.path().filename().string());
        return names;
    }
};

ren_options font_at(const std::string &path, int px)
{
    return {path.c_str(), px, nullptr, nullptr, nullptr, stdout, 0, 0};
}

int ink_pixels(const support::rgb_image &img)
{
    int n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            n += !support::is_clear_grey(img.at(x, y));
    return n;
}

// The left edge of each laid-out quad in the batch (its top-left vertex).
std::vector<int> quad_lefts()
{
    std::vector<int> lefts;
    const vtstack *b = ren_batch();
    for (int q = 0; q + 6 <= b->idx; q += 6)
        lefts.push_back(b->items[q + 4].pos.x);
    return lefts;
}

void expect_not_ready()
{
    EXPECT_EQ(ren_render_text("x", 0, 0, win_w, win_h, 0), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
    EXPECT_EQ(ren_update_viewport(win_w, win_h), -1);
    EXPECT_EQ(ren_set_scissor(0, 0, win_w, win_h), -1);
    EXPECT_EQ(ren_layout_text("x", 0, 0, win_w, win_h), -1);
    EXPECT_EQ(ren_batch()->idx, 0);
    int a = 7, b = 7;
    EXPECT_EQ(ren_measure_text("x", &a, &b), -1);
    EXPECT_EQ(ren_fit_text("x", 100, &a, &b), -1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(ren_set_text_color(255, 0, 0, 255), -1);
    EXPECT_EQ(ren_line_height(), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
}

TEST_F(program, the_life_cycle_is_safe_in_any_order)
{
    EXPECT_EQ(ren_free(), 0); // before any init
    EXPECT_EQ(ren_free(), 0);
    expect_not_ready();

    const std::string no_font = dir.file("no-such-font.ttf");
    ren_options missing = font_at(no_font, 20);
    errno = 0;
    EXPECT_EQ(ren_init_with(win, &missing), -1);
    EXPECT_EQ(ren_error(), REN_ERRNO);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(ren_strerror(), "Look at errno");
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr); // released with the rest
    EXPECT_EQ(ren_free(), 0);                       // after a failed init
    expect_not_ready();

    ren_options sans = font_at(dejavu_sans, 32);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    EXPECT_EQ(ren_init_with(win, &sans), -1); // once is enough
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_EQ(ren_render_text("Hello", 10, 10, win_w, win_h, 0), 0);
    EXPECT_GT(ink_pixels(support::read_back(win_w, win_h)), 100);
    EXPECT_EQ(ren_atlas()->size, 32);
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(ren_free(), 0); // twice
    expect_not_ready();
    EXPECT_EQ(ren_atlas(), nullptr);

    // Again on the same window, another font at another size.
    ren_options other = font_at(liberation_sans, 40);
    ASSERT_EQ(ren_init_with(win, &other), 0) << ren_strerror();
    EXPECT_EQ(ren_atlas()->size, 40);
    EXPECT_EQ(ren_render_text("Hello", 10, 10, win_w, win_h, 0), 0);
    EXPECT_GT(ink_pixels(support::read_back(win_w, win_h)), 100);
    // Glyphs of the earlier font are not found in the new atlas.
    EXPECT_EQ(ren_layout_text("H", 0, 0, win_w, win_h), 0);
    ren_discard_batch();
}

// A program with a GL context of its own current when it frees the renderer: the
// renderer's objects go, the program's objects of the same names stay, and the
// program's context is current again.
TEST_F(program, ren_free_leaves_the_objects_of_another_current_context_alone)
{
    ren_options sans = font_at(dejavu_sans, 20);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    SDL_GLContext own = SDL_GL_CreateContext(win); // now current
    ASSERT_NE(own, nullptr) << SDL_GetError();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    ASSERT_EQ(ren_free(), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own); // current again
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsBuffer(buffer));
    SDL_GL_DeleteContext(own);
}

struct bad_options {
    const char *what;
    ren_options options;
    int error;
    int err_no; // errno for REN_ERRNO, else not looked at
};

TEST_F(program, a_failed_init_reports_its_cause_and_a_later_init_succeeds)
{
    dir.write("broken.glsl", "#version 130\nvoid main() { nonsense }\n");
    dir.write("damaged.ttf", "not a font at all, though long enough to have a directory");
    std::filesystem::create_directory(dir.file("a-directory"));
    const std::string broken = dir.file("broken.glsl");
    const std::string damaged = dir.file("damaged.ttf");
    const std::string folder = dir.file("a-directory");
    const std::string missing = dir.file("missing.glsl");
    const std::string fifo = dir.file("a-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const char *font = dejavu_sans.c_str();
    const bad_options cases[] = {
        {"null font path", {nullptr, 20, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_INVAL, 0},
        {"pixel height 0", {font, 0, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_INVAL, 0},
        {"negative pixel height", {font, -20, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_INVAL, 0},
        {"font is a directory", {folder.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_ERRNO, EISDIR},
        {"damaged font", {damaged.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_FONT, 0},
        // A FIFO nobody writes to would block its reader forever: refused at once.
        {"font is a FIFO", {fifo.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_ERRNO, EINVAL},
        {"vertex shader is a FIFO", {font, 20, fifo.c_str(), nullptr, nullptr, nullptr, 0, 0}, REN_ERRNO, EINVAL},
        {"fragment shader is a FIFO", {font, 20, nullptr, fifo.c_str(), nullptr, nullptr, 0, 0}, REN_ERRNO, EINVAL},
        // No grid of 512 cells fits the driver's largest texture: refused from the
        // font's box, before a 1.5 GB image or a glyph is made.
        {"pixel height 1500", {font, 1500, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_TEXTURE, 0},
        {"pixel height INT_MAX", {font, INT_MAX, nullptr, nullptr, nullptr, nullptr, 0, 0}, REN_TEXTURE, 0},
        {"missing vertex shader", {font, 20, missing.c_str(), nullptr, nullptr, nullptr, 0, 0}, REN_ERRNO, ENOENT},
        {"missing fragment shader", {font, 20, nullptr, missing.c_str(), nullptr, nullptr, 0, 0}, REN_ERRNO, ENOENT},
        {"fragment shader does not compile", {font, 20, nullptr, broken.c_str(), nullptr, nullptr, 0, 0}, REN_COMPILE, 0},
    };
    EXPECT_EQ(ren_init_with(win, nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
    for (const bad_options &c : cases) {
        errno = 0;
        EXPECT_EQ(ren_init_with(win, &c.options), -1) << c.what;
        EXPECT_EQ(ren_error(), c.error) << c.what;
        if (c.error == REN_ERRNO) {
            EXPECT_EQ(errno, c.err_no) << c.what;
        }
        EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << c.what;
        expect_not_ready();
    }
    ren_options good = font_at(dejavu_sans, 20);
    ASSERT_EQ(ren_init_with(win, &good), 0) << ren_strerror();
    EXPECT_EQ(ren_render_text("fine", 0, 0, win_w, win_h, 0), 0);
}

// Opening a FIFO to write waits for a reader: the atlas image is not written into
// one, and drawing a glyph new to the atlas (which rewrites the image) goes on.
TEST_F(program, an_atlas_path_that_is_a_fifo_is_not_written_and_init_does_not_wait)
{
    const std::string fifo = dir.file("atlas.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const ren_options o = {dejavu_sans.c_str(), 20, nullptr, nullptr, fifo.c_str(), nullptr, 0, 0};
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    EXPECT_EQ(ren_render_text("\u00e9\u00e8", 0, 0, win_w, win_h, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(program, built_in_shaders_draw_as_the_shader_files_do_and_no_file_is_written)
{
    ren_options builtin = font_at(dejavu_sans, 32);
    ASSERT_EQ(ren_init_with(win, &builtin), 0) << ren_strerror();
    // "é" is not among the glyphs made at load: the atlas changes and is uploaded.
    const unsigned long uploads = ren_get_stats().atlas_uploads;
    ASSERT_EQ(ren_render_text("Héllo", 10, 10, win_w, win_h, 0), 0);
    EXPECT_GT(ren_get_stats().atlas_uploads, uploads);
    const support::rgb_image with_builtin = support::read_back(win_w, win_h);
    EXPECT_GT(ink_pixels(with_builtin), 100);
    EXPECT_TRUE(files().empty());
    ren_free();

    const std::string vs = std::string(REN_RUN_DIR) + "/font_vertshader.glsl";
    const std::string fs = std::string(REN_RUN_DIR) + "/font_fragshader.glsl";
    const std::string png = dir.file("atlas-copy.png");
    ren_options from_files = {dejavu_sans.c_str(), 32, vs.c_str(), fs.c_str(), png.c_str(), stdout, 0, 0};
    ASSERT_EQ(ren_init_with(win, &from_files), 0) << ren_strerror();
    ASSERT_EQ(ren_render_text("Héllo", 10, 10, win_w, win_h, 0), 0);
    EXPECT_EQ(support::read_back(win_w, win_h).px, with_builtin.px);
    EXPECT_EQ(files(), std::vector<std::string>{"atlas-copy.png"});
}

struct kerned_pair {
    const std::string *font;
    int px;
    const char *text;
    int kerning; // pixels between the two glyphs' pens
};

// The second glyph's pen moves by the kerning unrounded: it lands where the first's
// advance plus the kerning, summed in 1/64 px, rounds to.
TEST_F(program, a_kerned_pair_moves_the_second_glyph_by_its_kerning_summed_unrounded)
{
    const kerned_pair cases[] = {
        {&dejavu_sans, 32, "To", -5}, // T 19.55 px, kerning -4.67 px: 14.88 against 19.55
        {&dejavu_sans, 32, "AV", -2}, // -1.76 px
        {&liberation_sans, 32, "To", -4},
        {&dejavu_sans, 32, "oo", 0},
    };
    for (const kerned_pair &c : cases) {
        ren_options o = font_at(*c.font, c.px);
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
        ASSERT_EQ(ren_layout_text(c.text, 10, 10, win_w, win_h), 0);
        const std::vector<int> kerned = quad_lefts();
        ren_discard_batch();
        ren_set_kerning(false);
        ASSERT_EQ(ren_layout_text(c.text, 10, 10, win_w, win_h), 0);
        const std::vector<int> plain = quad_lefts();
        ren_discard_batch();
        ASSERT_EQ(kerned.size(), 2u);
        ASSERT_EQ(plain.size(), 2u);
        EXPECT_EQ(kerned[0], plain[0]) << c.text;
        EXPECT_EQ(kerned[1] - plain[1], c.kerning) << c.text;
        ren_free();
    }
}

TEST_F(program, a_line_feed_ends_the_pair_and_a_monospace_font_kerns_nothing)
{
    ren_options sans = font_at(dejavu_sans, 32);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    ASSERT_EQ(ren_layout_text("o\no", 10, 10, win_w, win_h), 0);
    const std::vector<int> alone = quad_lefts();
    ren_discard_batch();
    ASSERT_EQ(ren_layout_text("T\no", 10, 10, win_w, win_h), 0);
    const std::vector<int> after_t = quad_lefts();
    ren_discard_batch();
    ASSERT_EQ(alone.size(), 2u);
    ASSERT_EQ(after_t.size(), 2u);
    EXPECT_EQ(after_t[1], alone[1]);
    EXPECT_TRUE(font_kerns(ren_atlas()));
    ren_free();

    const std::string mono_font = REN_FONT_FILE;
    ren_options mono = font_at(mono_font, 20);
    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    EXPECT_FALSE(font_kerns(ren_atlas()));
}

// The text loop finds recently used ASCII glyphs without the cache's map; the
// cache must age exactly as if each glyph had been looked up. A string that makes
// ASCII glyphs lose their slots and come back, and runs of ASCII hits that span
// wipes of the use bitmap, leaves the same counter and bitmap either way.
TEST_F(program, the_text_loop_ages_the_cache_as_looking_up_each_glyph_does)
{
    const std::string mono_font = REN_FONT_FILE;
    ren_options mono = font_at(mono_font, 20);
    std::string text;
    std::vector<unsigned> cps;
    for (unsigned i = 0; i < 900; ++i) {
        const unsigned ascii = 'a' + i % 26, other = 0x4e00 + i;
        text += static_cast<char>(ascii);
        text += {static_cast<char>(0xe0 | other >> 12), static_cast<char>(0x80 | (other >> 6 & 0x3f)),
                 static_cast<char>(0x80 | (other & 0x3f))};
        cps.push_back(ascii);
        cps.push_back(other);
        // Now and then a run of ASCII longer than the touches between two wipes.
        for (unsigned j = 0; i % 150 == 149 && j < 300 + i; ++j) {
            text += static_cast<char>('!' + j % 90);
            cps.push_back('!' + j % 90);
        }
    }
    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_render_text(text.c_str(), 0, 0, win_w, win_h, 0), 0);
    EXPECT_EQ(ren_render_text(text.c_str(), 0, 0, win_w, win_h, 0), 0);
    testing::internal::GetCapturedStdout();
    const int cycles = cache_cycles(font_cache(ren_atlas()));
    std::vector<bool> touched;
    for (unsigned x = 0; x < 512; ++x)
        touched.push_back(cache_slot_touched(font_cache(ren_atlas()), x));
    ren_free();

    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    for (int pass = 0; pass < 2; ++pass)
        for (unsigned cp : cps)
            ASSERT_NE(font_get_glyph_texture(ren_atlas(), cp, nullptr), nullptr);
    EXPECT_EQ(cache_cycles(font_cache(ren_atlas())), cycles);
    for (unsigned x = 0; x < 512; ++x)
        EXPECT_EQ(cache_slot_touched(font_cache(ren_atlas()), x), touched[x]) << "slot " << x;
}

struct size {
    int w, h;
    bool operator==(const size &) const = default;
};
std::ostream &operator<<(std::ostream &os, const size &s)
{
    return os << s.w << " x " << s.h;
}

size measure(const char *text)
{
    size s{-1, -1};
    EXPECT_EQ(ren_measure_text(text, &s.w, &s.h), 0);
    return s;
}

// The width of n glyphs of DejaVu Sans Mono at 20 px, each 10.34 px across: the
// sum of their advances, rounded once.
int mono_width(int n)
{
    const double advance = font_code_metrics(ren_atlas(), 'a').advance_units * double{font_scale(ren_atlas())};
    return static_cast<int>(std::lround(n * advance));
}

TEST_F(program, text_measures_as_many_advances_as_its_widest_line_and_a_line_height_per_line)
{
    const std::string mono_font = REN_FONT_FILE;
    ren_options mono = font_at(mono_font, 20);
    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    const int lh = ren_line_height();
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(ren_default_font(), &m), 0);
    EXPECT_EQ(lh, m.line_height);
    EXPECT_EQ(font_code_metrics(ren_atlas(), 'a').advance_units, 1233); // of 2384 at 20 px: 10.34
    const struct {
        const char *text;
        size want;
    } cases[] = {
        {"ciao mamma", {mono_width(10), lh}},
        {"ab\ncde\n", {mono_width(3), 3 * lh}},
        {"\n", {0, 2 * lh}},
        {"h\xc3\xa9llo", {mono_width(5), lh}},
        {"\xff\xfe", {mono_width(2), lh}}, // each malformed byte as U+FFFD
        {"", {0, 0}},
        {nullptr, {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(measure(c.text), c.want) << (c.text ? c.text : "(null)");
    int w = 0;
    EXPECT_EQ(ren_measure_text("x", &w, nullptr), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_EQ(ren_measure_text("x", nullptr, &w), -1);
}

TEST_F(program, a_kerned_pair_measures_with_its_kerning_and_is_drawn_that_wide)
{
    ren_options sans = font_at(dejavu_sans, 32);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    const font_metrics t = font_code_metrics(ren_atlas(), 'T'), o = font_code_metrics(ren_atlas(), 'o');
    const int kern = font_kerning_units(ren_atlas(), t.glyph, o.glyph);
    const double scale = font_scale(ren_atlas());
    EXPECT_LT(kern * scale, -4);
    const size to = measure("To");
    EXPECT_EQ(to, (size{static_cast<int>(std::lround((t.advance_units + kern + o.advance_units) * scale)),
                        ren_line_height()}));

    // The o's ink ends where the measure ends, less the o's own right side bearing.
    ASSERT_EQ(ren_render_text("To", 10, 10, win_w, win_h, 0), 0);
    const support::rgb_image img = support::read_back(win_w, win_h);
    int right = -1;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (!support::is_clear_grey(img.at(x, y)))
                right = std::max(right, x);
    EXPECT_LE(right, 10 + to.w);
    EXPECT_GE(right, 10 + to.w - 4);
}

TEST_F(program, the_longest_start_that_fits_is_whole_code_points_of_the_first_line)
{
    const std::string mono_font = REN_FONT_FILE;
    ren_options mono = font_at(mono_font, 20);
    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    // Four glyphs are 41.38 px, rounded 41; three 31.03, rounded 31.
    const struct {
        const char *text;
        int max_width;
        int bytes, width;
    } cases[] = {
        {"ciao mamma", 43, 4, 41},
        {"ciao mamma", 41, 4, 41},
        {"ciao mamma", 40, 3, 31},
        {"ciao mamma", 1000, 10, 103},
        {"h\xc3\xa9llo", 21, 3, 21},      // é is two bytes, never split
        {"h\xc3\xa9llo", 20, 1, 10},
        {"ab\ncd", 1000, 2, 21},           // stops before the line feed
        {"ab\ncd", 0, 0, 0},
        {"\xff\xffz", 25, 2, 21},          // a malformed byte is one code point
        {"ciao", 9, 0, 0},                  // below the first advance
        {"ciao", -1, 0, 0},
        {"", 100, 0, 0},
        {nullptr, 100, 0, 0},
    };
    for (const auto &c : cases) {
        int bytes = -1, width = -1;
        EXPECT_EQ(ren_fit_text(c.text, c.max_width, &bytes, &width), 0);
        EXPECT_EQ(bytes, c.bytes) << (c.text ? c.text : "(null)") << " in " << c.max_width;
        EXPECT_EQ(width, c.width) << (c.text ? c.text : "(null)") << " in " << c.max_width;
    }
    int n = 0;
    EXPECT_EQ(ren_fit_text("x", 10, nullptr, &n), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
}

TEST_F(program, measuring_text_not_in_the_atlas_leaves_atlas_cache_and_trace_alone)
{
    const std::string cjk_font = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    const std::string png = dir.file("atlas.png");
    ren_options cjk = {cjk_font.c_str(), 20, nullptr, nullptr, png.c_str(), stdout, 0, 0};
    ASSERT_EQ(ren_init_with(win, &cjk), 0) << ren_strerror();
    std::string text;
    for (unsigned cp = 0x4e00; cp < 0x4e00 + 3000; ++cp) // three bytes each
        text += {static_cast<char>(0xe0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
                 static_cast<char>(0x80 | (cp & 0x3f))};
    const std::string atlas_file = support::read_file(png);
    const std::vector<uint8_t> atlas(ren_atlas()->atlas,
                                     ren_atlas()->atlas + size_t{ren_atlas()->width} * ren_atlas()->height);
    const unsigned long uploads = ren_get_stats().atlas_uploads;
    const int cycles = cache_cycles(font_cache(ren_atlas()));

    testing::internal::CaptureStdout();
    const size s = measure(text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(s.w, 3000 * 10);
    EXPECT_EQ(ren_get_stats().atlas_uploads, uploads);
    EXPECT_EQ(cache_cycles(font_cache(ren_atlas())), cycles);
    EXPECT_TRUE(std::equal(atlas.begin(), atlas.end(), ren_atlas()->atlas));
    EXPECT_EQ(support::read_file(png), atlas_file);

    // Laid out for real (200 of them: each new glyph rewrites the atlas image), the
    // line ends where it was measured to end.
    const std::string start = text.substr(0, 3 * 200);
    const size s200 = measure(start.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_layout_text(start.c_str(), 0, 0, win_w, win_h), 0);
    testing::internal::GetCapturedStdout();
    const vtstack *b = ren_batch();
    ASSERT_EQ(b->idx, 6 * 200);
    const font_glyph *last = font_get_glyph_texture(ren_atlas(), 0x4e00 + 199, nullptr);
    ASSERT_NE(last, nullptr);
    const int last_left = b->items[b->idx - 2].pos.x; // the last quad's top-left vertex
    // The glyph's pen is its position rounded, the measure the whole sum rounded.
    const double advance = font_code_metrics(ren_atlas(), 0x4e00 + 199).advance_units * double{font_scale(ren_atlas())};
    EXPECT_NEAR(last_left - static_cast<int32_t>(last->x) + advance, s200.w, 1.0);
    EXPECT_GT(ren_get_stats().atlas_uploads, uploads);
    ren_discard_batch();
}

// At 100 px, 128 of DejaVu Sans's cells would pass llvmpipe's 16384 texels: the
// atlas has 64 columns and 8 rows, and a glyph of the second row is drawn from its
// own cell. White on black, each pixel is the glyph's coverage in the atlas.
TEST_F(program, a_font_too_wide_for_128_cells_a_row_opens_in_fewer_columns_and_draws)
{
    ren_options big = font_at(dejavu_sans, 100);
    ASSERT_EQ(ren_init_with(win, &big), 0) << ren_strerror();
    const font_atlas *a = ren_atlas();
    ASSERT_EQ(a->columns, 64u);
    const font_glyph *g = font_get_glyph_texture(ren_atlas(), 'g', nullptr); // slot 71
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->u, 7 * a->glyph_max_w);
    ASSERT_EQ(g->v, a->glyph_max_h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    testing::internal::CaptureStdout();
    // The line starts above the window, so the glyph's top rows fall in it; the
    // clip box, which starts at the pen, reaches the window's bottom.
    const int pen_x = 10, pen_y = -40;
    // A record places its glyph from its cell's bottom, which drawing puts on the
    // baseline.
    ren_metrics m{};
    ASSERT_EQ(ren_font_metrics(ren_default_font(), &m), 0);
    const int baseline_shift = m.baseline - static_cast<int>(a->glyph_max_h);
    ASSERT_EQ(ren_render_text("g", pen_x, pen_y, win_w, win_h - pen_y, 0), 0);
    testing::internal::GetCapturedStdout();
    const support::rgb_image img = support::read_back(win_w, win_h);
    int inked = 0, compared = 0;
    for (uint32_t y = 0; y < g->h; ++y)
        for (uint32_t x = 0; x < g->w; ++x) {
            const int wx = pen_x + static_cast<int>(g->x + x);
            const int wy = pen_y + baseline_shift + static_cast<int>(g->y + y);
            if (wx < 0 || wx >= win_w || wy < 0 || wy >= win_h)
                continue;
            const int want = a->atlas[(g->v + y) * a->width + g->u + x];
            ASSERT_NEAR(img.at(wx, wy)[1], want, 2) << x << "," << y;
            inked += want > 128;
            ++compared;
        }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(inked, 200);
}

TEST_F(program, a_width_or_height_past_int_max_saturates)
{
    ren_options big = font_at(dejavu_sans, 48); // wide glyphs: fewer of them reach INT_MAX
    ASSERT_EQ(ren_init_with(win, &big), 0) << ren_strerror();
    const int m = static_cast<int>(font_code_metrics(ren_atlas(), 'M').advance);
    const std::string wide(INT_MAX / m + 1000, 'M');
    EXPECT_EQ(measure(wide.c_str()).w, INT_MAX);
    const std::string tall(INT_MAX / ren_line_height() + 1000, '\n');
    EXPECT_EQ(measure(tall.c_str()), (size{0, INT_MAX}));
}

// Red, half-transparent red and white text over black, read back.
TEST_F(program, text_is_drawn_in_the_colour_set_and_white_after_init)
{
    ren_options sans = font_at(dejavu_sans, 32);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    auto draw_on_black = [&](const char *text) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        EXPECT_EQ(ren_render_text(text, 10, 10, win_w, win_h, 0), 0);
        return support::read_back(win_w, win_h);
    };
    struct peak {
        int r = 0, g = 0, b = 0;
    };
    auto peak_of = [](const support::rgb_image &img) {
        peak p;
        for (size_t i = 0; i < img.px.size(); i += 3) {
            p.r = std::max<int>(p.r, img.px[i]);
            p.g = std::max<int>(p.g, img.px[i + 1]);
            p.b = std::max<int>(p.b, img.px[i + 2]);
        }
        return p;
    };
    EXPECT_EQ(ren_set_text_color(255, 0, 0, 255), 0);
    peak red = peak_of(draw_on_black("Hello"));
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    EXPECT_EQ(ren_set_text_color(255, 0, 0, 128), 0);
    peak half = peak_of(draw_on_black("Hello"));
    EXPECT_NEAR(half.r, 128, 1);
    EXPECT_EQ(half.g + half.b, 0);

    ren_free();
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    peak white = peak_of(draw_on_black("Hello"));
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
}

TEST_F(program, a_fragment_shader_without_textcolor_accepts_the_colour_and_draws_as_before)
{
    dir.write("white.glsl", "#version 130\nuniform sampler2D atlas;\nin vec2 coord;\nout vec4 colour;\n"
                            "void main() { colour = vec4(1.0, 1.0, 1.0, texture(atlas, coord).r); }\n");
    const std::string white = dir.file("white.glsl");
    ren_options own = {dejavu_sans.c_str(), 32, nullptr, white.c_str(), nullptr, stdout, 0, 0};
    ASSERT_EQ(ren_init_with(win, &own), 0) << ren_strerror();
    EXPECT_EQ(ren_set_text_color(255, 0, 0, 255), 0);
    ASSERT_EQ(ren_render_text("Hello", 10, 10, win_w, win_h, 0), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const support::rgb_image img = support::read_back(win_w, win_h);
    bool white_pixel = false;
    for (size_t i = 0; i < img.px.size(); i += 3)
        white_pixel = white_pixel || (img.px[i] == 255 && img.px[i + 1] == 255 && img.px[i + 2] == 255);
    EXPECT_TRUE(white_pixel);
}

} // namespace

// Memory running out inside a call is that call's REN_ERRNO with ENOMEM, nothing
// left half made, and the renderer goes on: the next open and draw work.
TEST_F(program, a_failed_allocation_is_enomem_and_the_next_call_works)
{
    ren_options sans = font_at(dejavu_sans, 16);
    ASSERT_EQ(ren_init_with(win, &sans), 0) << ren_strerror();
    int failures = 0;
    for (long n = 1; n < 100; ++n) {
        util_fail_allocation(n);
        errno = 0;
        ren_font *f = ren_font_open(liberation_sans.c_str(), 20);
        const bool failed = f == nullptr;
        util_fail_allocation(0);
        if (!failed) {
            ren_font_close(f);
            break;
        }
        ++failures;
        EXPECT_EQ(ren_error(), REN_ERRNO) << n;
        EXPECT_EQ(errno, ENOMEM) << n;
    }
    EXPECT_GT(failures, 3);
    ren_font *f = ren_font_open(liberation_sans.c_str(), 20);
    ASSERT_NE(f, nullptr);
    util_fail_allocation(1);
    EXPECT_EQ(ren_font_add_fallback(ren_default_font(), f), -1);
    util_fail_allocation(0);
    EXPECT_EQ(ren_error(), REN_ERRNO);
    EXPECT_EQ(ren_font_add_fallback(ren_default_font(), f), 0);
    EXPECT_EQ(ren_font_draw(ren_default_font(), "still drawing", 0, 0, nullptr), 0);
}
