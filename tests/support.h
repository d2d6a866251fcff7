// Test support: scratch run directories, child processes, and a private X server
// with the few window operations the program tests need (find, read pixels, close,
// resize, type, click). Shared by the test programs and the xwin tool.
#pragma once

#include <X11/Xlib.h>
#include "core_support.h"
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct SDL_Window;

namespace support {






// The renderer started on a hidden OpenGL window of w x h, working in a fresh run
// directory; ok says whether ren_init succeeded. One per process: the renderer is
// process-wide.
struct gl_renderer {
    run_dir dir;
    SDL_Window *win = nullptr;
    bool ok = false;
    gl_renderer(int w, int h);
    ~gl_renderer();
    gl_renderer(const gl_renderer &) = delete;
    gl_renderer &operator=(const gl_renderer &) = delete;
};

// Whether Mesa's driver is kept loaded to the end of the process, so LeakSanitizer's
// report at exit can name what it holds. A test program that uses nothing else of
// support calls it, so the pinning is linked in.
bool gl_driver_pinned();

// A child process started in dir with extra environment entries ("NAME=value", or
// a bare "NAME" to remove one), applied in order,
// its stdout and stderr sent to files in dir ("stdout.txt", "stderr.txt").
struct child {
    pid_t pid = -1;
    std::string dir;
    std::string out() const { return read_file(dir + "/stdout.txt"); }
    std::string err() const { return read_file(dir + "/stderr.txt"); }
};
child spawn(const std::string &program, const std::string &dir,
            const std::vector<std::string> &env = {});
// The exit status, or -1 when it had not ended within timeout_ms (it is then killed).
int wait_exit(child &c, int timeout_ms);
void kill_child(child &c);

// A private Xvfb server, so pictures read back are not covered by other windows.
struct x_server {
    pid_t pid = -1;
    std::string display; // ":N"
    Display *dpy = nullptr;
    x_server();
    ~x_server();
    x_server(const x_server &) = delete;
    x_server &operator=(const x_server &) = delete;
};

// The top-level window with this title whose _NET_WM_PID is pid (pid 0: any),
// waiting up to timeout_ms for it to be mapped; 0 if none appeared.
Window find_window(Display *dpy, const std::string &title, pid_t pid, int timeout_ms);

struct rgb_image {
    int w = 0, h = 0;
    std::vector<unsigned char> px; // w * h * 3, rows from the top
    const unsigned char *at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};
rgb_image capture(Display *dpy, Window win);
// The current GL context's back buffer, w x h from the lower-left corner, as rows
// from the top.
rgb_image read_back(int w, int h);
bool write_png(const rgb_image &img, const std::string &path);

// The demo's clear colour 0.3 in 8 bits: 76.5, which drivers round either way.
bool is_clear_grey(const unsigned char *rgb);

// Polls the window until its pixel (x, y) is the clear grey, which the demo shows
// only once its frame is presented; false after timeout_ms.
bool wait_for_grey(Display *dpy, Window win, int x, int y, int timeout_ms);

void close_window(Display *dpy, Window win); // WM_DELETE_WINDOW, as a close button sends

// The checks of a tool that looks at a window: each prints "ok: ..." or
// "FAILED: ...", and failures counts the second kind.
struct checklist {
    int failures = 0;
    void check(bool ok, const std::string &what);
};

// An example program started on a private X server from a scratch directory, with
// its window of this title found and its first frame presented (the pixel at corner
// the clear grey); win is 0, and the program killed, when no window came.
struct example_run {
    x_server x;
    run_dir dir;
    child proc;
    Window win = 0;
    example_run(const std::string &binary, const std::string &title, int corner_x, int corner_y,
                checklist *checks);
    // Closes the window as a close button does; the program's exit status, or -1.
    int close();
};
void resize_window(Display *dpy, Window win, int w, int h);
void press_key(Display *dpy, Window win);
void click(Display *dpy, Window win, int x, int y);
// key (an X keysym) pressed and released with the keys of held (keysyms, such as
// XK_Shift_L) held down around it, the window focused first.
void press_keysym(Display *dpy, Window win, unsigned long key, const std::vector<unsigned long> &held = {});
// A click with the keys of held held down.
void click_with(Display *dpy, Window win, int x, int y, const std::vector<unsigned long> &held);
// Button 1 pressed at (x0, y0), the pointer moved to (x1, y1), the button released.
void drag(Display *dpy, Window win, int x0, int y0, int x1, int y1);

} // namespace support
