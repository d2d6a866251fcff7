// renderer: the public face of the core. Owns every renderer and its fonts, the
// font files they read, each renderer's error code and message, and turns each
// public call into layout (the walk over a string) and engine operations: an atlas
// texture made, updated by the rectangle its new glyphs changed, and destroyed; a
// font's quads handed over as one draw list. Leaves rasterising and caching to
// font, pixels on a screen to the engine; never touches GL or SDL.
#include "renderer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "cache.h"
#include "caret.h"
#include "core_inspect.h"
#include "edit.h"
#include "font.h"
#include "fonts_by_name.h"
#include "shape.h"
#include "spans.h"
#include "util.h"

namespace {

// Every live renderer, newest first.
ren_renderer *renderers = nullptr;

// The last failure of the process, whichever renderer it happened in, or none.
int last_error = REN_SUCCESS;
std::array<char, 512> last_detail{};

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

int fail(ren_renderer *r, int code)
{
    return renderer_fail(r, code);
}

// Fails with code and a message saying more than the code's, on r and the process.
void fail_saying(ren_renderer *r, int code, const char *message)
{
    fail(r, code);
    snprintf(last_detail.data(), last_detail.size(), "%s", message);
    if (r != nullptr)
        r->detail = last_detail;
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

// call's result (it fails through fail()), or -1 failing r with the code of what it
// threw, as guarded says.
template <typename Call>
int guarded_on(ren_renderer *r, Call call)
{
    int result = -1;
    if (int code = guarded([&] {
            result = call();
            return int{REN_SUCCESS};
        });
        code != REN_SUCCESS)
        return fail(r, code);
    return result;
}

char *copy_of(const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s) + 1;
    return static_cast<char *>(memcpy(xmalloc(n), s, n));
}

} // namespace

// >>errors ---------------------------------------------------------------------------

const char *ren_strerror_of(long code)
{
    auto wide = static_cast<uint64_t>(static_cast<int64_t>(code));
    return ren_err_msg[wide % ren_err_msg.size()];
}

int renderer_fail(ren_renderer *r, int code)
{
    last_error = code;
    last_detail[0] = '\0';
    if (r != nullptr) {
        r->error = code;
        r->detail[0] = '\0';
    }
    return -1;
}

int renderer_last_error()
{
    return last_error;
}

const char *renderer_last_message()
{
    return last_detail[0] != '\0' ? last_detail.data() : ren_strerror_of(last_error);
}

int ren_renderer_error(const ren_renderer *r)
{
    return r == nullptr ? REN_INVAL : r->error;
}

const char *ren_renderer_strerror(const ren_renderer *r)
{
    if (r == nullptr)
        return ren_strerror_of(REN_INVAL);
    return r->detail[0] != '\0' ? r->detail.data() : ren_strerror_of(r->error);
}

int ren_error()
{
    return last_error;
}

// >>the engine -----------------------------------------------------------------------

