// Test support: processes, scratch directories and a private X server. Only test
// programs and tools link it.
#include "support.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "ren_inspect.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace support {

namespace {

// Mesa unloads its driver when the last context goes, so LeakSanitizer's report at
// exit cannot name the library that made what it still holds and no suppression
// can match it. Pinning the driver keeps its frames named.
[[maybe_unused]] const bool driver_pinned = [] {
    // The full path is tried first, then the bare name through the loader's own search. The handle
    // can be dropped because RTLD_NODELETE keeps the library mapped even after its last dlclose.
    for (const char *lib : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
        if (dlopen(lib, RTLD_LAZY | RTLD_NODELETE) != nullptr)
            return true;
    return false;
}();

// Windows come and go while the tree is searched (SDL makes and drops helper
// windows), so a request about one that just went is answered with BadWindow.
// Xlib's default handler ends the process for it; here it is only ignored.
int ignore_x_errors(Display *, XErrorEvent *)
{
    return 0;
}

// The initializer runs for its side effect. Xlib keeps one error handler per process, so this
// covers each Display opened here.
[[maybe_unused]] const bool x_errors_ignored = [] {
    XSetErrorHandler(ignore_x_errors);
    return true;
}();

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The steady clock does not jump when the system time is set, so deadlines built from it hold. The
// value means something only as a difference.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool gl_driver_pinned()
{
    return driver_pinned;
}


gl_renderer::gl_renderer(int w, int h)
{
    // The directory is changed before the renderer starts, so files it opens by relative name land
    // in the run directory. On failure win stays null and ok false, which the destructor checks.
    if (chdir(dir.path.c_str()) != 0)
        return;
    win = SDL_CreateWindow("ren test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ok = win != nullptr && ren_init(win) == 0;
}

gl_renderer::~gl_renderer()
{
    // The renderer is released while its window still exists, and only if ren_init succeeded; SDL
    // itself goes last.
    if (ok)
        ren_free();
    if (win != nullptr)
        SDL_DestroyWindow(win);
    SDL_Quit();
    // The dir member is destroyed after this body, so the process has to leave that directory
    // first.
    if (chdir("/") != 0)
        perror("chdir");
}


child spawn(const std::string &program, const std::string &dir, const std::vector<std::string> &env)
{
    child c;
    c.dir = dir;
    // Text still in stdio buffers would be copied into the child by fork, and could then be
    // written twice.
    fflush(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        // 127 is the shell's code for a command that could not be run; wait_exit hands it on as a
        // normal exit status. _exit skips the parent's exit handlers, which the child has
        // inherited.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // putenv stores the pointer itself, so each entry needs a copy of its own; exec later
        // discards them. Later entries override earlier ones of the same name.
        for (const std::string &kv : env)
            putenv(strdup(kv.c_str()));
        // The demo cannot pin Mesa's driver as the tests do (see above), so in a
        // sanitizer run its leak check would only report the unloaded driver.
        if (const char *asan = getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
        // These relative names resolve after the chdir, which puts the files where child::out()
        // and child::err() look for them.
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return c;
}

int wait_exit(child &c, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs, so the loop can watch the
        // deadline. The child is polled before the clock is read, so even a timeout of 0 gets one
        // look.
        pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            // The process is reaped and its number may be reused, so it is forgotten here; a later
            // kill_child then does nothing.
            c.pid = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // Death by a signal is reported as a shell does it: SIGKILL, 9, gives 137. That keeps
            // it apart from the -1 of a timeout.
            return 128 + WTERMSIG(status);
        }
        if (now_ms() > end) {
            kill_child(c);
            return -1;
        }
        sleep_ms(10);
    }
}


void kill_child(child &c)
{
    // The guard matters: kill with a pid of -1 would signal every process the user may reach. The
    // wait after SIGKILL leaves no zombie, and the reset makes a second call harmless.
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
}

x_server::x_server()
{
    // The pipe carries the display number back. Xvfb picks a free one itself, so test programs
    // running side by side do not collide.
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The write end stays open across exec, and Xvfb is told its descriptor number.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, read returns 0 if Xvfb dies before writing; otherwise it
    // would block forever.
    close(fds[1]);
    // Xvfb writes the display number and a line feed once it is ready.
    char buf[32] = {};
    size_t n = 0;
    ssize_t r = 0;
    // A read may bring just part of the line, so reading goes on until the line feed. The last
    // byte of buf is never filled, which keeps it a terminated string.
    while (n < sizeof buf - 1 && memchr(buf, '\n', n) == nullptr &&
           (r = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0)
        n += static_cast<size_t>(r);
    close(fds[0]);
    // The line feed is cut off: "99\n" becomes ":99".
    display = ":" + std::string(buf, strcspn(buf, "\n"));
    dpy = XOpenDisplay(display.c_str());
}

x_server::~x_server()
{
    // The connection is closed before its server is stopped, since Xlib ends the process when a
    // live connection breaks.
    if (dpy != nullptr)
        XCloseDisplay(dpy);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

namespace {

pid_t window_pid(Display *dpy, Window w)
{
    // True means the atom is looked up but not created; if it does not exist, no window can carry
    // the property.
    Atom prop = XInternAtom(dpy, "_NET_WM_PID", True);
    if (prop == None)
        return 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    pid_t pid = 0;
    // One 32-bit item is requested, but Xlib returns format 32 data as an array of C longs, hence
    // the read through unsigned long.
    if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data));
    if (data != nullptr)
        XFree(data);
    return pid;
}

// Depth-first search that tests w itself before its children and stops at the first match. A match
// needs the exact title, the pid unless that is 0, and a window that is mapped along with all its
// ancestors. Returns 0 if there is none.
Window search(Display *dpy, Window w, const std::string &title, pid_t pid)
{
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) != 0 && name != nullptr) {
        bool match = title == name;
        XFree(name);
        XWindowAttributes attr;
        if (match && (pid == 0 || window_pid(dpy, w) == pid) && XGetWindowAttributes(dpy, w, &attr) &&
            attr.map_state == IsViewable)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n) != 0) {
        for (unsigned int i = 0; i < n && found == 0; ++i)
            found = search(dpy, kids[i], title, pid);
        if (kids != nullptr)
            XFree(kids);
    }
    return found;
}

} // namespace

