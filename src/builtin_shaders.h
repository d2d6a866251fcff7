// builtin_shaders: the text of shaders/font_vertshader.glsl and
// shaders/font_fragshader.glsl, compiled into the library when it is built, so a
// program needs no shader files of its own.
#pragma once

struct shader_text {
    const char *text; // length bytes, not terminated
    int length;
};

extern const shader_text builtin_vertex_shader;
extern const shader_text builtin_fragment_shader;
