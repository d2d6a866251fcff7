// The demo: one window, the renderer started on it, "ciao mamma" drawn once and
// presented, then a wait for the quit event. Owns the window; everything GL belongs
// to the renderer. Nothing is redrawn on expose or resize.
#include <SDL2/SDL.h>
#include <cstdio>

#include "ren.h"

int main()
{
    // SDL brings its video subsystem up with the first window; no SDL_Init first.
    SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, 500, 500,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(win) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    ren_render_text("ciao mamma", 0, 0, 100, 100, 12);
    SDL_GL_SwapWindow(win);

    int status = 0;
    SDL_Event e;
    for (;;) {
        if (SDL_WaitEvent(&e) == 0) {
            fprintf(stderr, "ren-demo: waiting for events failed: %s\n", SDL_GetError());
            status = 1;
            break;
        }
        if (e.type == SDL_QUIT)
            break;
    }
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return status;
}
