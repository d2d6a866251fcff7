// ren in contexts of either kind: its own or the program's, compatibility 3.0 or core
// 3.3; contexts it must refuse at init; a resize in its own context. The program's
// state and objects around ren's calls are gl_state_test's.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl_contexts.h"
#include "ren_inspect.h"
#include "support.h"

namespace {

constexpr int win_w = 500;
constexpr int win_h = 500;

struct contexts : testing::Test {
    support::run_dir dir;
    SDL_Window *win = nullptr;
    SDL_GLContext own = nullptr; // the program's, when a case makes one
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        win = SDL_CreateWindow("ren contexts", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError();
    }
    // A context of the program's own, current, with GLEW's entry points.
    void make_programs_context(const gl_profile &p)
    {
        ask_for(p);
        own = SDL_GL_CreateContext(win);
        ASSERT_NE(own, nullptr) << SDL_GetError();
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        ren_free();
        if (own != nullptr)
            SDL_GL_DeleteContext(own);
        SDL_DestroyWindow(win);
        SDL_Quit();
        EXPECT_EQ(chdir("/"), 0);
    }
};

void clear_grey()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<unsigned char> demo_text_drawn()
{
    EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 100, 100, 12), 0) << ren_strerror();
    return support::read_back(win_w, win_h).px;
}

} // namespace

TEST_F(contexts, text_draws_the_same_pixels_in_either_profile_and_either_mode)
{
    const ren_options own_options = options(false);
    const ren_options current_options = options(true);
    // Today's demo path: ren's own context as SDL makes it by default.
    ASSERT_EQ(ren_init_with(win, &own_options), 0) << ren_strerror();
    const std::vector<unsigned char> want = demo_text_drawn();
    ren_free();
    for (const gl_profile &p : {compat_30, core_33}) {
        ask_for(p);
        ASSERT_EQ(ren_init_with(win, &own_options), 0) << p.name << ren_strerror();
        EXPECT_EQ(demo_text_drawn(), want) << "own context, " << p.name;
        ren_free();

        make_programs_context(p);
        clear_grey();
        ASSERT_EQ(ren_init_with(nullptr, &current_options), 0) << p.name << ren_strerror();
        EXPECT_EQ(demo_text_drawn(), want) << "program's context, " << p.name;
        ren_free();
        SDL_GL_DeleteContext(own);
        own = nullptr;
    }
}

TEST_F(contexts, no_current_context_is_refused_and_nothing_is_made)
{
    ASSERT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    const ren_options o = options(true);
    EXPECT_EQ(ren_init_with(win, &o), -1);
    EXPECT_EQ(ren_error(), REN_CONTEXT);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_EQ(ren_default_font(), nullptr);
}

TEST_F(contexts, an_opengl_2_1_context_is_refused)
{
    // Mesa gives 2.1 contexts only when the process starts with the override, which
    // the test list sets for a run of this case of its own.
    const char *override = getenv("MESA_GL_VERSION_OVERRIDE");
    if (override == nullptr || std::string(override) != "2.1")
        GTEST_SKIP() << "runs with MESA_GL_VERSION_OVERRIDE=2.1";
    ask_for({"2.1", 2, 1, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY, true});
    own = SDL_GL_CreateContext(win);
    ASSERT_NE(own, nullptr) << SDL_GetError();
    const ren_options o = options(true);
    EXPECT_EQ(ren_init_with(win, &o), -1);
    EXPECT_EQ(ren_error(), REN_CONTEXT);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);
    EXPECT_EQ(ren_default_font(), nullptr);
}

TEST_F(contexts, own_context_text_samples_its_atlas_and_stays_put_through_a_resize)
{
    const ren_options o = options(false);
    ASSERT_EQ(ren_init_with(win, &o), 0) << ren_strerror();
    const std::vector<unsigned char> want = demo_text_drawn();
    const char pixels[16] = {};
    GLuint t = ren_texturer_2d(pixels, 4, 4, GL_NEAREST, GL_NEAREST); // left bound
    ASSERT_NE(t, 0u);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, win_w, win_h);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(demo_text_drawn(), want) << "with another texture bound";
    glDeleteTextures(1, &t);

    // The text's rows from the window's top: the same after the window shrinks.
    auto top_rows = [](const std::vector<unsigned char> &px, int w, int h, int rows) {
        std::vector<unsigned char> out;
        for (int y = 0; y < rows; ++y) {
            const size_t row = static_cast<size_t>(y) * w * 3;
            out.insert(out.end(), px.begin() + row, px.begin() + row + 100 * 3);
        }
        (void)h;
        return out;
    };
    SDL_SetWindowSize(win, 320, 240);
    for (int i = 0; i < 50; ++i) {
        int w = 0, h = 0;
        SDL_PumpEvents();
        SDL_GL_GetDrawableSize(win, &w, &h);
        if (w == 320 && h == 240)
            break;
        SDL_Delay(20);
    }
    glScissor(0, 0, 320, 240);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_render_text("ciao mamma", 0, 0, 100, 100, 12), 0);
    const std::vector<unsigned char> after = support::read_back(320, 240).px;
    EXPECT_EQ(top_rows(after, 320, 240, 30), top_rows(want, win_w, win_h, 30));
}
