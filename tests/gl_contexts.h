// What the tests of ren's contexts share: the two kinds of OpenGL context they make,
// compatibility 3.0 and core 3.3, asked of SDL before a context is made, and ren's
// options for either way of sharing OpenGL.
#pragma once

#include <SDL2/SDL.h>
#include <string>

#include "ren_inspect.h"

struct gl_profile {
    const char *name;
    int major, minor, mask;
    bool compatibility; // the fixed-function state (pixel transfer, alpha test) is there
};
constexpr gl_profile compat_30 = {"compatibility 3.0", 3, 0, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY, true};
constexpr gl_profile core_33 = {"core 3.3", 3, 3, SDL_GL_CONTEXT_PROFILE_CORE, false};

inline void ask_for(const gl_profile &p)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, p.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, p.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, p.mask);
}

inline const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// DejaVu Sans Mono at 20 px, built-in shaders, quiet; in the context current at init
// (current) or in one of ren's own.
inline ren_options options(bool current)
{
    return {mono.c_str(), 20, nullptr, nullptr, nullptr, nullptr, current ? 1 : 0, 0};
}