namespace {

// work run with r's engine entered: work's own result (0 or -1), or -1 with the
// engine's code when it cannot be entered.
template <typename Work>
int with_engine(ren_renderer *r, Work work)
{
    if (r->hooks.enter != nullptr)
        if (int code = r->hooks.enter(r->engine.user); code != REN_SUCCESS)
            return fail(r, code);
    const int result = work();
    if (r->hooks.leave != nullptr)
        r->hooks.leave(r->engine.user);
    return result;
}

// Page's texture of f, its whole image sent. REN_SUCCESS, or REN_TEXTURE with
// nothing made when the engine refuses either step.
int make_page_texture(ren_renderer *r, ren_font *f, unsigned int page)
{
    font_atlas *atlas = f->text.atlas;
    (void)font_take_page_changes(atlas, page);
    const int w = static_cast<int>(atlas->width);
    const int h = static_cast<int>(atlas->height);
    uintptr_t t = 0;
    const uint32_t texel = font_page_texel_bytes(atlas, page);
    const int format = texel == 4 ? REN_FORMAT_RGBA8 : REN_FORMAT_COVERAGE8;
    if (r->engine.create_texture(r->engine.user, w, h, format, &t) != 0)
        return REN_TEXTURE;
    if (r->engine.update_texture(r->engine.user, t, 0, 0, w, h, font_page_image(atlas, page),
                                 w * static_cast<int>(texel)) != 0) {
        r->engine.destroy_texture(r->engine.user, t);
        return REN_TEXTURE;
    }
    f->textures[page] = t;
    f->textured |= uint64_t{1} << page;
    return REN_SUCCESS;
}

// Releases f's atlas pages given as bits, with the engine entered: their textures
// destroyed, what the layout remembers of them and its quads that sample them
// dropped.
void release_pages(ren_renderer *r, ren_font *f, uint64_t pages)
{
    layout_forget_pages(&f->text, pages);
    for (unsigned int page = 1; page < font_most_pages; ++page) {
        const uint64_t bit = uint64_t{1} << page;
        if ((pages & bit) == 0)
            continue;
        if ((f->textured & bit) != 0)
            r->engine.destroy_texture(r->engine.user, f->textures[page]);
        f->textured &= ~bit;
        font_release_page(f->text.atlas, page);
    }
}

// Sends the cells of each of f's atlas pages changed since the last send to its
// texture, one rectangle of the image's rows a page; a page added since gets its
// texture first, whole. A page whose texture the engine refuses is released again,
// so a font never has a page without a texture between calls.
int send_changes(ren_renderer *r, ren_font *f)
{
    font_atlas *atlas = f->text.atlas;
    for (unsigned int page = 0; page < font_most_pages; ++page) {
        if (!font_has_page(atlas, page))
            continue;
        if ((f->textured >> page & 1) == 0) {
            if (int code = make_page_texture(r, f, page); code != REN_SUCCESS) {
                release_pages(r, f, uint64_t{1} << page);
                return code;
            }
            ++r->stats.atlas_uploads;
            ++f->uploads;
            const uint64_t bytes = uint64_t{atlas->width} * atlas->height * font_page_texel_bytes(atlas, page);
            r->stats.bytes_uploaded += bytes;
            f->bytes_uploaded += bytes;
            continue;
        }
        const font_region changed = font_take_page_changes(atlas, page);
        if (changed.w == 0)
            continue;
        const uint32_t texel = font_page_texel_bytes(atlas, page);
        const unsigned char *pixels =
            font_page_image(atlas, page) + (size_t{changed.y} * atlas->width + changed.x) * texel;
        if (r->engine.update_texture(r->engine.user, f->textures[page], static_cast<int>(changed.x),
                                     static_cast<int>(changed.y), static_cast<int>(changed.w),
                                     static_cast<int>(changed.h), pixels, static_cast<int>(atlas->width * texel)) != 0)
            return REN_TEXTURE;
        const uint64_t bytes = uint64_t{changed.w} * changed.h * texel;
        ++r->stats.atlas_uploads;
        r->stats.bytes_uploaded += bytes;
        ++f->uploads;
        f->bytes_uploaded += bytes;
    }
    return REN_SUCCESS;
}

// count quads' vertices of f sampling page's texture, as one draw in colour. The
// engine's own quad draw takes them as they are; a program's engine gets them as a
// draw list, each texel position over the texture's size and the colour on every
// vertex.
int draw_page(ren_renderer *r, ren_font *f, unsigned int page, const v_text *quads, int count,
              const ren_rect *clip, const std::array<float, 4> &text_colour)
{
    const font_atlas *atlas = f->text.atlas;
    const uintptr_t texture = f->textures[page];
    // Colour glyphs keep their own colours whatever the text's; its alpha applies.
    const bool coloured = font_page_texel_bytes(atlas, page) == 4;
    const std::array<float, 4> colour = coloured ? std::array<float, 4>{1, 1, 1, text_colour[3]} : text_colour;
    int code = REN_SUCCESS;
    if (r->hooks.draw_quads != nullptr) {
        code = r->hooks.draw_quads(r->engine.user, texture, coloured ? REN_FORMAT_RGBA8 : REN_FORMAT_COVERAGE8,
                                   static_cast<int>(atlas->width), static_cast<int>(atlas->height), quads, count,
                                   colour, clip);
    } else if (count > 0) {
        code = guarded([&] {
            r->vertices.resize(static_cast<size_t>(count));
            return int{REN_SUCCESS};
        });
        if (code == REN_SUCCESS) {
            const float to_u = 1.0f / static_cast<float>(atlas->width);
            const float to_v = 1.0f / static_cast<float>(atlas->height);
            auto channel = [](float c) { return static_cast<unsigned char>(std::lround(c * 255.0f)); };
            const unsigned char red = channel(colour[0]), green = channel(colour[1]), blue = channel(colour[2]),
                                alpha = channel(colour[3]);
            for (int i = 0; i < count; ++i) {
                const v_text &q = quads[i];
                r->vertices[static_cast<size_t>(i)] = {static_cast<float>(q.pos.x), static_cast<float>(q.pos.y),
                                                       static_cast<float>(q.uv.u) * to_u,
                                                       static_cast<float>(q.uv.v) * to_v,
                                                       red, green, blue, alpha};
            }
            code = r->engine.draw(r->engine.user, texture, r->vertices.data(), count, clip) == 0 ? REN_SUCCESS
                                                                                             : REN_BUFFER;
        }
    }
    ++r->stats.draws;
    r->stats.last_draw_vertices = static_cast<unsigned long>(count);
    return code;
}

// f's pending quads drawn, one draw for each page they sample, lowest page first,
// then forgotten. Quads of one font in one colour blend the same in any order, so
// grouping them by page changes no pixel.
int draw_quads_of(ren_renderer *r, ren_font *f, const ren_rect *clip, const std::array<float, 4> &colour)
{
    layout_quads &pending = f->text.pending;
    const int count = pending.quads.idx;
    const v_text *quads = pending.quads.items;
    const font_atlas *atlas = f->text.atlas;
    int code = REN_SUCCESS;
    // A quad's fifth vertex is its top-left corner: its page's, not the next one's.
    auto page_of = [atlas](const v_text *quad) { return static_cast<uint32_t>(quad[4].uv.v) / atlas->height; };
    // starts[p + 1]: vertices of page p, then where page p's start in the grouping.
    std::array<int, font_most_pages + 1> starts{};
    if (font_page_count(atlas) > 1)
        for (int at = 0; at + 6 <= count; at += 6)
            starts[page_of(quads + at) + 1] += 6;
    else
        starts[1] = count;
    if (starts[1] == count) {
        code = draw_page(r, f, 0, quads, count, clip, colour);
    } else {
        for (unsigned int page = 0; page < font_most_pages; ++page)
            starts[page + 1] += starts[page];
        code = guarded([&] {
            r->page_quads.resize(static_cast<size_t>(count));
            return int{REN_SUCCESS};
        });
        if (code == REN_SUCCESS) {
            std::array<int, font_most_pages> next{};
            std::copy(starts.begin(), starts.end() - 1, next.begin());
            for (int at = 0; at + 6 <= count; at += 6) {
                const uint32_t page = page_of(quads + at);
                v_text *to = r->page_quads.data() + next[page];
                for (int k = 0; k < 6; ++k) {
                    to[k] = quads[at + k];
                    to[k].uv.v -= static_cast<int32_t>(page * atlas->height);
                }
                next[page] += 6;
            }
            for (unsigned int page = 0; page < font_most_pages; ++page) {
                const int n = starts[page + 1] - starts[page];
                if (n == 0)
                    continue;
                const int drawn = draw_page(r, f, page, r->page_quads.data() + starts[page], n, clip, colour);
                code = code != REN_SUCCESS ? code : drawn;
            }
        }
    }
    layout_quads_empty(&pending);
    return code;
}

// Every texture of f's pages, destroyed through r's engine (entered by the caller).
void destroy_textures(ren_renderer *r, ren_font *f)
{
    for (unsigned int page = 0; page < font_most_pages; ++page)
        if ((f->textured >> page & 1) != 0)
            r->engine.destroy_texture(r->engine.user, f->textures[page]);
    f->textured = 0;
}

} // namespace

