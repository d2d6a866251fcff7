// Fonts by name and fallbacks found on the system, in a real OpenGL context: names
// resolve to the files fc-match names, text in four scripts draws with no missing
// glyph once the system's fonts are asked, each code point is asked about once, and
// the fonts found go with their owner.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 400;
constexpr int win_h = 200;
const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const four_scripts = "Hello 世界 مرحبا नमस्ते";

// A hidden window and a renderer started on it with DejaVu Sans at 20 px, torn
// down with the case.
struct by_name : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren by name", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        const ren_options o = {sans.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, 0};
        ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    }
    void TearDown() override
    {
        ren_free();
        if (win != nullptr)
            SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

// The lines a shell command prints.
std::vector<std::string> lines_of(const std::string &command)
{
    std::vector<std::string> lines;
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return lines;
    std::string line;
    for (int c = fgetc(out); c != EOF; c = fgetc(out)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    pclose(out);
    return lines;
}

std::string fc_match(const std::string &pattern)
{
    const std::vector<std::string> out = lines_of("fc-match -f '%{file}\\n' '" + pattern + "'");
    return out.empty() ? "" : out[0];
}

// The file fontconfig sorts first for pattern among those covering every code point
// of charset (fontconfig's hexadecimal list).
std::string first_sorted_covering(const std::string &pattern, const std::string &charset)
{
    const std::vector<std::string> covering = lines_of("fc-list -f '%{file}\\n' ':charset=" + charset + "'");
    const std::set<std::string> covers(covering.begin(), covering.end());
    for (const std::string &file : lines_of("fc-match -s -f '%{file}\\n' '" + pattern + "'"))
        if (covers.count(file) != 0)
            return file;
    return "";
}

// The window's picture after clearing it and drawing str in font at (x, y).
std::vector<unsigned char> drawn(ren_font *font, const char *str, int x, int y)
{
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_font_draw(font, str, x, y, nullptr), 0) << ren_strerror();
    return support::read_back(win_w, win_h).px;
}

} // namespace

TEST_F(by_name, patterns_open_the_file_fc_match_names)
{
    // Each row: a pattern, and why it is here.
    const char *const patterns[] = {
        "DejaVu Sans",            // a family by its name
        "monospace",              // a generic family, through the configuration's aliases
        "serif:bold",             // a style as well
        "No Such Family 8d1c0f",  // an unknown family: the system's default match
    };
    for (const char *pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::string want = fc_match(pattern);
        ASSERT_FALSE(want.empty()) << "fc-match printed nothing";
        ren_font *f = ren_font_open_name(pattern, 18);
        ASSERT_NE(f, nullptr) << ren_strerror();
        EXPECT_EQ(ren_font_path(f), want);
        ren_metrics m{};
        ASSERT_EQ(ren_font_metrics(f, &m), 0);
        EXPECT_EQ(m.pixel_height, 18);
        ren_font_close(f);
    }
    ren_font *em = ren_font_open_name_em("DejaVu Sans", 13.5f);
    ASSERT_NE(em, nullptr) << ren_strerror();
    EXPECT_EQ(ren_font_path(em), fc_match("DejaVu Sans"));
    // A font opened by path tells the path it was given.
    EXPECT_EQ(ren_font_path(ren_default_font()), sans);
}

TEST_F(by_name, the_face_of_a_collection_that_matched_is_the_one_opened)
{
    // WenQuanYi's collection holds a proportional face and, second, a monospaced one.
    const std::vector<std::string> second = lines_of("fc-match -f '%{index}\\n' 'WenQuanYi Micro Hei Mono'");
    ASSERT_EQ(second, std::vector<std::string>{"1"});
    struct row {
        const char *pattern;
        bool monospaced;
    } rows[] = {{"WenQuanYi Micro Hei", false}, {"WenQuanYi Micro Hei Mono", true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.pattern);
        ren_font *f = ren_font_open_name(r.pattern, 20);
        ASSERT_NE(f, nullptr) << ren_strerror();
        int narrow = 0, wide = 0, height = 0;
        ASSERT_EQ(ren_font_measure(f, "iiii", &narrow, &height), 0);
        ASSERT_EQ(ren_font_measure(f, "mmmm", &wide, &height), 0);
        EXPECT_EQ(narrow == wide, r.monospaced) << narrow << " against " << wide;
        ren_font_close(f);
    }
}