Window find_window(Display *dpy, const std::string &title, pid_t pid, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    for (;;) {
        // XSync waits until the server has handled the requests sent so far. The tree is searched
        // before the deadline is checked, so there is at least one search.
        XSync(dpy, False);
        Window w = search(dpy, DefaultRootWindow(dpy), title, pid);
        if (w != 0 || now_ms() > end)
            return w;
        sleep_ms(20);
    }
}

rgb_image capture(Display *dpy, Window win)
{
    rgb_image img;
    XWindowAttributes attr;
    XSync(dpy, False);
    // A window that has gone, or one that cannot be read, gives an image of 0 x 0 with no pixels.
    if (XGetWindowAttributes(dpy, win, &attr) == 0)
        return img;
    XImage *xi = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attr.width),
                           static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
    if (xi == nullptr)
        return img;
    img.w = attr.width;
    img.h = attr.height;
    img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            unsigned long p = XGetPixel(xi, x, y);
            unsigned char *d = &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
            // Each mask picks out one channel, and its count of trailing zero bits is the shift
            // that brings it down to 0..255. With a green mask of 0xff00 the shift is 8, so pixel
            // 0x4c4d4e gives 0x4d.
            d[0] = static_cast<unsigned char>((p & xi->red_mask) >> __builtin_ctzl(xi->red_mask));
            d[1] = static_cast<unsigned char>((p & xi->green_mask) >> __builtin_ctzl(xi->green_mask));
            d[2] = static_cast<unsigned char>((p & xi->blue_mask) >> __builtin_ctzl(xi->blue_mask));
        }
    XDestroyImage(xi);
    return img;
}

rgb_image read_back(int w, int h)
{
    rgb_image img;
    img.w = w;
    img.h = h;
    std::vector<unsigned char> up(static_cast<size_t>(w) * h * 3);
    glReadBuffer(GL_BACK);
    // By default GL pads rows to a multiple of 4 bytes. A width of 101 takes 303 bytes, which
    // would be padded to 304 and run past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    img.px.resize(up.size());
    // GL returns the bottom row first, so the rows are copied in reverse: with h = 3, row 0 comes
    // from row 2 of up.
    for (int y = 0; y < h; ++y)
        memcpy(&img.px[static_cast<size_t>(y) * w * 3], &up[static_cast<size_t>(h - 1 - y) * w * 3],
               static_cast<size_t>(w) * 3);
    return img;
}

bool write_png(const rgb_image &img, const std::string &path)
{
    return stbi_write_png(path.c_str(), img.w, img.h, 3, img.px.data(), img.w * 3) != 0;
}

