// hello: one window of text drawn with ren in the font and pixel height given on the
// command line, with the renderer's built-in shaders and no atlas file: a title
// centred with ren_measure_text, a line in colour, and a paragraph wrapped at spaces
// to the window's width with ren_fit_text. Drawn once; close the window to quit.
//   hello [FONT [PIXEL_HEIGHT]]    default: DejaVu Sans at 32 px
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <ren/ren.h>
#include <string>

namespace {

constexpr int window_w = 640;
constexpr int window_h = 360;
constexpr int margin = 20;
constexpr const char *default_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr const char *title = "Hello from ren!";
// "To", "AV", "Wa" and "Ty" are kerned pairs.
constexpr const char *kerned = "To AVoid Wavy Type";
constexpr const char *paragraph =
    "ren lays a string out as textured quads and draws it in one call; this paragraph "
    "is wrapped at spaces to the window's width.";

// The bytes of str's first code point (a UTF-8 lead byte and its continuations).
int first_code_point(const char *str)
{
    int n = 1;
    while ((static_cast<unsigned char>(str[n]) & 0xc0) == 0x80)
        ++n;
    return n;
}

// Draws text from (x, y) down, each line the most whole words that fit width; a
// word wider than the line is cut where it stops fitting. Returns the y below it.
int draw_wrapped(const char *text, int x, int y, int width)
{
    const int line_height = ren_line_height();
    while (*text != '\0') {
        int bytes = 0, w = 0;
        if (ren_fit_text(text, width, &bytes, &w) != 0)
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
            cut = first_code_point(text); // not even one code point fits: draw it anyway
        const std::string line(text, static_cast<size_t>(cut));
        ren_render_text(line.c_str(), x, y, window_w, window_h, 0);
        text += cut;
        while (*text == ' ')
            ++text;
        y += line_height;
    }
    return y;
}

void draw_frame()
{
    int w = 0, h = 0;
    int y = margin;
    if (ren_measure_text(title, &w, &h) == 0)
        ren_render_text(title, (window_w - w) / 2, y, window_w, window_h, 0);
    y += ren_line_height();

    ren_set_text_color(255, 200, 64, 255);
    ren_render_text(kerned, margin, y, window_w, window_h, 0);
    ren_set_text_color(255, 255, 255, 255);
    y += ren_line_height();

    draw_wrapped(paragraph, margin, y, window_w - 2 * margin);
}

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
    const ren_options options = {font, pixel_height, nullptr, nullptr, nullptr, nullptr, 0, 0};
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "hello: cannot start the renderer with %s at %d px: %s\n", font,
                pixel_height, ren_strerror());
        SDL_DestroyWindow(win);
        SDL_Quit();
        return 1;
    }
    draw_frame();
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
