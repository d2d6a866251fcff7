// A GoogleTest fixture with the renderer started on a hidden W x H window in a
// fresh run directory, torn down after each case.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <memory>

#include "ren_inspect.h"
#include "support.h"

template <int W, int H>
struct gl_fixture : testing::Test {
    std::unique_ptr<support::gl_renderer> gl;
    void SetUp() override
    {
        gl = std::make_unique<support::gl_renderer>(W, H);
        ASSERT_TRUE(gl->ok) << ren_strerror() << " " << SDL_GetError();
    }
    void TearDown() override { gl.reset(); }
};
