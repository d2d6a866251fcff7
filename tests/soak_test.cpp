// A long run in one context: the demo text drawn and presented 20,000 times. Resident memory
// must not grow once the first thousand draws have settled, and no GL error may
// be reported along the way.
#include <SDL2/SDL.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "ren_inspect.h"
#include "support.h"

namespace {

long resident_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (f != nullptr)
        fclose(f);
    return kib;
}

} // namespace

TEST(soak, twenty_thousand_draws_keep_memory_flat_and_raise_no_gl_error)
{
    support::gl_renderer gl(500, 500);
    ASSERT_TRUE(gl.ok) << ren_strerror();
    SDL_Window *win = gl.win;
    const support::run_dir &dir = gl.dir;

    // The trace goes to a file so the run's output can be searched for GL errors.
    std::string trace = dir.file("trace.txt");
    fflush(stdout);
    int saved = dup(1);
    ASSERT_NE(freopen(trace.c_str(), "w", stdout), nullptr);
    long settled = 0;
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(ren_render_text("ciao mamma", 0, 0, 100, 100, 12), 0);
        SDL_GL_SwapWindow(win); // a frame, as a program draws them: GL runs the work
        if (i == 999)
            settled = resident_kib();
    }
    long end = resident_kib();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    // A leak of even one byte per draw would add 19 KiB; allow page-level noise.
    // AddressSanitizer holds freed blocks back in its quarantine, so resident
    // memory grows there by design; LeakSanitizer checks that build instead.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(end - settled, 64) << "resident KiB after 1,000 draws: " << settled << ", after 20,000: " << end;
#else
    (void)settled;
    (void)end;
#endif
    EXPECT_EQ(ren_get_stats().last_draw_vertices, 60u);
    std::string out = support::read_file(trace);
    EXPECT_EQ(out.find("glError"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200000);
}