// >>fonts ----------------------------------------------------------------------------

namespace {

bool is_open(const ren_font *f)
{
    if (f == nullptr)
        return false;
    for (const ren_renderer *r = renderers; r != nullptr; r = r->next)
        for (const ren_font *open = r->fonts; open != nullptr; open = open->next)
            if (open == f)
                return true;
    return false;
}

// The renderer of an open font, or null (REN_INVAL failed) for any other handle.
ren_renderer *owner_if_open(const ren_font *f)
{
    if (!is_open(f)) {
        fail(nullptr, REN_INVAL);
        return nullptr;
    }
    return f->owner;
}

bool is_live(const ren_renderer *r)
{
    for (const ren_renderer *live = renderers; r != nullptr && live != nullptr; live = live->next)
        if (live == r)
            return true;
    return false;
}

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

// The bytes of the font file at path: those of a file r has open already when it is
// the same file (device and inode) or holds the same bytes, else read now; a user
// more either way. Null with *error set when it cannot be read.
shared_file *share_file(ren_renderer *r, const char *path, on_missing policy, int *error)
{
    struct stat st {};
    const bool regular = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    for (shared_file *s = r->files; regular && s != nullptr; s = s->next)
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
    for (shared_file *s = r->files; s != nullptr; s = s->next)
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
    *s = {bytes, size, regular ? st.st_dev : 0, regular ? st.st_ino : 0, 1, r->files};
    r->files = s;
    return s;
}

// One user less of s; its bytes go with the last.
void release_file(ren_renderer *r, shared_file *s)
{
    if (s == nullptr || --s->users > 0)
        return;
    for (shared_file **link = &r->files; *link != nullptr; link = &(*link)->next)
        if (*link == s) {
            *link = s->next;
            break;
        }
    efree(s->bytes);
    efree(s);
}

void forget_found(ren_font *f);

// The font's memory; the caller unlinks it first and destroys its texture where it can.
void free_font(ren_font *f)
{
    if (f == nullptr)
        return;
    forget_found(f);
    font_free(f->text.atlas);
    layout_font_free(&f->text);
    release_file(f->owner, f->file);
    efree(f->path);
    efree(f->pattern);
    efree(f);
}

ren_font *open_font(ren_renderer *r, const char *path, font_size size, layout_rules rules, on_missing policy,
                    int *error)
{
    shared_file *file = share_file(r, path, policy, error);
    if (file == nullptr)
        return nullptr;
    font_atlas *atlas = nullptr;
    const int max_side = r->hooks.max_texture_side > 0 ? r->hooks.max_texture_side : INT_MAX;
    font_load_result loaded = font_unusable;
    *error = guarded([&] {
        atlas = font_init();
        atlas->face = size.face;
        font_set_max_pages(atlas, ren_font_default_pages);
        loaded = size.em ? font_load_file_em(atlas, file->bytes, file->size, size.pixels, max_side,
                                             r->max_atlas_bytes, false)
                         : font_load_file(atlas, file->bytes, file->size, size.height, max_side,
                                          r->max_atlas_bytes, false);
        return REN_SUCCESS;
    });
    if (*error != REN_SUCCESS || loaded != font_loaded) {
        font_free(atlas);
        release_file(r, file);
        if (*error == REN_SUCCESS)
            *error = loaded == font_too_large ? REN_TEXTURE : REN_FONT;
        return nullptr;
    }
    if (r->fonts == nullptr && r->atlas_png_path != nullptr)
        font_dump(atlas, r->atlas_png_path);
    ren_font *f = nullptr;
    *error = guarded([&] {
        f = static_cast<ren_font *>(xcalloc(1, sizeof(ren_font)));
        f->path = copy_of(path);
        f->em = size.em ? size.pixels : 0;
        f->text = layout_font_make(atlas, f, rules);
        return REN_SUCCESS;
    });
    // Every page the load made gets its texture: a font with colour glyphs among
    // those it caches at load has a colour page beside page 0 already.
    for (unsigned int page = 0; *error == REN_SUCCESS && page < font_most_pages; ++page)
        if (font_has_page(atlas, page))
            *error = make_page_texture(r, f, page);
    if (*error != REN_SUCCESS) {
        for (unsigned int page = 0; f != nullptr && page < font_most_pages; ++page)
            if ((f->textured >> page & 1) != 0)
                r->engine.destroy_texture(r->engine.user, f->textures[page]);
        if (f != nullptr) {
            efree(f->path);
            layout_font_free(&f->text);
        }
        efree(f);
        font_free(atlas);
        release_file(r, file);
        return nullptr;
    }
    f->owner = r;
    f->file = file;
    ren_font **end = &r->fonts;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = f;
    return f;
}

} // namespace

