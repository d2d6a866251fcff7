// hello: one window with two lines of text, drawn once in the font and pixel height
// given on the command line, with the renderer's built-in shaders and no atlas file.
//   hello [FONT [PIXEL_HEIGHT]]    default: DejaVu Sans at 32 px
// Close the window to quit.
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <ren/ren.h>

namespace {

constexpr int window_w = 640;
constexpr int window_h = 240;
constexpr const char *default_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

} // namespace

int main(int argc, char **argv)
{
    const char *font = argc > 1 ? argv[1] : default_font;
    const int pixel_height = argc > 2 ? atoi(argv[2]) : 32;

    SDL_Window *win = SDL_CreateWindow("ren hello", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       window_w, window_h, SDL_WINDOW_OPENGL);
    if (win == nullptr) {
        fprintf(stderr, "hello: no window: %s\n", SDL_GetError());
        return 1;
    }
    const ren_options options = {font, pixel_height, nullptr, nullptr, nullptr};
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "hello: cannot start the renderer with %s at %d px: %s\n", font,
                pixel_height, ren_strerror());
        SDL_DestroyWindow(win);
        SDL_Quit();
        return 1;
    }

    // A line feed starts the next line; "To", "AV", "Wa" and "Ty" are kerned pairs.
    ren_render_text("Hello from ren!\nTo AVoid Wavy Type", 20, 20, window_w, window_h, pixel_height);
    SDL_GL_SwapWindow(win);

    int status = 0;
    SDL_Event e;
    while (status == 0) {
        if (SDL_WaitEvent(&e) == 0)
            status = 1;
        else if (e.type == SDL_QUIT)
            break;
    }
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
