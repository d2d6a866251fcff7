// ren: the public face of the renderer. Owns the options, the life cycle (the GL
// context, GLEW, the shared draw state and batch, every open font), which context
// each call works in, the error code and its messages, and turns each public call
// into layout (the walk over a string) and draw (the GL side). Leaves the window and SDL's lifetime to its caller and
// rasterising and caching to font.
#include "ren_inspect.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cmath>
#include <new>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "builtin_shaders.h"
#include "caret.h"
#include "edit.h"
#include "cache.h"
#include "font.h"
#include "fonts_by_name.h"
#include "layout.h"
#include "shape.h"
#include "spans.h"
#include "util.h"

struct system_found;

// One face at one pixel height: its atlas, the layout's memos of it and its texture.
// One font file's bytes, read once for every font opened from it, whatever its size.
struct shared_file {
    char *bytes; // owned
    int size;
    dev_t device;
    ino_t inode;
    int users;
    shared_file *next;
};

struct ren_font {
    layout_font text; // text.atlas is the font's own
    shared_file *file; // the bytes text.atlas reads; one of the renderer's
    unsigned int texture;
    ren_font *next; // in the renderer's list of open fonts
    char *path;     // the file opened; owned
    float em;       // the em it was opened at; 0: opened at its atlas's pixel height
    char *pattern;  // the fontconfig pattern it was matched by; owned, null when opened by path
    system_found *found; // the fallbacks found for it on the system; owned, null while off
    // Since it opened: glyphs new to its atlas, uploads of its texture, bytes they sent.
    unsigned long misses, uploads;
    unsigned long long bytes_uploaded;
};

namespace {


// Everything init makes; all zero before it and after ren_free.
struct renderer {
    bool ready;     // init succeeded and ren_free has not run since
    bool gl_loaded; // GLEW's entry points are there to release GL objects with
    SDL_Window *window;
    SDL_GLContext gl; // ren's own context; null in the program's
    bool borrowed;  // drawing in the program's context, not one of ren's own
    // The program's context ren started in, the only one its objects are in, and
    // whether it was found made anew under the same pointer value: then ren's names
    // name nothing of ren's any more.
    SDL_GLContext host;
    bool host_lost;
    bool fixed_viewport; // ren_update_viewport fixed the size; else the drawable's
    char *atlas_png_path; // owned copy; null: the default font's atlas is never written
    int64_t max_atlas_bytes; // the largest atlas image a font may have
    draw_state gpu;
    layout_batch batch;
    ren_font *fonts;      // every open font, the default one first
    shared_file *files;   // the font files they read, each once
};
renderer ren;

// The last failure outlives the renderer it happened in: it is what ren_strerror
// tells after a failed init.
int ren_errno = REN_SUCCESS;
// The message of the last failure when it says more than its code's (a font
// pattern that matched nothing, say); empty otherwise.
std::array<char, 512> failure_detail{};

int fail(int code)
{
    ren_errno = code;
    failure_detail[0] = '\0';
    return -1;
}

// work's REN_ERR code, or the code of what it threw: memory running out anywhere
// below (ren's own storage, HarfBuzz, FriBidi, ICU) is REN_ERRNO with ENOMEM, a
// font whose substitutions run away REN_FONT. No exception leaves the library, and
// everything below keeps its state whole when one is thrown.
template <typename Work>
int guarded(Work work)
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return REN_ERRNO;
    } catch (const shaping_refused &) {
        return REN_FONT;
    }
}

// Before init and after ren_free the record is empty: nothing to draw with.
bool not_ready()
{
    if (ren.ready)
        return false;
    ren_errno = REN_INVAL;
    return true;
}

} // namespace

// >>errors ---------------------------------------------------------------------------

namespace {

constexpr std::array<const char *, 14> ren_err_msg = {
    "Success",
    "Look at errno",
    "Invalid or NULL arguments",
    "Failed to create opengl vertex shader",
    "Failed to create opengl fragment shader",
    "Failed to create opengl program",
    "Failed to compile shaders",
    "Failed to link shaders",
    "Failed to create texture",
    "Failed to create SDL OpenGL context",
    "GLEW Error",
    "Font Error",
    "Failed to create opengl buffer",
    "Failed to get uniform location",
};

} // namespace

const char *ren_strerror_of(long code)
{
    auto wide = static_cast<uint64_t>(static_cast<int64_t>(code));
    return ren_err_msg[wide % ren_err_msg.size()];
}

const char *ren_strerror()
{
    return failure_detail[0] != '\0' ? failure_detail.data() : ren_strerror_of(ren_errno);
}

int ren_error()
{
    return ren_errno;
}

// >>resources ------------------------------------------------------------------------

namespace {

// How a resource that cannot be read is met: the demo's init ends the process
// with the reader's message, a program's init reports it.
enum class on_missing { exit, report };

// The whole file at path into *buf, as the policy says: false (errno set) only
// when reporting.
bool read_by(on_missing policy, const char *path, char **buf, int *len)
{
    if (policy == on_missing::exit) {
        dump_file(path, buf, len);
        return true;
    }
    return read_file(path, buf, len) == 0;
}

// One stage from the file at path, or from the built-in text when path is null.
// 0 with *error set on failure.
GLuint compile_stage(const char *path, shader_text builtin, bool vertex, on_missing policy, int *error)
{
    if (path == nullptr)
        return draw_shader(builtin, vertex, error);
    char *file = nullptr;
    int len = 0;
    if (!read_by(policy, path, &file, &len)) {
        *error = REN_ERRNO;
        return 0;
    }
    GLuint shader = draw_shader({file, len}, vertex, error);
    efree(file);
    return shader;
}

// The font program. A vertex stage that fails stops the build before the fragment
// file is read.
int build_program(const ren_options *o, on_missing policy)
{
    int error = REN_SUCCESS;
    GLuint vs = compile_stage(o->vertex_shader_path, builtin_vertex_shader, true, policy, &error);
    if (vs == 0)
        return error;
    GLuint fs = compile_stage(o->fragment_shader_path, builtin_fragment_shader, false, policy, &error);
    if (fs == 0) {
        glDeleteShader(vs);
        return error;
    }
    return draw_program_link(vs, fs, &ren.gpu.program);
}

char *copy_of(const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s) + 1;
    return static_cast<char *>(memcpy(xmalloc(n), s, n));
}

} // namespace