ren_font *renderer_open_font(ren_renderer *r, const char *path, font_size size, layout_rules rules,
                             on_missing policy, int *error)
{
    ren_font *f = nullptr;
    if (with_engine(r, [&] {
            f = open_font(r, path, size, rules, policy, error);
            return 0;
        }) != 0)
        *error = r->error;
    return f;
}

bool renderer_font_is_open(const ren_font *font)
{
    return is_open(font);
}

ren_renderer *ren_font_renderer(const ren_font *font)
{
    return is_open(font) ? font->owner : nullptr;
}

// >>renderers ------------------------------------------------------------------------

ren_renderer *renderer_make(const ren_engine &engine, const engine_hooks &hooks, FILE *trace,
                            const char *atlas_png_path, int64_t max_atlas_bytes)
{
    ren_renderer *r = nullptr;
    const int code = guarded([&] {
        r = new ren_renderer{};
        r->batch = layout_batch_make(trace);
        r->atlas_png_path = copy_of(atlas_png_path);
        return int{REN_SUCCESS};
    });
    if (code != REN_SUCCESS) {
        if (r != nullptr)
            layout_batch_free(&r->batch);
        delete r;
        fail(nullptr, code);
        return nullptr;
    }
    r->engine = engine;
    r->hooks = hooks;
    r->colour = {1.0f, 1.0f, 1.0f, 1.0f};
    r->max_atlas_bytes = max_atlas_bytes > 0 ? max_atlas_bytes : font_default_max_image_bytes;
    r->next = renderers;
    renderers = r;
    return r;
}

ren_renderer *ren_renderer_create(const ren_engine *engine)
{
    if (engine == nullptr || engine->create_texture == nullptr || engine->update_texture == nullptr ||
        engine->destroy_texture == nullptr || engine->draw == nullptr) {
        fail(nullptr, REN_INVAL);
        return nullptr;
    }
    return renderer_make(*engine, engine_hooks{}, nullptr, nullptr, 0);
}

void ren_renderer_free(ren_renderer *r)
{
    if (!is_live(r))
        return;
    // Textures are destroyed where the engine can be reached; else they are left to
    // it (the OpenGL engine's context takes them with itself).
    const bool reached = r->hooks.enter == nullptr || r->hooks.enter(r->engine.user) == REN_SUCCESS;
    if (reached) {
        for (ren_font *f = r->fonts; f != nullptr; f = f->next)
            destroy_textures(r, f);
        if (r->hooks.leave != nullptr)
            r->hooks.leave(r->engine.user);
    }
    for (ren_renderer **link = &renderers; *link != nullptr; link = &(*link)->next)
        if (*link == r) {
            *link = r->next;
            break;
        }
    while (ren_font *f = r->fonts) {
        r->fonts = f->next;
        free_font(f);
    }
    if (r->hooks.release != nullptr)
        r->hooks.release(r->engine.user);
    layout_batch_free(&r->batch);
    efree(r->atlas_png_path);
    delete r;
}

int ren_renderer_set_text_color(ren_renderer *r, unsigned char red, unsigned char green, unsigned char blue,
                                unsigned char alpha)
{
    if (!is_live(r))
        return fail(nullptr, REN_INVAL);
    r->colour = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
    return 0;
}

ren_stats ren_renderer_stats(const ren_renderer *r)
{
    return is_live(r) ? r->stats : ren_stats{};
}

long long ren_renderer_file_bytes(const ren_renderer *r)
{
    long long bytes = 0;
    for (const shared_file *s = is_live(r) ? r->files : nullptr; s != nullptr; s = s->next)
        bytes += s->size;
    return bytes;
}