TEST_F(by_name, a_pattern_that_does_not_parse_is_a_font_error_naming_it)
{
    const char *const malformed[] = {":weight=nonsense", "DejaVu Sans:size=abc"};
    for (const char *pattern : malformed) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(ren_font_open_name(pattern, 18), nullptr);
        EXPECT_EQ(ren_error(), REN_FONT);
        EXPECT_NE(std::string(ren_strerror()).find(pattern), std::string::npos) << ren_strerror();
    }
    // The next failure tells its own message again.
    EXPECT_EQ(ren_font_open_name(nullptr, 18), nullptr);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_STREQ(ren_strerror(), ren_strerror_of(REN_INVAL));
    EXPECT_EQ(ren_font_open_name("DejaVu Sans", 0), nullptr);
    EXPECT_EQ(ren_error(), REN_INVAL);
    EXPECT_EQ(ren_font_path(nullptr), nullptr);
}

TEST_F(by_name, four_scripts_draw_with_no_missing_glyph_once_the_system_is_asked)
{
    ren_font *f = ren_default_font();
    for (bool shaping : {false, true}) {
        SCOPED_TRACE(shaping ? "shaped" : "unshaped");
        ASSERT_EQ(ren_font_set_shaping(f, shaping), 0);
        ASSERT_EQ(ren_font_set_system_fallback(f, 0), 0);
        // DejaVu Sans has Latin and Arabic, neither Han nor Devanagari.
        EXPECT_GT(ren_font_missing_glyphs(f, four_scripts), 0);
        const std::vector<unsigned char> boxes = drawn(f, four_scripts, 10, 10);

        ASSERT_EQ(ren_font_set_system_fallback(f, 1), 0);
        EXPECT_EQ(ren_font_missing_glyphs(f, four_scripts), 0);
        EXPECT_NE(drawn(f, four_scripts, 10, 10), boxes);
        int width = 0, height = 0, bytes = 0;
        ASSERT_EQ(ren_font_measure(f, four_scripts, &width, &height), 0);
        ASSERT_EQ(ren_font_break(f, four_scripts, width, &bytes, &width), 0);
        EXPECT_EQ(bytes, static_cast<int>(std::string(four_scripts).size()));
    }
}

TEST_F(by_name, a_system_fallback_draws_its_glyphs_as_that_font_does_alone)
{
    const std::string han_file = first_sorted_covering("DejaVu Sans", "4e16 754c");
    ASSERT_FALSE(han_file.empty()) << "no installed font has 世界";
    ren_font *f = ren_default_font();
    ASSERT_EQ(ren_font_set_shaping(f, 1), 0);
    ASSERT_EQ(ren_font_set_system_fallback(f, 1), 0);
    const std::vector<unsigned char> found = drawn(f, "世界", 10, 10);
    const auto clear_grey = [](const std::vector<unsigned char> &px) {
        size_t grey = 0;
        for (size_t i = 0; i < px.size(); i += 3)
            grey += support::is_clear_grey(&px[i]);
        return grey;
    };
    EXPECT_LT(clear_grey(found) + 50, found.size() / 3) << "世界 left no ink";

    // The same glyphs from that file opened by hand, on the same baseline.
    ren_font *han = ren_font_open(han_file.c_str(), 20);
    ASSERT_NE(han, nullptr) << ren_strerror();
    ASSERT_EQ(ren_font_set_shaping(han, 1), 0);
    ren_metrics own{}, theirs{};
    ASSERT_EQ(ren_font_metrics(f, &own), 0);
    ASSERT_EQ(ren_font_metrics(han, &theirs), 0);
    EXPECT_EQ(drawn(han, "世界", 10, 10 + own.baseline - theirs.baseline), found);
}

