// xwin: the window operations of the tests, from the command line.
//   xwin shot TITLE OUT.png [TIMEOUT_MS]   wait for the presented frame, save it
//   xwin close TITLE                       send WM_DELETE_WINDOW, as a close button does
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xwin shot TITLE OUT.png [TIMEOUT_MS] | xwin close TITLE\n");
        return 2;
    }
    std::string cmd = argv[1];
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        fprintf(stderr, "xwin: cannot open display\n");
        return 1;
    }
    int timeout = argc > 4 ? atoi(argv[4]) : 20000;
    Window win = support::find_window(dpy, argv[2], 0, timeout);
    if (win == 0) {
        fprintf(stderr, "xwin: no window titled \"%s\"\n", argv[2]);
        return 1;
    }
    if (cmd == "shot" && argc >= 4) {
        // The demo clears to grey and presents once; a grey corner means the frame is up.
        XWindowAttributes attr{};
        XGetWindowAttributes(dpy, win, &attr);
        if (!support::wait_for_grey(dpy, win, attr.width - 1, attr.height - 1, timeout))
            fprintf(stderr, "xwin: frame not seen; saving what the window shows\n");
        if (!support::write_png(support::capture(dpy, win), argv[3])) {
            fprintf(stderr, "xwin: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    if (cmd == "close") {
        support::close_window(dpy, win);
        XCloseDisplay(dpy);
        return 0;
    }
    fprintf(stderr, "xwin: unknown command %s\n", cmd.c_str());
    return 2;
}