namespace {

bool positive(font_size size)
{
    return size.em ? size.pixels > 0 && std::isfinite(size.pixels) : size.height > 0;
}

ren_font *open_font_sized(ren_renderer *r, const char *path, font_size size)
{
    if (!is_live(r) || path == nullptr || !positive(size)) {
        fail(is_live(r) ? r : nullptr, REN_INVAL);
        return nullptr;
    }
    int error = REN_SUCCESS;
    ren_font *f = renderer_open_font(r, path, size, layout_rules::font, on_missing::report, &error);
    if (f == nullptr)
        fail(r, error);
    return f;
}

} // namespace

ren_font *ren_renderer_font_open(ren_renderer *r, const char *path, int pixel_height)
{
    return open_font_sized(r, path, {false, 0, pixel_height});
}

ren_font *ren_renderer_font_open_em(ren_renderer *r, const char *path, float em_pixels)
{
    return open_font_sized(r, path, {true, em_pixels, 0});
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
// appended to its fallbacks. A code point is asked about once; when the engine
// cannot be reached to open a font it is asked again later.
void find_on_system(layout_font *text, unsigned int cp)
{
    auto *f = static_cast<ren_font *>(text->owner);
    ren_renderer *r = f->owner;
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
        if (with_engine(r, [&] {
                opened = open_font(r, file.path.c_str(), size, layout_rules::font, on_missing::report, &error);
                return 0;
            }) != 0)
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
void fail_naming(ren_renderer *r, const char *pattern, const char *what)
{
    std::array<char, 512> message{};
    snprintf(message.data(), message.size(), "%s: \"%.200s\" %s", ren_strerror_of(REN_FONT), pattern, what);
    fail_saying(r, REN_FONT, message.data());
}

ren_font *open_by_name(ren_renderer *r, const char *pattern, font_size size)
{
    if (!is_live(r) || pattern == nullptr || !positive(size)) {
        fail(is_live(r) ? r : nullptr, REN_INVAL);
        return nullptr;
    }
    system_font file;
    system_match match = system_match::no_fonts;
    if (int code = guarded([&] {
            match = system_font_match(pattern, &file);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS) {
        fail(r, code);
        return nullptr;
    }
    if (match != system_match::found) {
        fail_naming(r, pattern, match == system_match::unparsable ? "is not a font pattern" : "matches no font");
        return nullptr;
    }
    size.face = file.index;
    ren_font *f = open_font_sized(r, file.path.c_str(), size);
    if (f == nullptr) {
        const bool unusable = r->error == REN_FONT || (r->error == REN_ERRNO && errno != ENOMEM);
        if (unusable)
            fail_naming(r, pattern, "matches a file that cannot be opened as a font");
        return nullptr;
    }
    if (int code = guarded([&] {
            f->pattern = copy_of(pattern);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS) {
        ren_font_close(f);
        fail(r, code);
        return nullptr;
    }
    return f;
}

} // namespace

ren_font *ren_renderer_font_open_name(ren_renderer *r, const char *pattern, int pixel_height)
{
    return open_by_name(r, pattern, {false, 0, pixel_height});
}

ren_font *ren_renderer_font_open_name_em(ren_renderer *r, const char *pattern, float em_pixels)
{
    return open_by_name(r, pattern, {true, em_pixels, 0});
}

const char *ren_font_path(const ren_font *font)
{
    return owner_if_open(font) == nullptr ? nullptr : font->path;
}

int ren_font_set_system_fallback(ren_font *font, int on)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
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
        return fail(r, code);
    }
    return 0;
}

long ren_system_font_lookups()
{
    return system_font_lookups();
}

long ren_font_missing_glyphs(ren_font *font, const char *str)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    long missing = 0;
    if (int code = guarded([&] {
            missing = static_cast<long>(layout_missing_glyphs(&font->text, str));
            return REN_SUCCESS;
        });
        code != REN_SUCCESS)
        return fail(r, code);
    return missing;
}

void ren_font_close(ren_font *font)
{
    // Only a handle still open is followed: one closed already, or one of a renderer
    // since freed, is not touched.
    if (!is_open(font))
        return;
    ren_renderer *r = font->owner;
    if (font == r->first)
        return;
    // The fonts ren found for it go first: they are ren's, not the program's.
    close_found(font);
    for (ren_font **link = &r->fonts; *link != nullptr; link = &(*link)->next) {
        if (*link != font)
            continue;
        *link = font->next;
        for (ren_font *other = r->fonts; other != nullptr; other = other->next)
            layout_remove_fallback(&other->text, &font->text);
        // Where the engine cannot be reached the texture is left to it.
        (void)with_engine(r, [&] {
            destroy_textures(r, font);
            return 0;
        });
        free_font(font);
        return;
    }
}

int ren_font_add_fallback(ren_font *font, ren_font *fallback)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    // A fallback draws through its own texture, which only its renderer's engine knows.
    if (!is_open(fallback) || fallback->owner != r)
        return fail(r, REN_INVAL);
    bool added = false;
    if (int code = guarded([&] {
            added = layout_add_fallback(&font->text, &fallback->text);
            return REN_SUCCESS;
        });
        code != REN_SUCCESS)
        return fail(r, code);
    if (!added)
        return fail(r, REN_INVAL);
    return 0;
}

int ren_font_set_shaping(ren_font *font, int on)
{
    if (owner_if_open(font) == nullptr)
        return -1;
    font->text.shaping = on != 0;
    return 0;
}

int ren_font_set_subpixel(ren_font *font, int on)
{
    if (owner_if_open(font) == nullptr)
        return -1;
    font->text.subpixel = on != 0;
    return 0;
}

int ren_font_metrics(const ren_font *font, ren_metrics *out)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (out == nullptr)
        return fail(r, REN_INVAL);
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

int ren_font_get_stats(const ren_font *font, ren_font_stats *out)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (out == nullptr)
        return fail(r, REN_INVAL);
    font_atlas *atlas = font->text.atlas;
    out->pages = static_cast<int>(font_page_count(atlas));
    out->glyphs = 0;
    for (unsigned int page = 0; page < font_most_pages; ++page)
        if (glyph_cache *c = font_page_cache(atlas, page); c != nullptr)
            out->glyphs += cache_glyph_count(c);
    out->misses = font->misses;
    out->uploads = font->uploads;
    out->bytes_uploaded = font->bytes_uploaded;
    return 0;
}

