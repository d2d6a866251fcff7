// engine_gl: the OpenGL engine. Draws a renderer's quads with the font program in
// ren's own GL context on a window, or in the program's context current when it
// starts (borrowed), whose state every call leaves as found. Owns the context (its
// own), the program, the vertex buffer and array, the viewport and scissor rules;
// atlas textures are the renderer's, made and destroyed through its engine record.
#pragma once

#include <cstdio>

#include "draw.h"
#include "renderer.h"

struct SDL_Window;
struct gl_engine;

// Starts an engine on window: a context of its own made (borrow false) or the
// current one adopted (borrow true; window may be null), GLEW started, OpenGL 3.0 or
// later required. The engine is left entered (see engine_hooks) until gl_engine_leave
// or gl_engine_free. REN_SUCCESS with *out set; else the REN_ERR code, nothing left
// made, and for REN_GLEW GLEW's own code in *glew_code.
[[nodiscard]] int gl_engine_start(SDL_Window *window, bool borrow, FILE *trace, gl_engine **out, int *glew_code);

// The font program from the shader files at the paths (null: the built-in stage),
// read as policy says, and the vertex buffer and array. REN_SUCCESS or its code.
[[nodiscard]] int gl_engine_build(gl_engine *e, const char *vertex_path, const char *fragment_path,
                                  on_missing policy);

// In its own context: the viewport as the drawable and a grey clear.
void gl_engine_clear(gl_engine *e);

// The engine's record and hooks for a renderer; user is e.
void gl_engine_fill(gl_engine *e, ren_engine *engine, engine_hooks *hooks);

// Ends the entering gl_engine_start left open.
void gl_engine_leave(gl_engine *e);

// Deletes what the engine made where it can be reached (at once while still entered
// from its start, whatever the names hold) and frees it; null is ignored.
void gl_engine_free(gl_engine *e);

// The viewport size later draws use in its own context (else the drawable's), and
// the scissor box of draws that name no clip.
void gl_engine_fix_viewport(gl_engine *e, int w, int h);
void gl_engine_set_scissor(gl_engine *e, int x, int y, int w, int h);