// >>fonts ----------------------------------------------------------------------------

namespace {

bool is_default(const ren_font *f)
{
    return f != nullptr && f == ren.fonts;
}

// Whether f is a font of this renderer still open: only such a handle is followed.
bool is_open(const ren_font *f)
{
    for (const ren_font *open = ren.fonts; f != nullptr && open != nullptr; open = open->next)
        if (open == f)
            return true;
    return false;
}

void dump_atlas(const ren_font *f)
{
    if (is_default(f) && ren.atlas_png_path != nullptr)
        font_dump(f->text.atlas, ren.atlas_png_path);
}

// Whether the program's context ren started in is current and still holds ren's
// objects. Any other context current, or none, is told by SDL's record alone, with no
// GL call. SDL may give a context made anew the pointer value of a destroyed one, so
// under the same pointer ren's names are checked to still be its objects; when they
// are not, the context is another for good: nothing of ren's is in it any more.
bool in_host_context()
{
    if (ren.host_lost || SDL_GL_GetCurrentContext() != ren.host)
        return false;
    if (!draw_objects_are_ours(&ren.gpu)) {
        ren.host_lost = true;
        return false;
    }
    return true;
}

// Runs gl where ren's objects are, GL names belonging to one context: in ren's own,
// made current for it when another (or none) is and that one current again after,
// or in the program's, its state as it was after. False, gl not run, when ren's own
// context cannot be made current or the program's ren started in is not the current
// one: ren's names would reach that one's objects.
template <typename Gl>
bool reach_objects(Gl gl)
{
    if (!ren.gl_loaded)
        return false;
    if (ren.borrowed) {
        if (!in_host_context())
            return false;
        const draw_saved saved = draw_take_over(ren.gpu.features);
        gl();
        draw_give_back(&saved);
        return true;
    }
    if (ren.gl == nullptr)
        return false;
    SDL_GLContext callers = SDL_GL_GetCurrentContext();
    SDL_Window *callers_window = SDL_GL_GetCurrentWindow();
    const bool switching = callers != ren.gl;
    if (switching && SDL_GL_MakeCurrent(ren.window, ren.gl) != 0)
        return false;
    gl();
    if (switching)
        SDL_GL_MakeCurrent(callers_window, callers);
    return true;
}

// A call's result from gl run where ren's objects are: gl's own (0 or -1), or -1
// with REN_CONTEXT when they cannot be reached.
template <typename Gl>
int call_with_objects(Gl gl)
{
    int result = -1;
    if (!reach_objects([&] { result = gl(); }))
        return fail(REN_CONTEXT);
    return result;
}

void forget_found(ren_font *f);

// The font's memory; the caller unlinks it first and deletes its texture where it can.
// The bytes of the font file at path: those of a file already open when it is the
// same file (device and inode) or holds the same bytes, else read now; a user more
// either way. Null with *error set when it cannot be read.
shared_file *share_file(const char *path, on_missing policy, int *error)
{
    struct stat st {};
    const bool regular = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    for (shared_file *s = ren.files; regular && s != nullptr; s = s->next)
        if (s->device == st.st_dev && s->inode == st.st_ino && s->size == st.st_size) {
            ++s->users;
            return s;
        }
    char *bytes = nullptr;
    int size = 0;
    if (!read_by(policy, path, &bytes, &size)) {
        *error = REN_ERRNO;
        return nullptr;
    }
    for (shared_file *s = ren.files; s != nullptr; s = s->next)
        if (s->size == size && memcmp(s->bytes, bytes, static_cast<size_t>(size)) == 0) {
            efree(bytes);
            ++s->users;
            return s;
        }
    shared_file *s = nullptr;
    *error = guarded([&] {
        s = static_cast<shared_file *>(xcalloc(1, sizeof(shared_file)));
        return int{REN_SUCCESS};
    });
    if (s == nullptr) {
        efree(bytes);
        return nullptr;
    }
    *s = {bytes, size, regular ? st.st_dev : 0, regular ? st.st_ino : 0, 1, ren.files};
    ren.files = s;
    return s;
}

// One user less of s; its bytes go with the last.
void release_file(shared_file *s)
{
    if (s == nullptr || --s->users > 0)
        return;
    for (shared_file **link = &ren.files; *link != nullptr; link = &(*link)->next)
        if (*link == s) {
            *link = s->next;
            break;
        }
    efree(s->bytes);
    efree(s);
}

void free_font(ren_font *f)
{
    if (f == nullptr)
        return;
    forget_found(f);
    font_free(f->text.atlas);
    layout_font_free(&f->text);
    release_file(f->file);
    efree(f->path);
    efree(f->pattern);
    efree(f);
}

// What a font is opened at: a pixel height from ascent to descent, or an em; and
// which font of a collection.
struct font_size {
    bool em;
    float pixels; // the em
    int height;   // the pixel height, when not an em
    int face = 0;
};

// The font at path, loaded at size, with its texture, laid out by rules, appended
// to the open fonts; null with *error set on failure, nothing left made. The
// default font's atlas image is written once it is loaded, before its texture is
// made.
ren_font *open_font(const char *path, font_size size, layout_rules rules, on_missing policy, int *error)
{
    shared_file *file = share_file(path, policy, error);
    if (file == nullptr)
        return nullptr;
    font_atlas *atlas = nullptr;
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    font_load_result loaded = font_unusable;
    *error = guarded([&] {
        atlas = font_init();
        atlas->face = size.face;
        loaded = size.em ? font_load_file_em(atlas, file->bytes, file->size, size.pixels, max_side,
                                             ren.max_atlas_bytes, false)
                         : font_load_file(atlas, file->bytes, file->size, size.height, max_side,
                                          ren.max_atlas_bytes, false);
        return REN_SUCCESS;
    });
    if (*error != REN_SUCCESS || loaded != font_loaded) {
        font_free(atlas);
        release_file(file);
        if (*error == REN_SUCCESS)
            *error = loaded == font_too_large ? REN_TEXTURE : REN_FONT;
        return nullptr;
    }
    if (ren.fonts == nullptr && ren.atlas_png_path != nullptr)
        font_dump(atlas, ren.atlas_png_path);
    unsigned int texture = 0;
    *error = draw_atlas_texture(atlas, &texture);
    if (*error != REN_SUCCESS) {
        font_free(atlas);
        release_file(file);
        return nullptr;
    }
    ren_font *f = nullptr;
    *error = guarded([&] {
        f = static_cast<ren_font *>(xcalloc(1, sizeof(ren_font)));
        f->path = copy_of(path);
        f->em = size.em ? size.pixels : 0;
        f->text = layout_font_make(atlas, f, rules);
        return REN_SUCCESS;
    });
    if (*error != REN_SUCCESS) {
        if (f != nullptr)
            efree(f->path);
        efree(f);
        glDeleteTextures(1, &texture);
        font_free(atlas);
        release_file(file);
        return nullptr;
    }
    f->file = file;
    f->texture = texture;
    ren_font **end = &ren.fonts;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = f;
    return f;
}

} // namespace