int ren_font_set_max_pages(ren_font *font, int pages)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (pages < 1 || pages > static_cast<int>(font_most_pages))
        return fail(r, REN_INVAL);
    font_atlas *atlas = font->text.atlas;
    // The highest pages go at once, so the font never has more textures than its limit.
    uint64_t over = 0;
    unsigned int kept = font_page_count(atlas);
    for (unsigned int page = font_most_pages - 1; page > 0 && kept > static_cast<unsigned int>(pages); --page)
        if (font_has_page(atlas, page)) {
            over |= uint64_t{1} << page;
            --kept;
        }
    if (over != 0 && with_engine(r, [&] {
            release_pages(r, font, over);
            return 0;
        }) != 0)
        return -1;
    font_set_max_pages(atlas, static_cast<unsigned int>(pages));
    return 0;
}

int ren_font_trim(ren_font *font)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    const uint64_t stale = font_stale_pages(font->text.atlas);
    if (stale == 0)
        return 0;
    if (with_engine(r, [&] {
            release_pages(r, font, stale);
            return 0;
        }) != 0)
        return -1;
    return std::popcount(stale);
}

font_atlas *ren_font_atlas(ren_font *font)
{
    return is_open(font) ? font->text.atlas : nullptr;
}

uintptr_t ren_font_texture(const ren_font *font)
{
    return ren_font_page_texture(font, 0);
}

uintptr_t ren_font_page_texture(const ren_font *font, unsigned int page)
{
    return is_open(font) && page < font_most_pages && (font->textured >> page & 1) != 0 ? font->textures[page] : 0;
}

const vtstack *ren_font_pending(const ren_font *font)
{
    static const vtstack none{};
    return is_open(font) ? &font->text.pending.quads : &none;
}

void ren_font_set_kerning(ren_font *font, bool on)
{
    if (is_open(font))
        font->text.kerning = on && font_kerns(font->text.atlas);
}

// >>drawing --------------------------------------------------------------------------

namespace {

// One drawing call: its font, clip and colour, and whether the first font's atlas
// changed.
struct text_call {
    ren_font *font;
    const ren_rect *clip;
    bool atlas_changed;
    std::array<float, 4> colour;
};

ren_font *owner_of(layout_font *f)
{
    return static_cast<ren_font *>(f->owner);
}

int draw_early(void *user, layout_font *font)
{
    auto *call = static_cast<text_call *>(user);
    ren_font *f = owner_of(font);
    return draw_quads_of(f->owner, f, call->clip, call->colour);
}

int upload(void *user, layout_font *font)
{
    ren_font *f = owner_of(font);
    ren_renderer *r = f->owner;
    if (f == r->first)
        static_cast<text_call *>(user)->atlas_changed = true;
    ++r->stats.misses;
    ++f->misses;
    return send_changes(r, f);
}

// The first font's atlas image, written where its renderer writes one.
void dump_first_atlas(const ren_renderer *r)
{
    if (r->first != nullptr && r->atlas_png_path != nullptr)
        font_dump(r->first->text.atlas, r->atlas_png_path);
}

// Lays str out for call, each glyph pending in its own font.
int lay_out(text_call *call, const char *str, int x, int y)
{
    ren_renderer *r = call->font->owner;
    const layout_target target = {call, draw_early, upload};
    int code = layout_text(&call->font->text, &r->batch, str, x, y, &target);
    // The atlas image is written once per call, with what the call left in it.
    if (call->atlas_changed)
        dump_first_atlas(r);
    return code == REN_SUCCESS ? 0 : fail(r, code);
}

// The call's quads: its font's, then each fallback's that has any, one draw each.
int draw_pending(text_call *call)
{
    ren_renderer *r = call->font->owner;
    int code = draw_quads_of(r, call->font, call->clip, call->colour);
    const layout_font &text = call->font->text;
    for (int i = 0; i < text.fallback_count; ++i)
        if (text.fallbacks[i]->pending.quads.idx > 0) {
            const int fallback_code = draw_quads_of(r, owner_of(text.fallbacks[i]), call->clip, call->colour);
            code = code != REN_SUCCESS ? code : fallback_code;
        }
    return code;
}

} // namespace

