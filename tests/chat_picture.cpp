// chat_picture: the chat lines of the README's picture of colour glyphs and system
// fallbacks, drawn through the OpenGL engine on a hidden window and written as a PNG:
//   chat_picture OUT.png
// Names in Chinese, Arabic and Hindi come from the system's fonts; emoji from Noto
// Color Emoji, a fallback added by hand.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdio>

#include "ren.h"
#include "support.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: chat_picture OUT.png\n");
        return 2;
    }
    constexpr int w = 520, h = 150;
    SDL_Window *win = SDL_CreateWindow("ren chat", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    const ren_options o = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24, nullptr, nullptr, nullptr,
                           nullptr, 0, 0};
    if (win == nullptr || ren_init_with(win, &o) != 0) {
        fprintf(stderr, "chat_picture: %s\n", ren_strerror());
        return 1;
    }
    ren_font *f = ren_default_font();
    ren_font *emoji = ren_font_open("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 24);
    if (emoji == nullptr || ren_font_add_fallback(f, emoji) != 0 || ren_font_set_shaping(f, 1) != 0 ||
        ren_font_set_system_fallback(f, 1) != 0) {
        fprintf(stderr, "chat_picture: %s\n", ren_strerror());
        return 1;
    }
    glClearColor(0.12f, 0.13f, 0.16f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const char *lines[] = {
        "Li Wei \xe6\x9d\x8e\xe4\xbc\x9f: see you at 8 \xf0\x9f\x99\x82",
        "\xd9\x85\xd8\xb1\xd9\x8a\xd9\x85: \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        "\xe0\xa4\xaa\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa4\xbf\xe0\xa4\xaf\xe0\xa4\xbe: \xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8"
        "\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
        " \xf0\x9f\x87\xab\xf0\x9f\x87\xb7",
    };
    int y = 12;
    for (const char *line : lines) {
        if (ren_font_draw(f, line, 16, y, nullptr) != 0) {
            fprintf(stderr, "chat_picture: %s\n", ren_strerror());
            return 1;
        }
        y += 44;
    }
    const bool written = support::write_png(support::read_back(w, h), argv[1]);
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return written ? 0 : 1;
}
