// The renderer as another program uses it: ren_init_with and its options, the
// built-in shaders, the life cycle (free before init, after a failed init, twice;
// init again), and kerning, in a real OpenGL context.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "font.h"
#include "ren_inspect.h"
#include "support.h"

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
    return {path.c_str(), px, nullptr, nullptr, nullptr};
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
    EXPECT_EQ(ren_font()->size, 32);
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(ren_free(), 0); // twice
    expect_not_ready();
    EXPECT_EQ(ren_font(), nullptr);

    // Again on the same window, another font at another size.
    ren_options other = font_at(liberation_sans, 40);
    ASSERT_EQ(ren_init_with(win, &other), 0) << ren_strerror();
    EXPECT_EQ(ren_font()->size, 40);
    EXPECT_EQ(ren_render_text("Hello", 10, 10, win_w, win_h, 0), 0);
    EXPECT_GT(ink_pixels(support::read_back(win_w, win_h)), 100);
    // Glyphs of the earlier font are not found in the new atlas.
    EXPECT_EQ(ren_layout_text("H", 0, 0, win_w, win_h), 0);
    ren_discard_batch();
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
    const char *font = dejavu_sans.c_str();
    const bad_options cases[] = {
        {"null font path", {nullptr, 20, nullptr, nullptr, nullptr}, REN_INVAL, 0},
        {"pixel height 0", {font, 0, nullptr, nullptr, nullptr}, REN_INVAL, 0},
        {"negative pixel height", {font, -20, nullptr, nullptr, nullptr}, REN_INVAL, 0},
        {"font is a directory", {folder.c_str(), 20, nullptr, nullptr, nullptr}, REN_ERRNO, EISDIR},
        {"damaged font", {damaged.c_str(), 20, nullptr, nullptr, nullptr}, REN_FONT, 0},
        {"missing vertex shader", {font, 20, missing.c_str(), nullptr, nullptr}, REN_ERRNO, ENOENT},
        {"missing fragment shader", {font, 20, nullptr, missing.c_str(), nullptr}, REN_ERRNO, ENOENT},
        {"fragment shader does not compile", {font, 20, nullptr, broken.c_str(), nullptr}, REN_COMPILE, 0},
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
    ren_options from_files = {dejavu_sans.c_str(), 32, vs.c_str(), fs.c_str(), png.c_str()};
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

TEST_F(program, a_kerned_pair_moves_the_second_glyph_by_the_rounded_kerning)
{
    const kerned_pair cases[] = {
        {&dejavu_sans, 32, "To", -5}, // -4.67 px
        {&dejavu_sans, 32, "AV", -2}, // -1.76 px
        {&liberation_sans, 32, "To", -3},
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
    EXPECT_TRUE(font_kerns(ren_font()));
    ren_free();

    const std::string mono_font = REN_FONT_FILE;
    ren_options mono = font_at(mono_font, 20);
    ASSERT_EQ(ren_init_with(win, &mono), 0) << ren_strerror();
    EXPECT_FALSE(font_kerns(ren_font()));
}

} // namespace
