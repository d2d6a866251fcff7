// scripts: text in several scripts with one font and its fallbacks. DejaVu Sans
// draws Latin, Arabic and Hebrew, WenQuanYi Micro Hei the ideographs and kana it
// lacks, Lohit Devanagari the Hindi; shaping puts Arabic letters in their joined
// forms, Devanagari vowel signs and conjuncts in place, and right-to-left text in
// its visual order. Each paragraph is wrapped to the window and centred. Drawn once;
// close the window to quit.
//   scripts [PIXEL_HEIGHT]    default: 24 px
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <ren/ren.h>

namespace {

constexpr int window_w = 640;
constexpr int window_h = 400;
constexpr int margin = 20;

const char *const paragraphs[] = {
    "Text in any script: \u6f22\u5b57 and \u304b\u306a come from a fallback font, and a "
    "paragraph this long wraps to the window.",
    "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", // Arabic: hello, world
    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e", // Hindi: hello, world
    "abc \u05e9\u05dc\u05d5\u05dd 123",                                          // Hebrew among Latin
};

} // namespace

int main(int argc, char **argv)
{
    const int pixel_height = argc > 1 ? atoi(argv[1]) : 24;
    SDL_Window *win = SDL_CreateWindow("ren scripts", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       window_w, window_h, SDL_WINDOW_OPENGL);
    if (win == nullptr) {
        fprintf(stderr, "scripts: no window: %s\n", SDL_GetError());
        return 1;
    }
    ren_options options = {};
    options.font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    options.pixel_height = pixel_height;
    if (ren_init_with(win, &options) != 0) {
        fprintf(stderr, "scripts: %s\n", ren_strerror());
        return 1;
    }
    ren_font *text = ren_default_font();
    ren_font *han = ren_font_open("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", pixel_height);
    ren_font *deva =
        ren_font_open("/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", pixel_height);
    if (han == nullptr || deva == nullptr || ren_font_add_fallback(text, han) != 0 ||
        ren_font_add_fallback(text, deva) != 0 || ren_font_set_shaping(text, 1) != 0) {
        fprintf(stderr, "scripts: %s\n", ren_strerror());
        return 1;
    }
    ren_metrics m{};
    (void)ren_font_metrics(text, &m);
    int y = margin;
    for (const char *p : paragraphs) {
        const ren_rect box = {margin, y, window_w - 2 * margin, window_h - y};
        int height = 0;
        ren_font_draw_paragraph(text, p, &box, REN_ALIGN_CENTER, &height);
        y += height + m.line_height / 2;
    }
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