TEST_F(by_name, a_code_point_nothing_covers_is_asked_about_once)
{
    std::vector<unsigned int> private_use;
    for (unsigned int cp = 0xe000; cp < 0xe014; ++cp)
        private_use.push_back(cp);
    const std::string uncovered = support::utf8(private_use);
    ASSERT_TRUE(lines_of("fc-list -f '%{file}\\n' ':charset=e000-e013'").empty()) << "a font covers U+E000";
    for (bool shaping : {false, true}) {
        SCOPED_TRACE(shaping ? "shaped" : "unshaped");
        ren_font *f = ren_font_open(sans.c_str(), 20);
        ASSERT_NE(f, nullptr) << ren_strerror();
        ASSERT_EQ(ren_font_set_system_fallback(f, 1), 0);
        ASSERT_EQ(ren_font_set_shaping(f, shaping), 0);
        const long before = ren_system_font_lookups();
        ASSERT_EQ(ren_font_draw(f, uncovered.c_str(), 10, 10, nullptr), 0) << ren_strerror();
        EXPECT_EQ(ren_system_font_lookups() - before, 20);
        // Drawn again, measured, and drawn in a line laid out anew: the answers are
        // the font's already.
        int width = 0, height = 0;
        ASSERT_EQ(ren_font_draw(f, uncovered.c_str(), 10, 10, nullptr), 0) << ren_strerror();
        ASSERT_EQ(ren_font_measure(f, uncovered.c_str(), &width, &height), 0);
        ASSERT_EQ(ren_font_draw(f, ("x" + uncovered).c_str(), 10, 10, nullptr), 0) << ren_strerror();
        EXPECT_EQ(ren_system_font_lookups() - before, 20);
        // A code point that is covered adds a fallback, which makes the layout forget
        // the fonts it chose; the uncovered ones are still not asked about again.
        ASSERT_EQ(ren_font_draw(f, "世", 10, 10, nullptr), 0) << ren_strerror();
        ASSERT_EQ(ren_font_draw(f, uncovered.c_str(), 10, 10, nullptr), 0) << ren_strerror();
        EXPECT_EQ(ren_system_font_lookups() - before, 21);
        EXPECT_EQ(ren_font_missing_glyphs(f, uncovered.c_str()), 20);
        ren_font_close(f);
    }
}

TEST_F(by_name, the_fonts_found_are_closed_with_their_owner_and_when_turned_off)
{
    ren_font *f = ren_font_open(sans.c_str(), 24);
    ASSERT_NE(f, nullptr) << ren_strerror();
    ASSERT_EQ(ren_font_set_system_fallback(f, 1), 0);
    ASSERT_EQ(ren_font_draw(f, four_scripts, 10, 10, nullptr), 0) << ren_strerror();
    EXPECT_EQ(ren_font_missing_glyphs(f, four_scripts), 0);
    // Off: the found fonts go, and the boxes are back.
    ASSERT_EQ(ren_font_set_system_fallback(f, 0), 0);
    EXPECT_GT(ren_font_missing_glyphs(f, four_scripts), 0);
    ASSERT_EQ(ren_font_draw(f, four_scripts, 10, 10, nullptr), 0) << ren_strerror();
    // On again: found again, then closed with the font, and the default font is
    // unharmed by either.
    ASSERT_EQ(ren_font_set_system_fallback(f, 1), 0);
    EXPECT_EQ(ren_font_missing_glyphs(f, four_scripts), 0);
    ren_font_close(f);
    ASSERT_EQ(ren_font_draw(ren_default_font(), four_scripts, 10, 10, nullptr), 0) << ren_strerror();
    EXPECT_EQ(ren_font_set_system_fallback(f, 1), -1);
    EXPECT_EQ(ren_error(), REN_INVAL);
}