bool is_clear_grey(const unsigned char *rgb)
{
    return rgb[0] == rgb[1] && rgb[1] == rgb[2] && (rgb[0] == 76 || rgb[0] == 77);
}

bool wait_for_grey(Display *dpy, Window win, int x, int y, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    for (;;) {
        XSync(dpy, False);
        // Fetching one pixel keeps the poll cheap. A null result, as for a window not yet
        // viewable, counts as not grey yet and is tried again.
        XImage *xi = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
        if (xi != nullptr) {
            unsigned long p = XGetPixel(xi, 0, 0);
            XDestroyImage(xi);
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                          static_cast<unsigned char>(p >> 8),
                                          static_cast<unsigned char>(p)};
            if (is_clear_grey(rgb)) {
                // The swap lands as one image; give the server a moment to finish it.
                sleep_ms(100);
                return true;
            }
        }
        if (now_ms() > end)
            return false;
        sleep_ms(20);
    }
}

void close_window(Display *dpy, Window win)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window, so no window manager
    // is needed to close it.
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
}

void resize_window(Display *dpy, Window win, int w, int h)
{
    XResizeWindow(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Xlib buffers requests, and nothing here waits for a reply, so without the flush the resize
    // could stay unsent.
    XFlush(dpy);
}

void press_key(Display *dpy, Window win)
{
    // XTest key events go to whichever window has the focus, so it is set first.
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    KeyCode k = XKeysymToKeycode(dpy, XK_a);
    XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
    XTestFakeKeyEvent(dpy, esc, True, CurrentTime);
    XTestFakeKeyEvent(dpy, esc, False, CurrentTime);
    XFlush(dpy);
}

namespace {

// Presses or releases the keys without flushing; the callers flush once their whole sequence is
// queued.
void hold(Display *dpy, const std::vector<unsigned long> &keys, bool down)
{
    for (unsigned long k : keys)
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, static_cast<KeySym>(k)), down ? True : False, CurrentTime);
}

// The pointer moved to the window's (x, y).
void move_pointer(Display *dpy, Window win, int x, int y)
{
    Window child;
    int rx, ry;
    // XTest moves the pointer in root window coordinates, so the window's own are translated
    // first. The -1 below means the screen the pointer is on.
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
}

} // namespace

void click(Display *dpy, Window win, int x, int y)
{
    move_pointer(dpy, win, x, y);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

void press_keysym(Display *dpy, Window win, unsigned long key, const std::vector<unsigned long> &held)
{
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    // The server handles the events in the order sent: with Shift held, Shift goes down, the key
    // goes down and up, then Shift comes up.
    hold(dpy, held, true);
    const KeyCode k = XKeysymToKeycode(dpy, static_cast<KeySym>(key));
    XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    hold(dpy, held, false);
    XFlush(dpy);
}

void click_with(Display *dpy, Window win, int x, int y, const std::vector<unsigned long> &held)
{
    hold(dpy, held, true);
    click(dpy, win, x, y);
    hold(dpy, held, false);
    XFlush(dpy);
}

void drag(Display *dpy, Window win, int x0, int y0, int x1, int y1)
{
    move_pointer(dpy, win, x0, y0);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the steps even, and the last one lands exactly on the
        // end point: from 0 to 20 the x values run 2, 5, 7, 10, 12, 15, 17, 20. The flush and
        // pause after each let the program see separate movements.
        move_pointer(dpy, win, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        XFlush(dpy);
        sleep_ms(10);
    }
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

void checklist::check(bool ok, const std::string &what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += ok ? 0 : 1;
}

example_run::example_run(const std::string &binary, const std::string &title, int corner_x, int corner_y,
                         checklist *checks)
{
    constexpr int timeout_ms = 30000;
    // The members x and dir are constructed before this body runs, so the server has already
    // reported its display and the directory can be used.
    proc = spawn(binary, dir.path, {"DISPLAY=" + x.display});
    win = find_window(x.dpy, title, proc.pid, timeout_ms);
    checks->check(win != 0, "the window opens");
    // Without a window there is no pixel to wait for, so the program is killed and its error
    // output shown to explain the failed check.
    if (win == 0) {
        kill_child(proc);
        fprintf(stderr, "%s", proc.err().c_str());
        return;
    }
    checks->check(wait_for_grey(x.dpy, win, corner_x, corner_y, timeout_ms), "the frame is presented");
}

int example_run::close()
{
    close_window(x.dpy, win);
    // A program that ignores the request is killed after 30 seconds, and -1 is returned.
    return wait_exit(proc, 30000);
}

} // namespace support
