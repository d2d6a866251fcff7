// engine_sdl: the SDL_Renderer engine. Textures are SDL textures (ARGB8888, static,
// nearest-texel sampling): COVERAGE8 as white texels with the coverage as alpha,
// blended straight over; RGBA8 blended as premultiplied over (ONE, ONE_MINUS_SRC_ALPHA)
// where the backend takes that blend mode, and where it does not (the software
// renderer) stored with straight alpha, unpremultiplied on update, and drawn with
// SDL_BLENDMODE_BLEND: the same "over" up to the rounding of the colour of
// nearly transparent texels; a texel with colour but no alpha (an additive one) loses
// its colour there. Draws go into the renderer's current target with SDL_RenderGeometry,
// in the renderer's coordinates (its viewport's, under its scale). Any SDL_Renderer
// backend of SDL 2.0.18 or later.
#pragma once

#include "ren_core.h"

struct SDL_Renderer;

// An engine drawing with renderer (any SDL_Renderer backend, software included): *out
// filled in, out->user a record of the engine's own; false, nothing made, for a null
// renderer or out, or when memory runs out. The renderer must outlive the engine.
[[nodiscard]] bool engine_sdl_make(SDL_Renderer *renderer, ren_engine *out);

// Releases what engine_sdl_make made (textures are destroyed by destroy_texture before
// this); null is ignored.
void engine_sdl_release(void *user);

// What the engine's functions do with what they are given, beyond ren_engine's contract:
// create_texture is -1 for a format other than COVERAGE8 and RGBA8, a size SDL refuses
// or no memory. update_texture is -1 for a rectangle reaching outside the texture, a
// negative size, a stride shorter than a row, null pixels, or SDL's refusal; an empty
// rectangle is 0 and changes nothing. draw is -1 for a vertex count that is negative or
// not a multiple of 3, or SDL's refusal. A clip stands in for the program's during the
// draw, and a null one draws unclipped; a clip of no area (zero or negative width or
// height, or none of it in the viewport) draws nothing and is 0. Every call leaves the renderer's draw colour, draw
// blend mode, clip (enabled or not, and its rectangle) and target as it found them.