// >>context --------------------------------------------------------------------------

namespace {

// ren's GL objects deleted by name, in the context the caller has made sure they
// are in.
void delete_objects()
{
    for (ren_font *f = ren.fonts; f != nullptr; f = f->next) {
        glDeleteTextures(1, &f->texture);
        f->texture = 0;
    }
    draw_teardown(&ren.gpu);
}

// Frees the memory the record holds and empties it; ren's own context goes with it,
// taking whatever GL objects are left in it. Names not deleted before are forgotten.
void forget_all()
{
    if (ren.gl != nullptr)
        SDL_GL_DeleteContext(ren.gl);
    while (ren_font *f = ren.fonts) {
        ren.fonts = f->next;
        free_font(f);
    }
    layout_batch_free(&ren.batch);
    efree(ren.atlas_png_path);
    ren = renderer{};
}

// Releases whatever the record holds, in any state init can leave it, and empties
// it. GL objects go before their context, when ren's objects can be reached; else
// they are left to their context, which deletes them with itself.
void release()
{
    (void)reach_objects(delete_objects);
    forget_all();
}

// GLEW's entry points for the current context, which must be OpenGL 3.0 or later:
// buffers, vertex arrays, shaders and the one-channel GL_RED texture need it. 0;
// GLEW's own code, or -1 with REN_CONTEXT.
int start_gl()
{
    // Core-profile contexts list their extensions one by one, which GLEW only reads
    // when told to; the way it probes first leaves an error behind, taken here in
    // ren's own context (in the program's, its pending errors are its own to read).
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        ren_errno = REN_GLEW;
        return static_cast<int>(glew);
    }
    if (!ren.borrowed)
        while (glGetError() != GL_NO_ERROR) {
        }
    // GLEW's own version flags are set from the entry points it found once it is
    // told to look for all of them, so the context's version string is read here.
    const auto *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int major = 0;
    if (version == nullptr || sscanf(version, "%d", &major) != 1 || major < 3)
        return fail(REN_CONTEXT);
    ren.gpu.features = draw_features_of_current();
    ren.gl_loaded = true;
    return 0;
}

