/* hello_c: examples/hello written in C11 against the installed ren.h: a title
   centred with ren_font_measure, a kerned line in colour, and a paragraph wrapped at
   spaces with ren_font_fit, all in the default font, drawn once; close the window to
   quit. Built with gcc and pkg-config:
     gcc -std=c11 main.c -o hello_c $(pkg-config --cflags --libs ren)
     hello_c [FONT [PIXEL_HEIGHT]]    default: DejaVu Sans at 32 px */
#include <SDL2/SDL.h>
#include <ren/ren.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { window_w = 640, window_h = 360, margin = 20 };

static const char *const title = "Hello from ren!";
/* "To", "AV", "Wa" and "Ty" are kerned pairs. */
static const char *const kerned = "To AVoid Wavy Type";
static const char *const paragraph =
    "ren lays a string out as textured quads and draws it in one call; this paragraph "
    "is wrapped at spaces to the window's width.";

/* The bytes of str's first code point (a UTF-8 lead byte and its continuations). */
static int first_code_point(const char *str)
{
    int n = 1;
    while (((unsigned char)str[n] & 0xc0) == 0x80)
        ++n;
    return n;
}

/* Draws text from (x, y) down, each line the most whole words that fit width; a
   word wider than the line is cut where it stops fitting. */
static void draw_wrapped(ren_font *font, const char *text, int x, int y, int width)
{
    ren_metrics m;
    if (ren_font_metrics(font, &m) != 0)
        return;
    char line[256];
    while (*text != '\0') {
        int bytes = 0, w = 0;
        if (ren_font_fit(font, text, width, &bytes, &w) != 0)
            break;
        int cut = bytes;
        if (text[cut] != '\0' && text[cut] != ' ') {
            int space = cut;
            while (space > 0 && text[space] != ' ')
                --space;
            if (space > 0)
                cut = space;
        }
        if (cut == 0)
            cut = first_code_point(text); /* not even one code point fits: draw it anyway */
        if (cut >= (int)sizeof line)
            cut = (int)sizeof line - 1;
        memcpy(line, text, (size_t)cut);
        line[cut] = '\0';
        ren_font_draw(font, line, x, y, NULL);
        text += cut;
        while (*text == ' ')
            ++text;
        y += m.line_height;
    }
}

static void draw_frame(ren_font *font)
{
    ren_metrics m;
    if (ren_font_metrics(font, &m) != 0)
        return;
    int w = 0, h = 0, y = margin;
    if (ren_font_measure(font, title, &w, &h) == 0)
        ren_font_draw(font, title, (window_w - w) / 2, y, NULL);
    y += m.line_height;

    ren_set_text_color(255, 200, 64, 255);
    ren_font_draw(font, kerned, margin, y, NULL);
    ren_set_text_color(255, 255, 255, 255);
    y += m.line_height;

    draw_wrapped(font, paragraph, margin, y, window_w - 2 * margin);
}

int main(int argc, char **argv)
{
    const char *font = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const int pixel_height = argc > 2 ? atoi(argv[2]) : 32;

    SDL_Window *win = SDL_CreateWindow("ren hello", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       window_w, window_h, SDL_WINDOW_OPENGL);
    if (win == NULL) {
        fprintf(stderr, "hello_c: no window: %s\n", SDL_GetError());
        return 1;
    }
    ren_options options = {0};
    options.font_path = font;
    options.pixel_height = pixel_height;
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "hello_c: cannot start the renderer with %s at %d px: %s\n", font,
                pixel_height, ren_strerror());
        SDL_DestroyWindow(win);
        SDL_Quit();
        return 1;
    }
    draw_frame(ren_default_font());
    SDL_GL_SwapWindow(win);

    int status = 0;
    SDL_Event e;
    for (;;) {
        if (SDL_WaitEvent(&e) == 0) {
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
