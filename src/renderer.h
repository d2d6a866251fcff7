// renderer: the record behind ren_renderer and ren_font, and what the engines built
// into ren (OpenGL, SDL_Renderer) and its process-wide calls need of the core beside
// the public calls: opening a font with a failure policy, the engine's extra hooks,
// the last failure of the process. No GL, no SDL.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "layout.h"
#include "ren_core.h"

// The counts of a renderer since it was made: draw calls, vertices in the last one,
// glyphs new to an atlas (misses), texture updates and the bytes they sent.
struct ren_stats {
    unsigned long draws;
    unsigned long last_draw_vertices;
    unsigned long misses;
    unsigned long atlas_uploads;
    unsigned long long bytes_uploaded;
};

// What an engine built into ren does beside its public record; every member is
// optional (null or 0) and a program's engine has none.
struct engine_hooks {
    // Around every call that reaches the engine: enter returns REN_SUCCESS, or the
    // REN_ERR code that ends the call with nothing done (the OpenGL engine's context
    // cannot be had); leave follows each successful enter. Calls nest.
    int (*enter)(void *user);
    void (*leave)(void *user);
    // Draws count vertices of the renderer's own quads, whole pixels and texels of a
    // texture of format (a ren_format) and tex_w x tex_h, in one colour (0..1 a
    // channel), as the public draw does. The OpenGL engine's shaders read these
    // units as they are. When set, the record's draw is not used.
    int (*draw_quads)(void *user, uintptr_t texture, int format, int tex_w, int tex_h, const v_text *quads,
                      int count, const std::array<float, 4> &colour, const ren_rect *clip);
    // Releases the engine's own state when its renderer is freed, after the fonts.
    void (*release)(void *user);
    // The largest texture side the engine takes; 0: no limit of its own.
    int max_texture_side;
};

// One font file's bytes, read once for every font of a renderer opened from it,
// whatever its size.
struct shared_file {
    char *bytes; // owned
    int size;
    dev_t device;
    ino_t inode;
    int users;
    shared_file *next;
};

struct system_found;

// The pages a font may have when it opens: 4,096 glyphs.
constexpr int ren_font_default_pages = 8;

// One face at one size: its atlas, the layout's memos of it and its pages' textures.
struct ren_font {
    layout_font text;    // text.atlas is the font's own
    ren_renderer *owner; // the renderer it belongs to
    shared_file *file;   // the bytes text.atlas reads; one of the renderer's
    // The engine's texture of each atlas page that has one (bit p of textured set):
    // every page the atlas holds, once drawing has asked for it.
    std::array<uintptr_t, font_most_pages> textures;
    uint64_t textured;
    ren_font *next;      // in the renderer's list of open fonts
    char *path;          // the file opened; owned
    float em;            // the em it was opened at; 0: opened at its atlas's pixel height
    char *pattern;       // the fontconfig pattern it was matched by; owned, null when opened by path
    system_found *found; // the fallbacks found for it on the system; owned, null while off
    // Since it opened: glyphs new to its atlas, uploads of its texture, bytes they sent.
    unsigned long misses, uploads;
    unsigned long long bytes_uploaded;
};

struct ren_renderer {
    ren_engine engine;
    engine_hooks hooks;
    layout_batch batch;
    ren_font *fonts;     // every open font, in the order opened
    ren_font *first;     // the font ren_font_close leaves alone (the default font); may be null
    shared_file *files;  // the font files its fonts read, each once
    std::array<float, 4> colour; // the text colour, 0..1 a channel
    int64_t max_atlas_bytes;     // the largest atlas image a font may have
    char *atlas_png_path;        // owned; null: the first font's atlas image is never written
    std::vector<ren_vertex> vertices; // a draw list for the public draw, kept between draws
    std::vector<v_text> page_quads;   // a font's quads grouped by page, kept between draws
    ren_stats stats;
    int error;                   // the last failure's REN_ERR code
    std::array<char, 512> detail; // its message when it says more than the code's; else empty
    ren_renderer *next;          // in the list of every renderer
};

// A renderer over engine and hooks, its text traced to trace (null: none) with the
// first font's atlas image written at atlas_png_path (null: never), atlases up to
// max_atlas_bytes (0: the default). Null with the last failure REN_ERRNO (ENOMEM).
[[nodiscard]] ren_renderer *renderer_make(const ren_engine &engine, const engine_hooks &hooks, FILE *trace,
                                          const char *atlas_png_path, int64_t max_atlas_bytes);

// How a resource that cannot be read is met: the demo's start-up ends the process
// with the reader's message, everything else reports it.
enum class on_missing { exit, report };

// What a font is opened at: a pixel height from ascent to descent, or an em; and
// which font of a collection.
struct font_size {
    bool em;
    float pixels; // the em
    int height;   // the pixel height, when not an em
    int face = 0;
};

// The font at path opened for r by rules (page 0's texture made and filled by r's
// engine, at most ren_font_default_pages pages), appended to r's fonts; null with
// *error set, nothing left made. The first font's atlas image is written, when r
// writes one, before its texture is made.
[[nodiscard]] ren_font *renderer_open_font(ren_renderer *r, const char *path, font_size size, layout_rules rules,
                                           on_missing policy, int *error);

// Fails a call on r (null: none) with code: r's error and the process's last
// failure both become code, their messages the code's. Always -1.
int renderer_fail(ren_renderer *r, int code);
// The last failure anywhere in the process, and its message.
[[nodiscard]] int renderer_last_error();
[[nodiscard]] const char *renderer_last_message();
// The message for any code: codes are reduced modulo the table's 14 entries.
[[nodiscard]] const char *ren_strerror_of(long code);

// Whether font is a font of a live renderer, still open.
[[nodiscard]] bool renderer_font_is_open(const ren_font *font);
