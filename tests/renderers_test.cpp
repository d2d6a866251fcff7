// Renderers side by side in one process: an OpenGL renderer on one window and an
// SDL_Renderer one on another, each drawing its own text in its own fonts, each
// picture as when drawn alone; freeing one leaves the other drawing.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <vector>

#include "ren.h"
#include "support.h"

namespace {

constexpr int win_w = 320;
constexpr int win_h = 120;
const char *const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

struct gl_side {
    SDL_Window *window = nullptr;
    ren_renderer *r = nullptr;
    ren_font *font = nullptr;
    SDL_GLContext context = nullptr; // the renderer's, current when it was made
    bool up()
    {
        SDL_GL_MakeCurrent(nullptr, nullptr);
        window = SDL_CreateWindow("ren gl side", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        r = window == nullptr ? nullptr : ren_renderer_create_gl(window, nullptr);
        context = SDL_GL_GetCurrentContext();
        font = ren_renderer_font_open(r, sans, 28);
        return font != nullptr;
    }
    // Its text on a black window, read back.
    std::vector<unsigned char> draw(const char *text)
    {
        SDL_GL_MakeCurrent(window, context);
        glScissor(0, 0, win_w, win_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(ren_font_draw(font, text, 10, 10, nullptr), 0) << ren_renderer_strerror(r);
        return support::read_back(win_w, win_h).px;
    }
    void down()
    {
        ren_renderer_free(r);
        r = nullptr;
        if (window != nullptr)
            SDL_DestroyWindow(window);
        window = nullptr;
    }
};

struct sdl_side {
    SDL_Window *window = nullptr;
    SDL_Renderer *sdl = nullptr;
    ren_renderer *r = nullptr;
    ren_font *font = nullptr;
    bool up()
    {
        window = SDL_CreateWindow("ren sdl side", 0, 0, win_w, win_h, SDL_WINDOW_HIDDEN);
        sdl = window == nullptr ? nullptr : SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        r = sdl == nullptr ? nullptr : ren_renderer_create_sdl(sdl);
        font = ren_renderer_font_open(r, serif, 22);
        return font != nullptr;
    }
    std::vector<unsigned char> draw(const char *text)
    {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        EXPECT_EQ(ren_renderer_set_text_color(r, 255, 220, 120, 255), 0);
        EXPECT_EQ(ren_font_draw(font, text, 10, 10, nullptr), 0) << ren_renderer_strerror(r);
        std::vector<unsigned char> px(static_cast<size_t>(win_w) * win_h * 3);
        EXPECT_EQ(SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_RGB24, px.data(), win_w * 3), 0);
        return px;
    }
    void down()
    {
        ren_renderer_free(r);
        r = nullptr;
        if (sdl != nullptr)
            SDL_DestroyRenderer(sdl);
        if (window != nullptr)
            SDL_DestroyWindow(window);
        sdl = nullptr;
        window = nullptr;
    }
};

long inked(const std::vector<unsigned char> &px)
{
    long n = 0;
    for (unsigned char c : px)
        n += c != 0;
    return n;
}

TEST(renderers, an_opengl_and_an_sdl_renderer_draw_side_by_side_as_each_does_alone)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Each alone first.
    gl_side gl;
    ASSERT_TRUE(gl.up()) << ren_strerror();
    const std::vector<unsigned char> gl_alone = gl.draw("OpenGL side");
    gl.down();
    sdl_side sw;
    ASSERT_TRUE(sw.up()) << ren_strerror();
    const std::vector<unsigned char> sdl_alone = sw.draw("SDL side");
    sw.down();
    EXPECT_GT(inked(gl_alone), 500);
    EXPECT_GT(inked(sdl_alone), 500);

    // Then both at once, drawing in turns, each into its own window.
    ASSERT_TRUE(gl.up());
    ASSERT_TRUE(sw.up());
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(gl.draw("OpenGL side"), gl_alone) << "frame " << frame;
        EXPECT_EQ(sw.draw("SDL side"), sdl_alone) << "frame " << frame;
    }
    EXPECT_EQ(ren_font_renderer(gl.font), gl.r);
    EXPECT_EQ(ren_font_renderer(sw.font), sw.r);

    // Freeing one leaves the other as it was.
    gl.down();
    EXPECT_EQ(sw.draw("SDL side"), sdl_alone);
    ASSERT_TRUE(gl.up());
    sw.down();
    EXPECT_EQ(gl.draw("OpenGL side"), gl_alone);
    gl.down();
    SDL_Quit();
}

} // namespace