int ren_font_draw(ren_font *font, const char *str, int x, int y, const ren_rect *clip)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    text_call call = {font, clip, false, r->colour};
    return with_engine(r, [&] {
        if (lay_out(&call, str, x, y) != 0)
            return -1;
        if (int code = draw_pending(&call); code != REN_SUCCESS)
            return fail(r, code);
        return 0;
    });
}

int ren_font_layout_clipped(ren_font *font, const char *str, int x, int y, const ren_rect *clip)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    text_call call = {font, clip, false, r->colour};
    return with_engine(r, [&] { return lay_out(&call, str, x, y); });
}

int ren_font_layout(ren_font *font, const char *str, int x, int y)
{
    return ren_font_layout_clipped(font, str, x, y, nullptr);
}

void ren_font_discard(ren_font *font)
{
    if (!is_open(font))
        return;
    layout_quads_empty(&font->text.pending);
    for (int i = 0; i < font->text.fallback_count; ++i)
        layout_quads_empty(&font->text.fallbacks[i]->pending);
}

void ren_font_print_trace(ren_font *font, const font_glyph *g)
{
    if (is_open(font))
        layout_print_trace(&font->text, &font->owner->batch, g);
}

// >>measuring ------------------------------------------------------------------------

int ren_font_measure(ren_font *font, const char *str, int *width, int *height)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (width == nullptr || height == nullptr)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        layout_measure(&font->text, str, width, height);
        return 0;
    });
}

int ren_font_fit(ren_font *font, const char *str, int max_width, int *bytes, int *width)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (bytes == nullptr || width == nullptr)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        layout_fit(&font->text, str, max_width, bytes, width);
        return 0;
    });
}

int ren_font_break(ren_font *font, const char *str, int max_width, int *bytes, int *width)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (bytes == nullptr || width == nullptr)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        layout_break(&font->text, str, max_width, bytes, width);
        return 0;
    });
}

int ren_font_draw_paragraph(ren_font *font, const char *str, const ren_rect *box, int align, int *height)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (box == nullptr || align < REN_ALIGN_LEFT || align > REN_ALIGN_RIGHT)
        return fail(r, REN_INVAL);
    const int line_height = font->text.line_height;
    int result = 0;
    std::vector<layout_line> lines;
    std::vector<char> text;
    if (guarded_on(r, [&] {
            layout_paragraph(&font->text, str, box->w, &lines);
            return 0;
        }) != 0)
        return -1;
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
        if (guarded_on(r, [&] {
                layout_measure(&font->text, text.data(), &width, &ignored);
                return 0;
            }) != 0)
            return -1;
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

int ren_font_paragraph_lines(ren_font *font, const char *str, int width)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    return guarded_on(r, [&] {
        std::vector<layout_line> lines;
        layout_paragraph(&font->text, str, width, &lines);
        return static_cast<int>(std::min<size_t>(lines.size(), INT_MAX));
    });
}

// >>editing --------------------------------------------------------------------------
// Carets, hit testing, selections and moves over a font's line and paragraph and over
// styled spans, and drawing spans. Each call checks its arguments here; edit and
// spans lay the text out as drawing does, and caret answers.

namespace {

bool known_align(int align)
{
    return align >= REN_ALIGN_LEFT && align <= REN_ALIGN_RIGHT;
}

// A caret-unit answer: -1 for an offset that is no caret place.
int placed(ren_renderer *r, int result)
{
    return result < 0 ? fail(r, REN_INVAL) : result;
}

// The renderer of the call's spans: that of every span's font, each open; null with
// REN_INVAL when one is not open, the call has none, or they belong to two renderers.
ren_renderer *spans_owner(const ren_span *spans, int span_count)
{
    ren_renderer *r = spans != nullptr && span_count > 0 ? ren_font_renderer(spans[0].font) : nullptr;
    for (int i = 0; r != nullptr && i < span_count; ++i)
        if (ren_font_renderer(spans[i].font) != r)
            r = nullptr;
    if (r == nullptr)
        fail(nullptr, REN_INVAL);
    return r;
}

// The call's spans laid out, the spans covering the string; false with REN_INVAL
// otherwise.
bool spans_usable(ren_renderer *r, const char *str, int len, const ren_span *spans, int span_count,
                  const ren_rect *box, int align, breaker_on_demand *breaker, spans_layout *out)
{
    if (str == nullptr || len < 0 || box == nullptr || !known_align(align)) {
        fail(r, REN_INVAL);
        return false;
    }
    std::vector<span_style> styles;
    for (int i = 0; i < span_count; ++i) {
        const ren_span &s = spans[i];
        if (s.start < 0 || s.end < 0) {
            fail(r, REN_INVAL);
            return false;
        }
        styles.push_back({static_cast<uint32_t>(s.start), static_cast<uint32_t>(s.end), &s.font->text,
                          {s.r, s.g, s.b, s.a}});
    }
    if (spans_lay_out(str, static_cast<size_t>(len), styles, *box, align, breaker, out) != REN_SUCCESS) {
        fail(r, REN_INVAL);
        return false;
    }
    return true;
}

// use(text, breaker) over str's first line in font, a text of one line.
template <typename Use>
int over_line(ren_font *font, const char *str, Use use)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (str == nullptr)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        breaker_on_demand breaker;
        caret_text t;
        edit_first_line_text(&font->text, str, &breaker, &t);
        return use(t, &breaker, r);
    });
}