// The steps of init after the context: a failure returns at once and leaves its
// partial state for release. The demo's font keeps the cell's lines and whole
// pixels it has always been drawn with; a program's lays out by the font's own.
int load_resources(const ren_options *o, on_missing policy)
{
    ren.max_atlas_bytes = o->max_atlas_bytes > 0 ? o->max_atlas_bytes : font_default_max_image_bytes;
    if (int code = guarded([&] {
            ren.atlas_png_path = copy_of(o->atlas_png_path);
            ren.batch = layout_batch_make(o->trace);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS)
        return fail(code);
    int error = REN_SUCCESS;
    const layout_rules rules = policy == on_missing::exit ? layout_rules::cells : layout_rules::font;
    if (open_font(o->font_path, {false, 0, o->pixel_height}, rules, policy, &error) == nullptr)
        return fail(error);
    if (int code = build_program(o, policy); code != REN_SUCCESS)
        return fail(code);
    if (int code = draw_setup(&ren.gpu, o->trace); code != REN_SUCCESS)
        return fail(code);
    ren.gpu.borrowed = ren.borrowed;
    return 0;
}

// Init in a context of ren's own on w, which keeps the state text needs from here on.
int bring_up_own(SDL_Window *w, const ren_options *o, on_missing policy)
{
    ren.window = w;
    ren.gl = SDL_GL_CreateContext(w);
    if (ren.gl == nullptr)
        return fail(REN_CONTEXT);
    if (int result = start_gl(); result != 0)
        return result;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    if (int result = load_resources(o, policy); result != 0)
        return result;
    SDL_GL_GetDrawableSize(w, &ren.gpu.width, &ren.gpu.height);
    // No scissor box has been applied yet, so GL's default (the whole window) holds.
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

// Init in the program's context, current now: the one ren's objects will be in and
// every later call must find current. What init changes there is put back, whatever
// the outcome; objects of a failed init are deleted here and now, as the program's
// and ren's names cannot be told apart once its program is missing.
int bring_up_in_programs(SDL_Window *w, const ren_options *o, on_missing policy)
{
    ren.window = w;
    ren.host = SDL_GL_GetCurrentContext();
    if (ren.host == nullptr)
        return fail(REN_CONTEXT);
    if (int result = start_gl(); result != 0)
        return result;
    const draw_saved saved = draw_take_over(ren.gpu.features);
    const int result = load_resources(o, policy);
    if (result != 0)
        delete_objects();
    draw_give_back(&saved);
    return result;
}

int init(SDL_Window *w, const ren_options *o, on_missing policy)
{
    if (o == nullptr || (w == nullptr && o->use_current_context == 0) || o->font_path == nullptr ||
        o->pixel_height <= 0 || ren.ready)
        return fail(REN_INVAL);
    ren.borrowed = o->use_current_context != 0;
    SDL_GLContext callers = SDL_GL_GetCurrentContext();
    SDL_Window *callers_window = SDL_GL_GetCurrentWindow();
    const int result = ren.borrowed ? bring_up_in_programs(w, o, policy) : bring_up_own(w, o, policy);
    if (result != 0) {
        // The cause outlives the clean-up, errno included.
        const int saved_errno = errno;
        if (ren.borrowed)
            forget_all(); // its objects are deleted already
        else
            release();
        errno = saved_errno;
    }
    // ren's own context, made current by its making, stays so only when the program
    // had none current: programs that draw in ren's context count on that.
    if (!ren.borrowed && callers != nullptr)
        SDL_GL_MakeCurrent(callers_window, callers);
    if (result != 0)
        return result;
    ren.ready = true;
    return 0;
}

} // namespace

int ren_init_with(SDL_Window *w, const ren_options *options)
{
    return init(w, options, on_missing::report);
}

int ren_init(SDL_Window *w)
{
    const ren_options demo = {
        "./monospace.ttf", 20, "./font_vertshader.glsl", "./font_fragshader.glsl", "./atlas.png", stdout, 0, 0,
    };
    return init(w, &demo, on_missing::exit);
}

int ren_free()
{
    release();
    return 0;
}

namespace {

ren_font *open_font_sized(const char *path, font_size size)
{
    if (not_ready())
        return nullptr;
    const bool positive = size.em ? size.pixels > 0 && std::isfinite(size.pixels) : size.height > 0;
    if (path == nullptr || !positive) {
        fail(REN_INVAL);
        return nullptr;
    }
    int error = REN_SUCCESS;
    ren_font *f = nullptr;
    if (!reach_objects([&] { f = open_font(path, size, layout_rules::font, on_missing::report, &error); }))
        error = REN_CONTEXT;
    if (f == nullptr)
        fail(error);
    return f;
}

} // namespace

ren_font *ren_font_open(const char *path, int pixel_height)
{
    return open_font_sized(path, {false, 0, pixel_height});
}

ren_font *ren_font_open_em(const char *path, float em_pixels)
{
    return open_font_sized(path, {true, em_pixels, 0});
}

// >>fonts by name --------------------------------------------------------------------

// A font's fallbacks found on the system: the pattern they are sorted by, the code
// points already asked about (one bit each), the files tried and the fonts opened.
struct system_found {
    std::string pattern;
    std::vector<bool> asked;
    std::vector<std::string> tried;
    std::vector<ren_font *> opened;
};

namespace {

// The most fonts the system may give one font: each costs an atlas and a texture.
constexpr size_t most_found = 16;
constexpr uint32_t code_points = 0x110000;

void forget_found(ren_font *f)
{
    delete f->found;
    f->found = nullptr;
}

// Closes the fonts ren found for f and forgets what it asked.
void close_found(ren_font *f)
{
    system_found *found = f->found;
    if (found == nullptr)
        return;
    f->found = nullptr;
    for (ren_font *opened : found->opened)
        ren_font_close(opened);
    delete found;
}

font_size size_of(const ren_font *f)
{
    return f->em > 0 ? font_size{true, f->em, 0} : font_size{false, 0, f->text.atlas->size};
}

// Adds the files f already draws with: its own and its fallbacks'.
void add_drawn_files(const ren_font *f, std::vector<std::string> *files)
{
    files->push_back(f->path);
    for (int i = 0; i < f->text.fallback_count; ++i)
        files->push_back(static_cast<const ren_font *>(f->text.fallbacks[i]->owner)->path);
}

// The layout's finder: the first font of the system's sorted list that covers cp,
// not yet tried for this font and mapping it once opened, opened at f's size and
// appended to its fallbacks. A code point is asked about once; when ren's objects
// cannot be reached to open a font it is asked again later.
void find_on_system(layout_font *text, unsigned int cp)
{
    auto *f = static_cast<ren_font *>(text->owner);
    system_found *found = f->found;
    if (found == nullptr || cp >= code_points || found->asked[cp])
        return;
    std::vector<std::string> skip = found->tried;
    add_drawn_files(f, &skip);
    system_font file;
    while (found->opened.size() < most_found && system_font_covering(found->pattern, cp, skip, &file)) {
        ren_font *opened = nullptr;
        int error = REN_SUCCESS;
        font_size size = size_of(f);
        size.face = file.index;
        if (!reach_objects([&] {
                opened = open_font(file.path.c_str(), size, layout_rules::font, on_missing::report, &error);
            }))
            return;
        found->tried.push_back(file.path);
        skip.push_back(file.path);
        if (opened == nullptr)
            continue;
        if (font_code_metrics(opened->text.atlas, cp).glyph == 0) {
            ren_font_close(opened);
            continue;
        }
        // Listed before it is added, so that closing f closes it whatever happens next.
        found->opened.push_back(opened);
        (void)layout_add_fallback(&f->text, &opened->text);
        break;
    }
    found->asked[cp] = true;
}

// name as a fontconfig pattern of that family alone: its separators escaped.
std::string family_pattern(const std::string &name)
{
    std::string pattern;
    for (char c : name) {
        if (c == '\\' || c == '-' || c == ':' || c == ',')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// What f's fallbacks are sorted by: the pattern it was matched by, else its file's
// family, else sans-serif.
std::string pattern_of(const ren_font *f)
{
    if (f->pattern != nullptr)
        return f->pattern;
    const std::string family = system_font_family(f->path);
    return family.empty() ? "sans-serif" : family_pattern(family);
}

// Fails with REN_FONT and a message naming the pattern and what became of it.
void fail_naming(const char *pattern, const char *what)
{
    fail(REN_FONT);
    snprintf(failure_detail.data(), failure_detail.size(), "%s: \"%.200s\" %s", ren_strerror_of(REN_FONT), pattern,
             what);
}

ren_font *open_by_name(const char *pattern, font_size size)
{
    if (not_ready())
        return nullptr;
    const bool positive = size.em ? size.pixels > 0 && std::isfinite(size.pixels) : size.height > 0;
    if (pattern == nullptr || !positive) {
        fail(REN_INVAL);
        return nullptr;
    }
    system_font file;
    system_match match = system_match::no_fonts;
    if (int code = guarded([&] {
            match = system_font_match(pattern, &file);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS) {
        fail(code);
        return nullptr;
    }
    if (match != system_match::found) {
        fail_naming(pattern, match == system_match::unparsable ? "is not a font pattern" : "matches no font");
        return nullptr;
    }
    size.face = file.index;
    ren_font *f = open_font_sized(file.path.c_str(), size);
    if (f == nullptr) {
        const bool unusable = ren_errno == REN_FONT || (ren_errno == REN_ERRNO && errno != ENOMEM);
        if (unusable)
            fail_naming(pattern, "matches a file that cannot be opened as a font");
        return nullptr;
    }
    if (int code = guarded([&] {
            f->pattern = copy_of(pattern);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS) {
        ren_font_close(f);
        fail(code);
        return nullptr;
    }
    return f;
}

} // namespace

ren_font *ren_font_open_name(const char *pattern, int pixel_height)
{
    return open_by_name(pattern, {false, 0, pixel_height});
}

ren_font *ren_font_open_name_em(const char *pattern, float em_pixels)
{
    return open_by_name(pattern, {true, em_pixels, 0});
}

const char *ren_font_path(const ren_font *font)
{
    if (!is_open(font)) {
        fail(REN_INVAL);
        return nullptr;
    }
    return font->path;
}

int ren_font_set_system_fallback(ren_font *font, int on)
{
    if (not_ready())
        return -1;
    if (!is_open(font))
        return fail(REN_INVAL);
    if (on == 0) {
        close_found(font);
        font->text.find_fallback = nullptr;
        return 0;
    }
    if (font->found != nullptr)
        return 0;
    if (int code = guarded([&] {
            font->found = new system_found{pattern_of(font), std::vector<bool>(code_points), {}, {}};
            layout_set_fallback_finder(&font->text, find_on_system);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS) {
        forget_found(font);
        return fail(code);
    }
    return 0;
}

long ren_system_font_lookups()
{
    return system_font_lookups();
}

long ren_font_missing_glyphs(ren_font *font, const char *str)
{
    if (not_ready())
        return -1;
    if (!is_open(font))
        return fail(REN_INVAL);
    long missing = 0;
    if (int code = guarded([&] {
            missing = static_cast<long>(layout_missing_glyphs(&font->text, str));
            return REN_SUCCESS;
        });
        code != REN_SUCCESS)
        return fail(code);
    return missing;
}

void ren_font_close(ren_font *font)
{
    if (font == nullptr || is_default(font))
        return;
    // The fonts ren found for it go first: they are ren's, not the program's.
    if (is_open(font))
        close_found(font);
    // Only a handle still in the list is followed: one closed already, or one of a
    // renderer since freed, is not touched.
    for (ren_font **link = &ren.fonts; *link != nullptr; link = &(*link)->next) {
        if (*link != font)
            continue;
        *link = font->next;
        for (ren_font *other = ren.fonts; other != nullptr; other = other->next)
            layout_remove_fallback(&other->text, &font->text);
        // Where ren's objects cannot be reached the texture is left to its context.
        (void)reach_objects([font] { glDeleteTextures(1, &font->texture); });
        free_font(font);
        return;
    }
}

int ren_font_add_fallback(ren_font *font, ren_font *fallback)
{
    if (not_ready())
        return -1;
    if (!is_open(font) || !is_open(fallback))
        return fail(REN_INVAL);
    bool added = false;
    if (int code = guarded([&] {
            added = layout_add_fallback(&font->text, &fallback->text);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS)
        return fail(code);
    if (!added)
        return fail(REN_INVAL);
    return 0;
}

int ren_font_set_shaping(ren_font *font, int on)
{
    if (not_ready())
        return -1;
    if (!is_open(font))
        return fail(REN_INVAL);
    font->text.shaping = on != 0;
    return 0;
}

int ren_font_set_subpixel(ren_font *font, int on)
{
    if (not_ready())
        return -1;
    if (!is_open(font))
        return fail(REN_INVAL);
    font->text.subpixel = on != 0;
    return 0;
}

ren_font *ren_default_font()
{
    return ren.ready ? ren.fonts : nullptr;
}

int ren_font_metrics(const ren_font *font, ren_metrics *out)
{
    if (!is_open(font) || out == nullptr)
        return fail(REN_INVAL);
    const layout_font &text = font->text;
    out->pixel_height = text.atlas->size;
    out->ascent = text.ascent;
    out->descent = text.descent;
    out->line_gap = text.line_gap;
    out->line_height = text.line_height;
    out->baseline = text.baseline;
    out->em_64 = text.em_64;
    return 0;
}

int ren_update_viewport(int w, int h)
{
    if (not_ready())
        return -1;
    ren.fixed_viewport = true;
    ren.gpu.width = w;
    ren.gpu.height = h;
    return 0;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    if (not_ready())
        return -1;
    ren.gpu.has_scissor = true;
    ren.gpu.s_x = x;
    ren.gpu.s_y = y;
    ren.gpu.s_w = w;
    ren.gpu.s_h = h;
    return 0;
}

int ren_set_text_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    if (not_ready())
        return -1;
    ren.gpu.text_color = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    return 0;
}

void ren_set_kerning(bool on)
{
    if (ren_font *f = ren_default_font())
        f->text.kerning = on && font_kerns(f->text.atlas);
}

font_atlas *ren_atlas()
{
    ren_font *f = ren_default_font();
    return f == nullptr ? nullptr : f->text.atlas;
}

font_atlas *ren_font_atlas(ren_font *font)
{
    return font == nullptr ? nullptr : font->text.atlas;
}

ren_stats ren_get_stats()
{
    return ren.gpu.stats;
}

unsigned int ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return draw_texture_2d(GL_RED, buf, w, h, upscale, downscale, &ren_errno);
}

unsigned int ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return draw_texture_2d(GL_RGB, buf, w, h, upscale, downscale, &ren_errno);
}

unsigned int ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return draw_texture_2d(GL_RGBA, buf, w, h, upscale, downscale, &ren_errno);
}

// >>drawing --------------------------------------------------------------------------

namespace {

// One drawing call: its font and clip, and whether the default font's atlas changed.
struct text_call {
    ren_font *font;
    const draw_clip *clip;
    bool atlas_changed;
};

ren_font *owner_of(layout_font *f)
{
    return static_cast<ren_font *>(f->owner);
}

int draw_waiting(ren_font *f, const draw_clip *clip)
{
    int code = draw_quads(&ren.gpu, f->texture, f->text.atlas, &f->text.pending.quads, clip);
    layout_quads_empty(&f->text.pending);
    return code;
}

int draw_early(void *user, layout_font *font)
{
    return draw_waiting(owner_of(font), static_cast<text_call *>(user)->clip);
}

int upload(void *user, layout_font *font)
{
    ren_font *f = owner_of(font);
    if (is_default(f))
        static_cast<text_call *>(user)->atlas_changed = true;
    ++ren.gpu.stats.misses;
    ++f->misses;
    const ren_stats before = ren.gpu.stats;
    draw_atlas_upload(&ren.gpu, f->texture, f->text.atlas);
    f->uploads += ren.gpu.stats.atlas_uploads - before.atlas_uploads;
    f->bytes_uploaded += ren.gpu.stats.bytes_uploaded - before.bytes_uploaded;
    return REN_SUCCESS;
}

// Lays str out for call, each glyph pending in its own font. In ren's own context
// the viewport follows the window's drawable size unless the program fixed one.
int lay_out(text_call *call, const char *str, int x, int y)
{
    if (!ren.borrowed && !ren.fixed_viewport)
        SDL_GL_GetDrawableSize(ren.window, &ren.gpu.width, &ren.gpu.height);
    const layout_target target = {call, draw_early, upload};
    int code = layout_text(&call->font->text, &ren.batch, str, x, y, &target);
    // The atlas image is written once per call, with what the call left in it.
    if (call->atlas_changed)
        dump_atlas(ren.fonts);
    return code == REN_SUCCESS ? 0 : fail(code);
}

// The call's quads: its font's, then each fallback's that has any, one draw each.
int draw_pending(text_call *call)
{
    int code = draw_waiting(call->font, call->clip);
    const layout_font &text = call->font->text;
    for (int i = 0; i < text.fallback_count; ++i)
        if (text.fallbacks[i]->pending.quads.idx > 0) {
            const int fallback_code = draw_waiting(owner_of(text.fallbacks[i]), call->clip);
            code = code != REN_SUCCESS ? code : fallback_code;
        }
    return code;
}

bool usable(const ren_font *font)
{
    if (not_ready())
        return false;
    if (!is_open(font)) {
        ren_errno = REN_INVAL;
        return false;
    }
    return true;
}

} // namespace

int ren_font_draw(ren_font *font, const char *str, int x, int y, const ren_rect *clip)
{
    if (!usable(font))
        return -1;
    draw_clip box{};
    if (clip != nullptr)
        box = {clip->x, clip->y, clip->w, clip->h};
    text_call call = {font, clip == nullptr ? nullptr : &box, false};
    return call_with_objects([&] {
        if (lay_out(&call, str, x, y) != 0)
            return -1;
        if (int code = draw_pending(&call); code != REN_SUCCESS)
            return fail(code);
        return 0;
    });
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size;
    const ren_rect clip = {x, y, w, h};
    return ren_font_draw(ren_default_font(), str, x, y, &clip);
}

int ren_layout_text(const char *str, int x, int y, int w, int h)
{
    ren_font *f = ren_default_font();
    if (!usable(f))
        return -1;
    const draw_clip box = {x, y, w, h};
    text_call call = {f, &box, false};
    return call_with_objects([&] { return lay_out(&call, str, x, y); });
}

int ren_font_layout(ren_font *font, const char *str, int x, int y)
{
    if (!usable(font))
        return -1;
    text_call call = {font, nullptr, false};
    return call_with_objects([&] { return lay_out(&call, str, x, y); });
}

void ren_font_discard(ren_font *font)
{
    if (font == nullptr)
        return;
    layout_quads_empty(&font->text.pending);
    for (int i = 0; i < font->text.fallback_count; ++i)
        layout_quads_empty(&font->text.fallbacks[i]->pending);
}

void ren_print_trace(const font_glyph *g)
{
    if (ren_font *f = ren_default_font())
        layout_print_trace(&f->text, &ren.batch, g);
}

void ren_discard_batch()
{
    if (ren_font *f = ren_default_font())
        layout_quads_empty(&f->text.pending);
}

const vtstack *ren_batch()
{
    static const vtstack none{};
    ren_font *f = ren_default_font();
    return f == nullptr ? &none : &f->text.pending.quads;
}

// >>measuring ------------------------------------------------------------------------

int ren_font_measure(ren_font *font, const char *str, int *width, int *height)
{
    if (!usable(font))
        return -1;
    if (width == nullptr || height == nullptr)
        return fail(REN_INVAL);
    if (int code = guarded([&] {
        layout_measure(&font->text, str, width, height);
        return int{REN_SUCCESS};
    });
        code != REN_SUCCESS)
        return fail(code);
    return 0;
}

int ren_font_fit(ren_font *font, const char *str, int max_width, int *bytes, int *width)
{
    if (!usable(font))
        return -1;
    if (bytes == nullptr || width == nullptr)
        return fail(REN_INVAL);
    if (int code = guarded([&] {
        layout_fit(&font->text, str, max_width, bytes, width);
        return int{REN_SUCCESS};
    });
        code != REN_SUCCESS)
        return fail(code);
    return 0;
}

int ren_font_break(ren_font *font, const char *str, int max_width, int *bytes, int *width)
{
    if (!usable(font))
        return -1;
    if (bytes == nullptr || width == nullptr)
        return fail(REN_INVAL);
    if (int code = guarded([&] {
        layout_break(&font->text, str, max_width, bytes, width);
        return int{REN_SUCCESS};
    });
        code != REN_SUCCESS)
        return fail(code);
    return 0;
}

int ren_font_draw_paragraph(ren_font *font, const char *str, const ren_rect *box, int align, int *height)
{
    if (!usable(font))
        return -1;
    if (box == nullptr || align < REN_ALIGN_LEFT || align > REN_ALIGN_RIGHT)
        return fail(REN_INVAL);
    const int line_height = font->text.line_height;
    int result = 0;
    std::vector<layout_line> lines;
    std::vector<char> text;
    if (int code = guarded([&] {
        layout_paragraph(&font->text, str, box->w, &lines);
        return int{REN_SUCCESS};
    });
        code != REN_SUCCESS)
        return fail(code);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The line without the spaces that end it, which draw nothing, aligned by its
        // own width: what is drawn is what was measured.
        const layout_line &l = lines[i];
        size_t bytes = l.bytes;
        while (bytes > 0 && str[l.start + bytes - 1] == ' ')
            --bytes;
        text.assign(str + l.start, str + l.start + bytes);
        text.push_back('\0');
        int width = 0, ignored = 0;
        if (int code = guarded([&] {
            layout_measure(&font->text, text.data(), &width, &ignored);
            return int{REN_SUCCESS};
        });
            code != REN_SUCCESS)
            return fail(code);
        // Sums wrap in 32 bits, as the pen's do: any box is well defined.
        const int64_t room = int64_t{box->w} - width;
        const int64_t offset = align == REN_ALIGN_CENTER ? room / 2 : align == REN_ALIGN_RIGHT ? room : 0;
        const auto x = static_cast<int>(static_cast<uint32_t>(box->x) + static_cast<uint32_t>(offset));
        const auto y = static_cast<int>(static_cast<uint32_t>(box->y) +
                                        static_cast<uint32_t>(i) * static_cast<uint32_t>(line_height));
        if (ren_font_draw(font, text.data(), x, y, box) != 0)
            result = -1;
    }
    if (height != nullptr)
        *height = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(lines.size()) * line_height, INT_MAX));
    return result;
}

int ren_measure_text(const char *str, int *width, int *height)
{
    return ren_font_measure(ren_default_font(), str, width, height);
}

int ren_fit_text(const char *str, int max_width, int *bytes, int *width)
{
    return ren_font_fit(ren_default_font(), str, max_width, bytes, width);
}

int ren_line_height()
{
    ren_font *f = ren_default_font();
    if (!usable(f))
        return -1;
    return f->text.line_height;
}

int ren_font_paragraph_lines(ren_font *font, const char *str, int width)
{
    if (!usable(font))
        return -1;
    std::vector<layout_line> lines;
    if (int code = guarded([&] {
            layout_paragraph(&font->text, str, width, &lines);
            return int{REN_SUCCESS};
        });
        code != REN_SUCCESS)
        return fail(code);
    return static_cast<int>(std::min<size_t>(lines.size(), INT_MAX));
}

// >>editing --------------------------------------------------------------------------
// Carets, hit testing, selections and moves over a font's line and paragraph and over
// styled spans, and drawing spans. Each call checks its arguments here; edit and
// spans lay the text out as drawing does, and caret answers.

namespace {

// An editing call's result (it fails through fail()), or -1 with the code of what
// it threw, as guarded says.
template <typename Call>
int editing(Call call)
{
    int result = -1;
    if (int code = guarded([&] {
            result = call();
            return int{REN_SUCCESS};
        });
        code != REN_SUCCESS)
        return fail(code);
    return result;
}

bool known_align(int align)
{
    return align >= REN_ALIGN_LEFT && align <= REN_ALIGN_RIGHT;
}

// A caret-unit answer: -1 for an offset that is no caret place.
int placed(int result)
{
    return result < 0 ? fail(REN_INVAL) : result;
}

// The call's spans laid out, every font open and the spans covering the string;
// false with REN_INVAL otherwise.
bool spans_usable(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
                  breaker_on_demand *breaker, spans_layout *out)
{
    if (not_ready())
        return false;
    if (str == nullptr || len < 0 || spans == nullptr || span_count < 1 || box == nullptr || !known_align(align)) {
        ren_errno = REN_INVAL;
        return false;
    }
    std::vector<span_style> styles;
    for (int i = 0; i < span_count; ++i) {
        const ren_span &s = spans[i];
        if (!is_open(s.font) || s.start < 0 || s.end < 0) {
            ren_errno = REN_INVAL;
            return false;
        }
        styles.push_back({static_cast<uint32_t>(s.start), static_cast<uint32_t>(s.end), &s.font->text,
                          {s.r, s.g, s.b, s.a}});
    }
    if (spans_lay_out(str, static_cast<size_t>(len), styles, *box, align, breaker, out) != REN_SUCCESS) {
        ren_errno = REN_INVAL;
        return false;
    }
    return true;
}

// use(text, breaker) over str's first line in font, a text of one line.
template <typename Use>
int over_line(ren_font *font, const char *str, Use use)
{
    if (!usable(font))
        return -1;
    if (str == nullptr)
        return fail(REN_INVAL);
    return editing([&] {
        breaker_on_demand breaker;
        caret_text t;
        edit_first_line_text(&font->text, str, &breaker, &t);
        return use(t, &breaker);
    });
}

// use(text, breaker) over str's paragraph in font, box and align.
template <typename Use>
int over_paragraph(ren_font *font, const char *str, const ren_rect *box, int align, Use use)
{
    if (!usable(font))
        return -1;
    if (str == nullptr || box == nullptr || !known_align(align))
        return fail(REN_INVAL);
    return editing([&] {
        breaker_on_demand breaker;
        caret_text t;
        edit_paragraph(&font->text, str, *box, align, &breaker, &t);
        return use(t, &breaker);
    });
}

// use(text, breaker) over the paragraph of the call's spans.
template <typename Use>
int over_spans(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
               Use use)
{
    return editing([&] {
        breaker_on_demand breaker;
        spans_layout l;
        if (!spans_usable(str, len, spans, span_count, box, align, &breaker, &l))
            return -1;
        caret_text t;
        spans_caret_text(&l, *box, align, &breaker, &t);
        return use(t, &breaker);
    });
}

// The callers' shapes over a caret text.
auto caret_of(int offset, ren_caret *out)
{
    return [=](const caret_text &t, breaker_on_demand *) {
        return out == nullptr ? fail(REN_INVAL) : placed(caret_text_caret(t, offset, out));
    };
}

auto hit_of(int x, int y, int *offset, int *trailing)
{
    return [=](const caret_text &t, breaker_on_demand *) {
        if (offset == nullptr || trailing == nullptr)
            return fail(REN_INVAL);
        size_t at = 0;
        const size_t line = caret_text_hit(t, x, y, &at, trailing);
        *offset = static_cast<int>(at);
        return static_cast<int>(line);
    };
}

auto selection_of(int start, int end, ren_rect *rects, int max_rects)
{
    return [=](const caret_text &t, breaker_on_demand *) {
        return placed(caret_text_rects(t, start, end, rects, max_rects));
    };
}

auto move_of(int offset, int move)
{
    return [=](const caret_text &t, breaker_on_demand *breaker) {
        return placed(caret_text_step(t, offset, move, breaker));
    };
}

} // namespace

int ren_font_caret(ren_font *font, const char *str, int offset, ren_caret *out)
{
    // Over the remembered run itself: a caret costs a look-up.
    if (!usable(font))
        return -1;
    if (str == nullptr || out == nullptr || offset < 0)
        return fail(REN_INVAL);
    return editing([&] {
        breaker_on_demand breaker;
        if (!caret_at(edit_first_line(&font->text, str, &breaker), static_cast<size_t>(offset), out))
            return fail(REN_INVAL);
        out->line = 0;
        return 0;
    });
}

int ren_font_hit(ren_font *font, const char *str, int x, int *offset, int *trailing)
{
    if (!usable(font))
        return -1;
    if (str == nullptr || offset == nullptr || trailing == nullptr)
        return fail(REN_INVAL);
    return editing([&] {
        breaker_on_demand breaker;
        *offset = static_cast<int>(caret_hit(edit_first_line(&font->text, str, &breaker), x, trailing));
        return 0;
    });
}

int ren_font_selection(ren_font *font, const char *str, int start, int end, ren_rect *rects, int max_rects)
{
    return over_line(font, str, selection_of(start, end, rects, max_rects));
}

int ren_font_move(ren_font *font, const char *str, int offset, int move)
{
    return over_line(font, str, move_of(offset, move));
}

int ren_font_paragraph_caret(ren_font *font, const char *str, const ren_rect *box, int align, int offset,
                             ren_caret *out)
{
    return over_paragraph(font, str, box, align, caret_of(offset, out));
}

int ren_font_paragraph_hit(ren_font *font, const char *str, const ren_rect *box, int align, int x, int y,
                           int *offset, int *trailing)
{
    return over_paragraph(font, str, box, align, hit_of(x, y, offset, trailing));
}

int ren_font_paragraph_selection(ren_font *font, const char *str, const ren_rect *box, int align, int start,
                                 int end, ren_rect *rects, int max_rects)
{
    return over_paragraph(font, str, box, align, selection_of(start, end, rects, max_rects));
}

int ren_font_paragraph_move(ren_font *font, const char *str, const ren_rect *box, int align, int offset, int move)
{
    return over_paragraph(font, str, box, align, move_of(offset, move));
}

int ren_draw_spans(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
                   int *height)
{
    return editing([&] {
        breaker_on_demand breaker;
        spans_layout l;
        if (!spans_usable(str, len, spans, span_count, box, align, &breaker, &l))
            return -1;
        if (height != nullptr)
            *height = l.height;
        const draw_clip clip = {box->x, box->y, box->w, box->h};
        text_call call = {spans[0].font, &clip, false};
        const layout_target target = {&call, draw_early, upload};
        const std::array<float, 4> program_colour = ren.gpu.text_color;
        // Made before GL is reached: nothing in there may throw.
        const std::vector<span_colour> colours = spans_colours(l);
        // One colour at a time: every font's glyphs of that colour laid out, then one
        // draw a font. The vertices stay as they are, and so does every shader.
        const int result = call_with_objects([&] {
            if (!ren.borrowed && !ren.fixed_viewport)
                SDL_GL_GetDrawableSize(ren.window, &ren.gpu.width, &ren.gpu.height);
            for (const span_colour &c : colours) {
                ren.gpu.text_color = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
                if (int code = spans_lay_out_colour(l, c, &ren.batch, &target); code != REN_SUCCESS)
                    return fail(code);
                for (layout_font *f : l.fonts)
                    if (f->pending.quads.idx > 0)
                        if (int code = draw_waiting(owner_of(f), &clip); code != REN_SUCCESS)
                            return fail(code);
            }
            return 0;
        });
        ren.gpu.text_color = program_colour;
        if (call.atlas_changed)
            dump_atlas(ren.fonts);
        return result;
    });
}

int ren_spans_caret(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box,
                    int align, int offset, ren_caret *out)
{
    return over_spans(str, len, spans, span_count, box, align, caret_of(offset, out));
}

int ren_spans_hit(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
                  int x, int y, int *offset, int *trailing)
{
    return over_spans(str, len, spans, span_count, box, align, hit_of(x, y, offset, trailing));
}

int ren_spans_selection(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box,
                        int align, int start, int end, ren_rect *rects, int max_rects)
{
    return over_spans(str, len, spans, span_count, box, align, selection_of(start, end, rects, max_rects));
}

int ren_spans_move(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
                   int offset, int move)
{
    return over_spans(str, len, spans, span_count, box, align, move_of(offset, move));
}

int ren_font_get_stats(const ren_font *font, ren_font_stats *out)
{
    if (!is_open(font) || out == nullptr)
        return fail(REN_INVAL);
    out->pages = 1;
    out->glyphs = cache_glyph_count(font_cache(font->text.atlas));
    out->misses = font->misses;
    out->uploads = font->uploads;
    out->bytes_uploaded = font->bytes_uploaded;
    return 0;
}
