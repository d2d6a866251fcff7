/* sdl_renderer: text in a program that draws with SDL_Renderer, on any of its
   backends (SDL_RENDER_DRIVER=software picks the software one): a HUD in two fonts
   and a wrapped paragraph, drawn every frame until the window is closed. */
#include <SDL2/SDL.h>
#include <ren/ren.h>
#include <stdio.h>

#include "../scene/scene.h"

int main(void)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl_renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("ren sdl_renderer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          SCENE_WIDTH, SCENE_HEIGHT, 0);
    SDL_Renderer *sdl = window == NULL ? NULL : SDL_CreateRenderer(window, -1, 0);
    ren_renderer *r = sdl == NULL ? NULL : ren_renderer_create_sdl(sdl);
    if (r == NULL) {
        fprintf(stderr, "sdl_renderer: %s\n", sdl == NULL ? SDL_GetError() : ren_strerror());
        SDL_Quit();
        return 1;
    }
    ren_font *title = ren_renderer_font_open(r, SCENE_TITLE_FONT, 28);
    ren_font *body = ren_renderer_font_open(r, SCENE_BODY_FONT, 16);
    int status = 0;
    if (title == NULL || body == NULL) {
        fprintf(stderr, "sdl_renderer: %s\n", ren_renderer_strerror(r));
        status = 1;
    }
    for (int running = status == 0; running;) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT)
                running = 0;
        SDL_SetRenderDrawColor(sdl, SCENE_BACKGROUND_R, SCENE_BACKGROUND_G, SCENE_BACKGROUND_B, 255);
        SDL_RenderClear(sdl);
        if (scene_draw(r, title, body) != 0) {
            fprintf(stderr, "sdl_renderer: %s\n", ren_renderer_strerror(r));
            status = 1;
            running = 0;
        }
        SDL_RenderPresent(sdl);
        SDL_Delay(16);
    }
    ren_renderer_free(r); /* before the SDL_Renderer its textures belong to */
    SDL_DestroyRenderer(sdl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