// use(text, breaker) over str's paragraph in font, box and align.
template <typename Use>
int over_paragraph(ren_font *font, const char *str, const ren_rect *box, int align, Use use)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (str == nullptr || box == nullptr || !known_align(align))
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        breaker_on_demand breaker;
        caret_text t;
        edit_paragraph(&font->text, str, *box, align, &breaker, &t);
        return use(t, &breaker, r);
    });
}

// use(text, breaker) over the paragraph of the call's spans.
template <typename Use>
int over_spans(const char *str, int len, const ren_span *spans, int span_count, const ren_rect *box, int align,
               Use use)
{
    ren_renderer *r = spans_owner(spans, span_count);
    if (r == nullptr)
        return -1;
    return guarded_on(r, [&] {
        breaker_on_demand breaker;
        spans_layout l;
        if (!spans_usable(r, str, len, spans, span_count, box, align, &breaker, &l))
            return -1;
        caret_text t;
        spans_caret_text(&l, *box, align, &breaker, &t);
        return use(t, &breaker, r);
    });
}

// The callers' shapes over a caret text.
auto caret_of(int offset, ren_caret *out)
{
    return [=](const caret_text &t, breaker_on_demand *, ren_renderer *r) {
        return out == nullptr ? fail(r, REN_INVAL) : placed(r, caret_text_caret(t, offset, out));
    };
}

auto hit_of(int x, int y, int *offset, int *trailing)
{
    return [=](const caret_text &t, breaker_on_demand *, ren_renderer *r) {
        if (offset == nullptr || trailing == nullptr)
            return fail(r, REN_INVAL);
        size_t at = 0;
        const size_t line = caret_text_hit(t, x, y, &at, trailing);
        *offset = static_cast<int>(at);
        return static_cast<int>(line);
    };
}

auto selection_of(int start, int end, ren_rect *rects, int max_rects)
{
    return [=](const caret_text &t, breaker_on_demand *, ren_renderer *r) {
        return placed(r, caret_text_rects(t, start, end, rects, max_rects));
    };
}

auto move_of(int offset, int move)
{
    return [=](const caret_text &t, breaker_on_demand *breaker, ren_renderer *r) {
        return placed(r, caret_text_step(t, offset, move, breaker));
    };
}

} // namespace

int ren_font_caret(ren_font *font, const char *str, int offset, ren_caret *out)
{
    // Over the remembered run itself: a caret costs a look-up.
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (str == nullptr || out == nullptr || offset < 0)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
        breaker_on_demand breaker;
        if (!caret_at(edit_first_line(&font->text, str, &breaker), static_cast<size_t>(offset), out))
            return fail(r, REN_INVAL);
        out->line = 0;
        return 0;
    });
}

int ren_font_hit(ren_font *font, const char *str, int x, int *offset, int *trailing)
{
    ren_renderer *r = owner_if_open(font);
    if (r == nullptr)
        return -1;
    if (str == nullptr || offset == nullptr || trailing == nullptr)
        return fail(r, REN_INVAL);
    return guarded_on(r, [&] {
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
    ren_renderer *r = spans_owner(spans, span_count);
    if (r == nullptr)
        return -1;
    return guarded_on(r, [&] {
        breaker_on_demand breaker;
        spans_layout l;
        if (!spans_usable(r, str, len, spans, span_count, box, align, &breaker, &l))
            return -1;
        if (height != nullptr)
            *height = l.height;
        text_call call = {spans[0].font, box, false, r->colour};
        const layout_target target = {&call, draw_early, upload};
        // Made before the engine is reached: nothing in there may throw.
        const std::vector<span_colour> colours = spans_colours(l);
        // One colour at a time: every font's glyphs of that colour laid out, then one
        // draw a font. The vertices stay as they are, and so does every shader.
        const int result = with_engine(r, [&] {
            for (const span_colour &c : colours) {
                call.colour = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
                if (int code = spans_lay_out_colour(l, c, &r->batch, &target); code != REN_SUCCESS)
                    return fail(r, code);
                for (layout_font *f : l.fonts)
                    if (f->pending.quads.idx > 0)
                        if (int code = draw_quads_of(r, owner_of(f), box, call.colour); code != REN_SUCCESS)
                            return fail(r, code);
            }
            return 0;
        });
        if (call.atlas_changed)
            dump_first_atlas(r);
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

