// engines_check: the engine examples against the OpenGL engine. Draws the examples'
// scene through the OpenGL engine on a hidden window, then runs a build of
// examples/sdl_renderer on a private X server (SDL's software renderer) and reads its
// window, and runs a build of examples/custom_engine (no window) and reads the PNG it
// writes; each picture must be the OpenGL engine's, but for blending's rounding:
//   engines_check SDL_RENDERER_BINARY CUSTOM_ENGINE_BINARY
// Exits 0 when both match and both programs end with status 0.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stb_image.h>
#include <string>
#include <unistd.h>

#include "ren.h"
#include "support.h"

#include "../examples/scene/scene.h"

namespace {

bool is_background(const unsigned char *p)
{
    return p[0] == SCENE_BACKGROUND_R && p[1] == SCENE_BACKGROUND_G && p[2] == SCENE_BACKGROUND_B;
}

// The scene drawn through the OpenGL engine in a context of its own on a hidden
// window, read back; an empty image when it cannot be drawn.
support::rgb_image drawn_by_opengl()
{
    support::rgb_image img;
    SDL_Window *w = SDL_CreateWindow("ren engines", 0, 0, SCENE_WIDTH, SCENE_HEIGHT,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ren_renderer *r = w == nullptr ? nullptr : ren_renderer_create_gl(w, nullptr);
    ren_font *title = ren_renderer_font_open(r, SCENE_TITLE_FONT, 28);
    ren_font *body = ren_renderer_font_open(r, SCENE_BODY_FONT, 16);
    if (title != nullptr && body != nullptr) {
        // Its context is current: none was when it was made.
        glScissor(0, 0, SCENE_WIDTH, SCENE_HEIGHT);
        glClearColor(SCENE_BACKGROUND_R / 255.0f, SCENE_BACKGROUND_G / 255.0f, SCENE_BACKGROUND_B / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (scene_draw(r, title, body) == 0)
            img = support::read_back(SCENE_WIDTH, SCENE_HEIGHT);
    }
    if (img.w == 0)
        fprintf(stderr, "engines_check: the OpenGL engine: %s\n", r == nullptr ? ren_strerror() : ren_renderer_strerror(r));
    ren_renderer_free(r);
    if (w != nullptr)
        SDL_DestroyWindow(w);
    return img;
}

// How far picture is from the reference: pixels whose channels differ by more than
// the rounding of two blends, and pixels that are ink in one and background in the
// other.
struct difference {
    long off, ink_mismatch, ink;
};
difference compare(const support::rgb_image &picture, const support::rgb_image &reference)
{
    difference d{};
    for (int y = 0; y < reference.h; ++y)
        for (int x = 0; x < reference.w; ++x) {
            const unsigned char *a = picture.at(x, y), *b = reference.at(x, y);
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(a[c] - b[c]));
            d.off += most > 6;
            d.ink += !is_background(b);
            d.ink_mismatch += is_background(a) != is_background(b) && most > 6;
        }
    return d;
}

void check_matches(support::checklist *checks, const std::string &who, const support::rgb_image &picture,
                   const support::rgb_image &reference)
{
    if (picture.w != reference.w || picture.h != reference.h) {
        checks->check(false, who + " is " + std::to_string(picture.w) + " x " + std::to_string(picture.h));
        return;
    }
    const difference d = compare(picture, reference);
    checks->check(d.ink > 5000, "the OpenGL engine's picture has text (" + std::to_string(d.ink) + " ink pixels)");
    checks->check(d.off == 0 && d.ink_mismatch == 0,
                  who + " draws the OpenGL engine's picture (" + std::to_string(d.off) +
                      " pixels off by more than 6, " + std::to_string(d.ink_mismatch) + " ink where there is none)");
}

// The window of the sdl_renderer example once a frame with text is shown.
support::rgb_image sdl_renderer_picture(const std::string &binary, support::checklist *checks, int *status)
{
    support::x_server x;
    support::run_dir dir;
    support::child proc = support::spawn(binary, dir.path, {"DISPLAY=" + x.display, "SDL_RENDER_DRIVER=software"});
    const Window win = support::find_window(x.dpy, "ren sdl_renderer", proc.pid, 30000);
    checks->check(win != 0, "sdl_renderer's window opens");
    support::rgb_image img;
    if (win == 0) {
        support::kill_child(proc);
        fprintf(stderr, "%s", proc.err().c_str());
        *status = -1;
        return img;
    }
    // The same frame twice in a row with the title's row inked: one was presented.
    support::rgb_image last;
    for (int tries = 0; tries < 300; ++tries) {
        img = support::capture(x.dpy, win);
        if (img.w == SCENE_WIDTH && is_background(img.at(2, 2)) && !is_background(img.at(30, 30)) &&
            img.px == last.px)
            break;
        last = img;
        usleep(50 * 1000);
    }
    support::close_window(x.dpy, win);
    *status = support::wait_exit(proc, 30000);
    if (*status != 0)
        fprintf(stderr, "sdl_renderer's stderr:\n%s", proc.err().c_str());
    return img;
}

// The PNG the custom_engine example writes, run with no display from a scratch
// directory.
support::rgb_image custom_engine_picture(const std::string &binary, int *status)
{
    support::run_dir dir;
    support::child proc = support::spawn(binary, dir.path, {"DISPLAY"});
    *status = support::wait_exit(proc, 30000);
    if (*status != 0)
        fprintf(stderr, "custom_engine's stderr:\n%s", proc.err().c_str());
    support::rgb_image img;
    int w = 0, h = 0, channels = 0;
    unsigned char *px = stbi_load(dir.file("custom_engine.png").c_str(), &w, &h, &channels, 3);
    if (px == nullptr)
        return img;
    img.w = w;
    img.h = h;
    img.px.assign(px, px + static_cast<size_t>(w) * h * 3);
    stbi_image_free(px);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: engines_check SDL_RENDERER_BINARY CUSTOM_ENGINE_BINARY\n");
        return 2;
    }
    support::checklist checks;
    const support::rgb_image reference = drawn_by_opengl();
    checks.check(reference.w == SCENE_WIDTH, "the OpenGL engine draws the scene");
    if (reference.w != SCENE_WIDTH)
        return 1;
    int status = 0;
    const support::rgb_image sdl = sdl_renderer_picture(std::filesystem::absolute(argv[1]).string(), &checks, &status);
    check_matches(&checks, "sdl_renderer (SDL's software renderer)", sdl, reference);
    checks.check(status == 0, "closing sdl_renderer's window ends it with status 0 (" + std::to_string(status) + ")");
    const support::rgb_image custom = custom_engine_picture(std::filesystem::absolute(argv[2]).string(), &status);
    checks.check(status == 0, "custom_engine ends with status 0 (" + std::to_string(status) + ")");
    check_matches(&checks, "custom_engine's PNG", custom, reference);
    if (checks.failures != 0) {
        support::write_png(reference, "engines_check_opengl.png");
        support::write_png(sdl, "engines_check_sdl_renderer.png");
        support::write_png(custom, "engines_check_custom_engine.png");
    }
    return checks.failures == 0 ? 0 : 1;
}
