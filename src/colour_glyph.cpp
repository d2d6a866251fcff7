// colour_glyph: owns the reading of a font's colour tables (CBLC/CBDT strikes, COLR/CPAL
// layers) and the making of one glyph's premultiplied RGBA image from them: PNG decoding
// (stb_image, after its inflated size is bounded here), scaling, layer compositing.
// Leaves outline checks to font_check and coverage to the rasteriser; never touches an
// atlas, a cache, GL or SDL, and keeps no state between calls.
#include "colour_glyph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stb/stb_image.h>
#include <stb_truetype.h>
#include <vector>

#include "byte_range.h"
#include "util.h"

namespace {

struct table {
    uint32_t offset;
    uint32_t length; // 0 when absent or not inside the file
};

// The first directory entry with this tag, as the rasteriser takes it; absent when it
// or its bytes lie outside the file.
table find_table(bytes f, uint32_t start, const char *tag)
{
    if (!f.has(start, 12))
        return {0, 0};
    const uint32_t count = f.u16(uint64_t{start} + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = uint64_t{start} + 12 + 16 * uint64_t{i};
        if (!f.has(rec, 16))
            return {0, 0};
        if (memcmp(f.data + rec, tag, 4) == 0) {
            const uint32_t offset = f.u32(rec + 8), length = f.u32(rec + 12);
            return offset != 0 && f.has(offset, length) ? table{offset, length} : table{0, 0};
        }
    }
    return {0, 0};
}

// Which font of the file has its directory at offset: font_check names fonts by index.
bool face_at(bytes f, uint32_t offset, uint32_t *face)
{
    if (f.has(0, 4) && memcmp(f.data, "ttcf", 4) == 0) {
        const uint32_t count = f.u32(8);
        for (uint32_t i = 0; i < count && f.has(12 + 4 * uint64_t{i}, 4); ++i)
            if (f.u32(12 + 4 * uint64_t{i}) == offset) {
                *face = i;
                return true;
            }
        return false;
    }
    *face = 0;
    return offset == 0;
}

// >>bitmaps ----------------------------------------------------------------------------

constexpr uint32_t strike_record = 48;
// Index subtable entries checked through all strikes: far above any real font's (a
// subtable per glyph in each of 16 strikes), and a bound on a damaged table's cost, whose
// strikes could all name one long array.
constexpr uint64_t max_subtable_entries = uint64_t{1} << 20;

struct bitmap_metrics {
    int32_t width, height;
    int32_t bearing_x, bearing_y; // pen to the left edge; baseline up to the top row
    int32_t advance;
};

bitmap_metrics small_metrics(bytes b, uint64_t at)
{
    return {static_cast<int32_t>(b.u8(at + 1)), static_cast<int32_t>(b.u8(at)),
            static_cast<int8_t>(b.u8(at + 2)), static_cast<int8_t>(b.u8(at + 3)),
            static_cast<int32_t>(b.u8(at + 4))};
}

// The horizontal part of big metrics is laid out as the small ones.
bitmap_metrics big_metrics(bytes b, uint64_t at)
{
    return small_metrics(b, at);
}

// An index subtable covering glyph_count glyphs, at of CBLC: its arrays inside the table,
// of a format read here.
bool subtable_inside(bytes cblc, uint64_t at, uint64_t glyph_count)
{
    if (!cblc.has(at, 8))
        return false;
    const uint64_t body = at + 8;
    switch (cblc.u16(at)) {
    case 1:
        return cblc.has(body, 4 * (glyph_count + 1));
    case 2:
        return cblc.has(body, 12);
    case 3:
        return cblc.has(body, 2 * (glyph_count + 1));
    case 4:
        return cblc.has(body, 4) && cblc.has(body + 4, 4 * (uint64_t{cblc.u32(body)} + 1));
    case 5:
        return cblc.has(body, 16) && cblc.has(body + 16, 2 * uint64_t{cblc.u32(body + 12)});
    default:
        return false;
    }
}

// Every strike's record, subtable array and subtables inside CBLC; *strikes their count.
bool cblc_inside(bytes cblc, uint32_t *strikes)
{
    if (!cblc.has(0, 8) || (cblc.u16(0) != 2 && cblc.u16(0) != 3))
        return false;
    const uint32_t count = cblc.u32(4);
    if (!cblc.has(8, strike_record * uint64_t{count}))
        return false;
    uint64_t entries = 0;
    for (uint32_t s = 0; s < count; ++s) {
        const uint64_t rec = 8 + strike_record * uint64_t{s};
        const uint64_t array = cblc.u32(rec);
        const uint64_t subtables = cblc.u32(rec + 8);
        entries += subtables;
        if (entries > max_subtable_entries || !cblc.has(array, 8 * subtables))
            return false;
        for (uint64_t k = 0; k < subtables; ++k) {
            const uint64_t e = array + 8 * k;
            const uint32_t first = cblc.u16(e), last = cblc.u16(e + 2);
            if (first > last || !subtable_inside(cblc, array + cblc.u32(e + 4), uint64_t{last} - first + 1))
                return false;
        }
    }
    *strikes = count;
    return true;
}

// Where one glyph's image lies in CBDT, as its strike's index says.
struct bitmap_ref {
    uint64_t offset, length; // in CBDT
    uint32_t image_format;   // 17, 18 or 19
    bool has_metrics;        // the index's own, which format 19 needs
    bitmap_metrics metrics;
};

// The index of glyph in a sorted array of count 16-bit glyph ids whose entries are
// stride bytes apart; false when it is not listed.
bool search_ids(bytes b, uint64_t at, uint64_t count, uint64_t stride, uint32_t glyph, uint64_t *index)
{
    uint64_t lo = 0, hi = count;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const uint32_t id = b.u16(at + mid * stride);
        if (id == glyph) {
            *index = mid;
            return true;
        }
        if (id < glyph)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// The image of glyph in strike s of a CBLC that passed cblc_inside; false when the
// strike has none (no entry, an empty one, or an image format not read here).
bool strike_glyph(bytes cblc, uint32_t s, uint32_t glyph, bitmap_ref *ref)
{
    const uint64_t rec = 8 + strike_record * uint64_t{s};
    const uint64_t array = cblc.u32(rec);
    const uint64_t subtables = cblc.u32(rec + 8);
    for (uint64_t k = 0; k < subtables; ++k) {
        const uint64_t e = array + 8 * k;
        const uint32_t first = cblc.u16(e), last = cblc.u16(e + 2);
        if (glyph < first || glyph > last)
            continue;
        const uint64_t sub = array + cblc.u32(e + 4);
        const uint64_t body = sub + 8;
        const uint64_t image_data = cblc.u32(sub + 4);
        const uint64_t i = glyph - first;
        *ref = {};
        ref->image_format = cblc.u16(sub + 2);
        if (ref->image_format < 17 || ref->image_format > 19)
            continue;
        uint64_t from = 0, to = 0;
        switch (cblc.u16(sub)) {
        case 1:
            from = cblc.u32(body + 4 * i);
            to = cblc.u32(body + 4 * i + 4);
            break;
        case 3:
            from = cblc.u16(body + 2 * i);
            to = cblc.u16(body + 2 * i + 2);
            break;
        case 4: {
            uint64_t j = 0;
            if (!search_ids(cblc, body + 4, cblc.u32(body), 4, glyph, &j))
                continue;
            from = cblc.u16(body + 4 + 4 * j + 2);
            to = cblc.u16(body + 4 + 4 * (j + 1) + 2);
            break;
        }
        case 2:
        case 5: {
            const uint64_t size = cblc.u32(body);
            uint64_t j = i;
            if (cblc.u16(sub) == 5 && !search_ids(cblc, body + 16, cblc.u32(body + 12), 2, glyph, &j))
                continue;
            from = j * size;
            to = from + size;
            ref->has_metrics = true;
            ref->metrics = big_metrics(cblc, body + 4);
            break;
        }
        default:
            continue;
        }
        if (to <= from || (ref->image_format == 19 && !ref->has_metrics))
            continue;
        ref->offset = image_data + from;
        ref->length = to - from;
        return true;
    }
    return false;
}

// The strike that best serves an em of em pixels among those that have glyph: the
// smallest ppem at or above it, else the largest. False when none has it.
bool pick_strike(const colour_tables *t, uint32_t glyph, float em, bitmap_ref *ref, uint32_t *ppem_x,
                 uint32_t *ppem_y)
{
    const bytes cblc{t->file + t->cblc, t->cblc_length};
    bool found = false;
    uint32_t best = 0;
    for (uint32_t s = 0; s < t->strikes; ++s) {
        const uint64_t rec = 8 + strike_record * uint64_t{s};
        const uint32_t ppem = cblc.u8(rec + 45);
        bitmap_ref here{};
        if (ppem == 0 || !strike_glyph(cblc, s, glyph, &here))
            continue;
        const bool serves = static_cast<float>(ppem) >= em;
        const bool best_serves = static_cast<float>(best) >= em;
        if (!found || (serves && (!best_serves || ppem < best)) || (!serves && !best_serves && ppem > best)) {
            found = true;
            best = ppem;
            *ref = here;
            *ppem_y = ppem;
            *ppem_x = cblc.u8(rec + 44) != 0 ? cblc.u8(rec + 44) : ppem;
        }
    }
    return found;
}

// >>png --------------------------------------------------------------------------------

struct free_stbi {
    void operator()(unsigned char *p) const { stbi_image_free(p); }
};
using stbi_pixels = std::unique_ptr<unsigned char, free_stbi>;

// Whether the PNG's size is at most colour_image_max_side each way and its image data
// inflate to no more than such an image needs, so that decoding it costs what its size
// says (a small damaged file can inflate to gigabytes): its IHDR and IDAT chunks read and
// inflated into a buffer of that bound, which the inflater refuses to overrun.
bool png_bounded(bytes png)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!png.has(0, 33) || memcmp(png.data, signature, 8) != 0 || png.u32(8) != 13 ||
        memcmp(png.data + 12, "IHDR", 4) != 0)
        return false;
    const uint64_t w = png.u32(16), h = png.u32(20);
    const uint32_t depth = png.u8(24), colour_type = png.u8(25), interlaced = png.u8(28);
    if (w == 0 || h == 0 || w > colour_image_max_side || h > colour_image_max_side || depth == 0 || depth > 16)
        return false;
    static const uint32_t channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint32_t channels = colour_type < 7 ? channels_of[colour_type] : 0;
    if (channels == 0)
        return false;
    // A row is a filter byte and its pixels; the interlaced passes together have fewer
    // than twice the rows, none longer than a full one.
    const uint64_t raw = h * (1 + (w * channels * depth + 7) / 8);
    const uint64_t bound = (interlaced != 0 ? 2 * raw : raw) + 64;

    std::vector<unsigned char> stream;
    for (uint64_t at = 8;;) {
        if (!png.has(at, 12))
            return false;
        const uint64_t length = png.u32(at);
        const unsigned char *type = png.data + at + 4;
        if (!png.has(at + 8, length + 4))
            return false;
        if (memcmp(type, "CgBI", 4) == 0) // raw deflate with swapped channels: not a standard PNG
            return false;
        if (memcmp(type, "IDAT", 4) == 0)
            stream.insert(stream.end(), png.data + at + 8, png.data + at + 8 + length);
        if (memcmp(type, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    if (stream.empty())
        return false;
    std::vector<char> inflated(bound);
    return stbi_zlib_decode_buffer(inflated.data(), static_cast<int>(bound),
                                   reinterpret_cast<const char *>(stream.data()),
                                   static_cast<int>(stream.size())) >= 0;
}

// The PNG decoded to straight RGBA of exactly w x h; null when it is not.
stbi_pixels decode_png(bytes png, int w, int h)
{
    if (!png_bounded(png))
        return nullptr;
    int pw = 0, ph = 0, channels = 0;
    stbi_pixels pixels(stbi_load_from_memory(png.data, static_cast<int>(png.len), &pw, &ph, &channels, 4));
    if (pixels == nullptr || pw != w || ph != h)
        return nullptr;
    return pixels;
}

// >>scaling ----------------------------------------------------------------------------

// The source pixels each output pixel of one axis is made of, and their weights: source
// pixel u spans [origin + u * step, origin + (u + 1) * step) in output pixels, output
// pixel i spans [out0 + i, out0 + i + 1). Shrinking, each output pixel averages what its
// area covers; enlarging, it interpolates between the two nearest source centres, clamped
// at the edges, times how much of it the image covers. Outside the image is transparent.
struct axis_filter {
    std::vector<int> first;   // an output pixel's taps: indices first[i] .. first[i] + count[i] - 1
    std::vector<int> count;
    std::vector<float> weight; // taps_per_pixel a pixel, the unused ones 0
    int taps_per_pixel;
};

// A source index, clamped to 0 .. n - 1 before it becomes an int.
int index_in(double u, int n)
{
    return static_cast<int>(std::clamp(u, 0.0, static_cast<double>(n - 1)));
}

axis_filter make_filter(int source_n, double origin, double step, int out0, int out_n)
{
    axis_filter f;
    // A pixel shrunk to less than a source pixel's width covers at most all of them.
    f.taps_per_pixel = step <= 1 ? static_cast<int>(std::min<double>(source_n, std::ceil(1 / step) + 1)) : 2;
    f.first.assign(static_cast<size_t>(out_n), 0);
    f.count.assign(static_cast<size_t>(out_n), 0);
    f.weight.assign(static_cast<size_t>(out_n) * static_cast<size_t>(f.taps_per_pixel), 0.0f);
    const double image_lo = origin, image_hi = origin + source_n * step;
    for (int i = 0; i < out_n; ++i) {
        const double lo = out0 + i, hi = lo + 1;
        float *w = f.weight.data() + static_cast<size_t>(i) * static_cast<size_t>(f.taps_per_pixel);
        if (step <= 1) {
            const int u0 = index_in(std::floor((lo - origin) / step), source_n);
            const int u1 = index_in(std::floor((hi - origin) / step), source_n);
            f.first[static_cast<size_t>(i)] = u0;
            for (int u = u0; u <= u1 && u - u0 < f.taps_per_pixel; ++u) {
                const double overlap = std::min(hi, origin + (u + 1) * step) - std::max(lo, origin + u * step);
                w[u - u0] = static_cast<float>(std::max(0.0, overlap));
                f.count[static_cast<size_t>(i)] = u - u0 + 1;
            }
        } else {
            const double covered = std::max(0.0, std::min(hi, image_hi) - std::max(lo, image_lo));
            const double at = (lo + 0.5 - origin) / step - 0.5;
            const double below = std::floor(at);
            const double frac = at - below;
            const int u0 = index_in(below, source_n);
            const int u1 = index_in(below + 1, source_n);
            f.first[static_cast<size_t>(i)] = u0;
            if (u1 == u0) {
                w[0] = static_cast<float>(covered);
                f.count[static_cast<size_t>(i)] = 1;
            } else {
                w[0] = static_cast<float>((1 - frac) * covered);
                w[1] = static_cast<float>(frac * covered);
                f.count[static_cast<size_t>(i)] = 2;
            }
        }
    }
    return f;
}

unsigned char to_byte(float v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Premultiplied float pixels (4 a pixel) to bytes, no colour above its alpha.
void store(const float *px, size_t pixels, unsigned char *out)
{
    for (size_t p = 0; p < pixels; ++p) {
        const unsigned char a = to_byte(px[4 * p + 3]);
        for (int c = 0; c < 3; ++c)
            out[4 * p + static_cast<size_t>(c)] = std::min(to_byte(px[4 * p + static_cast<size_t>(c)]), a);
        out[4 * p + 3] = a;
    }
}

// Straight RGBA (sw x sh) scaled through the two filters into premultiplied bytes.
void scale_image(const unsigned char *rgba, int sw, int sh, const axis_filter &fx, const axis_filter &fy, int ow,
                 int oh, unsigned char *out)
{
    std::vector<float> source(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
    for (size_t p = 0; p < source.size() / 4; ++p) {
        const float a = static_cast<float>(rgba[4 * p + 3]) / 255.0f;
        for (size_t c = 0; c < 3; ++c)
            source[4 * p + c] = static_cast<float>(rgba[4 * p + c]) / 255.0f * a;
        source[4 * p + 3] = a;
    }
    // Rows first, then columns: the filters are separable, and the narrower pass runs
    // over the longer axis only once.
    std::vector<float> rows(static_cast<size_t>(sh) * static_cast<size_t>(ow) * 4, 0.0f);
    for (int v = 0; v < sh; ++v)
        for (int i = 0; i < ow; ++i) {
            float *dst = rows.data() + (static_cast<size_t>(v) * static_cast<size_t>(ow) + static_cast<size_t>(i)) * 4;
            const float *w = fx.weight.data() + static_cast<size_t>(i) * static_cast<size_t>(fx.taps_per_pixel);
            for (int k = 0; k < fx.count[static_cast<size_t>(i)]; ++k) {
                const int u = fx.first[static_cast<size_t>(i)] + k;
                const float *src = source.data() + (static_cast<size_t>(v) * static_cast<size_t>(sw) + static_cast<size_t>(u)) * 4;
                for (int c = 0; c < 4; ++c)
                    dst[c] += w[k] * src[c];
            }
        }
    std::vector<float> image(static_cast<size_t>(oh) * static_cast<size_t>(ow) * 4, 0.0f);
    for (int j = 0; j < oh; ++j) {
        const float *w = fy.weight.data() + static_cast<size_t>(j) * static_cast<size_t>(fy.taps_per_pixel);
        for (int k = 0; k < fy.count[static_cast<size_t>(j)]; ++k) {
            const int v = fy.first[static_cast<size_t>(j)] + k;
            const float *src = rows.data() + static_cast<size_t>(v) * static_cast<size_t>(ow) * 4;
            float *dst = image.data() + static_cast<size_t>(j) * static_cast<size_t>(ow) * 4;
            for (size_t x = 0; x < static_cast<size_t>(ow) * 4; ++x)
                dst[x] += w[k] * src[x];
        }
    }
    store(image.data(), image.size() / 4, out);
}

// A fraction of a pixel the box of a scaled bitmap may overhang a pixel edge and still
// stop there, so float error in its corners adds no empty row or column.
constexpr double edge_slack = 1.0 / 1024;

bool bitmap_render(const colour_tables *t, uint32_t glyph, float scale, float shift_x, colour_image *out)
{
    if (t->cblc == 0 || t->units_per_em == 0)
        return false;
    const float em = scale * static_cast<float>(t->units_per_em);
    bitmap_ref ref{};
    uint32_t ppem_x = 0, ppem_y = 0;
    if (!pick_strike(t, glyph, em, &ref, &ppem_x, &ppem_y))
        return false;
    const bytes cbdt{t->file + t->cbdt, t->cbdt_length};
    if (!cbdt.has(ref.offset, ref.length))
        return false;
    const bytes image{cbdt.data + ref.offset, ref.length};
    bitmap_metrics m = ref.metrics;
    uint64_t header = 4;
    if (ref.image_format == 17) {
        m = small_metrics(image, 0);
        header = 9;
    } else if (ref.image_format == 18) {
        m = big_metrics(image, 0);
        header = 12;
    }
    if (!image.has(0, header) || !image.has(header, image.u32(header - 4)))
        return false;
    const bytes png{image.data + header, image.u32(header - 4)};
    if (m.width == 0 || m.height == 0)
        return false;
    stbi_pixels pixels = decode_png(png, m.width, m.height);
    if (pixels == nullptr)
        return false;

    const double sx = static_cast<double>(em) / ppem_x, sy = static_cast<double>(em) / ppem_y;
    const double left = shift_x + m.bearing_x * sx, top = -m.bearing_y * sy;
    const double right = left + m.width * sx, bottom = top + m.height * sy;
    const double x0 = std::floor(left + edge_slack), y0 = std::floor(top + edge_slack);
    const double x1 = std::ceil(right - edge_slack), y1 = std::ceil(bottom - edge_slack);
    if (!(x1 > x0 && y1 > y0 && x1 - x0 <= colour_image_max_side && y1 - y0 <= colour_image_max_side))
        return false;
    const int ow = static_cast<int>(x1 - x0), oh = static_cast<int>(y1 - y0);
    const axis_filter fx = make_filter(m.width, left, sx, static_cast<int>(x0), ow);
    const axis_filter fy = make_filter(m.height, top, sy, static_cast<int>(y0), oh);
    auto *rgba = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 4));
    try {
        scale_image(pixels.get(), m.width, m.height, fx, fy, ow, oh, rgba);
    } catch (...) {
        efree(rgba);
        throw;
    }
    *out = {ow, oh, static_cast<int>(x0), static_cast<int>(y0), static_cast<float>(m.advance * sx), rgba};
    return true;
}

// >>layers -----------------------------------------------------------------------------

// COLR's base record of glyph: its first layer and layer count.
bool base_record(const colour_tables *t, uint32_t glyph, uint32_t *first, uint32_t *count)
{
    const bytes f{t->file, t->size};
    uint64_t i = 0;
    if (t->base_count == 0 || !search_ids(f, t->base_records, t->base_count, 6, glyph, &i))
        return false;
    *first = f.u16(t->base_records + 6 * i + 2);
    *count = f.u16(t->base_records + 6 * i + 4);
    return *count > 0;
}

struct box {
    int x0, y0, x1, y1;
    [[nodiscard]] bool empty() const { return x1 <= x0 || y1 <= y0; }
};

bool layers_render(const colour_tables *t, const stbtt_fontinfo *info, uint32_t glyph, float scale, float shift_x,
                   colour_image *out)
{
    uint32_t first = 0, count = 0;
    if (info == nullptr || !base_record(t, glyph, &first, &count))
        return false;
    const bytes f{t->file, t->size};
    box all{0, 0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t rec = t->layer_records + 4 * (uint64_t{first} + k);
        const uint32_t layer = f.u16(rec), colour = f.u16(rec + 2);
        if (layer >= t->glyph_count || (colour != 0xffff && colour >= t->palette_entries) ||
            !font_check_glyph(t->file, t->size, &t->outlines, layer))
            return false;
        box b;
        stbtt_GetGlyphBitmapBoxSubpixel(info, static_cast<int>(layer), scale, scale, shift_x, 0, &b.x0, &b.y0, &b.x1,
                                        &b.y1);
        if (b.empty())
            continue;
        all = all.empty() ? b
                          : box{std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
                                std::max(all.y1, b.y1)};
    }
    if (all.empty())
        all = {0, 0, 0, 0};
    const int w = all.x1 - all.x0, h = all.y1 - all.y0;
    if (w > colour_image_max_side || h > colour_image_max_side)
        return false;

    std::vector<float> image(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f);
    std::vector<unsigned char> coverage;
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t rec = t->layer_records + 4 * (uint64_t{first} + k);
        const uint32_t layer = f.u16(rec), colour = f.u16(rec + 2);
        box b;
        stbtt_GetGlyphBitmapBoxSubpixel(info, static_cast<int>(layer), scale, scale, shift_x, 0, &b.x0, &b.y0, &b.x1,
                                        &b.y1);
        if (b.empty())
            continue;
        const int lw = b.x1 - b.x0, lh = b.y1 - b.y0;
        // The rasteriser leaves pixels alone where an outline has no edges.
        coverage.assign(static_cast<size_t>(lw) * static_cast<size_t>(lh), 0);
        stbtt_MakeGlyphBitmapSubpixel(info, coverage.data(), lw, lh, lw, scale, scale, shift_x, 0,
                                      static_cast<int>(layer));
        float rgba[4] = {0, 0, 0, 1};
        if (colour != 0xffff) {
            const uint64_t at = t->palette + 4 * uint64_t{colour}; // stored B, G, R, A
            rgba[3] = static_cast<float>(f.u8(at + 3)) / 255.0f;
            for (int c = 0; c < 3; ++c)
                rgba[c] = static_cast<float>(f.u8(at + 2 - static_cast<uint64_t>(c))) / 255.0f * rgba[3];
        }
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
                const float cov = static_cast<float>(coverage[static_cast<size_t>(y * lw + x)]) / 255.0f;
                if (cov == 0)
                    continue;
                float *dst = image.data() +
                             (static_cast<size_t>(b.y0 - all.y0 + y) * static_cast<size_t>(w) +
                              static_cast<size_t>(b.x0 - all.x0 + x)) * 4;
                const float keep = 1 - rgba[3] * cov;
                for (int c = 0; c < 4; ++c)
                    dst[c] = rgba[c] * cov + dst[c] * keep;
            }
    }
    auto *pixels = static_cast<unsigned char *>(xmalloc(image.size()));
    store(image.data(), image.size() / 4, pixels);
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(info, static_cast<int>(glyph), &advance, &bearing);
    *out = {w, h, all.x0, all.y0, static_cast<float>(advance) * scale, pixels};
    return true;
}

// Finds COLR's records and palette 0 of CPAL, each inside its table, every base glyph's
// layers inside the layer records; false, t untouched, for anything else.
bool find_layers(bytes f, uint32_t start, colour_tables *t)
{
    const table colr = find_table(f, start, "COLR");
    const table cpal = find_table(f, start, "CPAL");
    if (colr.length < 14 || cpal.length < 12)
        return false;
    const bytes c{f.data + colr.offset, colr.length};
    const bytes p{f.data + cpal.offset, cpal.length};
    const uint32_t base_count = c.u16(2), base_at = c.u32(4), layer_at = c.u32(8), layer_count = c.u16(12);
    if (c.u16(0) > 1 || !c.has(base_at, 6 * uint64_t{base_count}) || !c.has(layer_at, 4 * uint64_t{layer_count}))
        return false;
    for (uint32_t i = 0; i < base_count; ++i) {
        const uint64_t rec = base_at + 6 * uint64_t{i};
        if (uint64_t{c.u16(rec + 2)} + c.u16(rec + 4) > layer_count)
            return false;
    }
    const uint32_t entries = p.u16(2), palettes = p.u16(4), records = p.u16(6), records_at = p.u32(8);
    if (p.u16(0) > 1 || palettes == 0 || !p.has(12, 2 * uint64_t{palettes}) ||
        !p.has(records_at, 4 * uint64_t{records}) || uint64_t{p.u16(12)} + entries > records)
        return false;
    uint32_t face = 0;
    if (!face_at(f, start, &face) || !font_check_tables(f.data, f.len, &t->outlines, face) || t->outlines.start != start)
        return false;
    t->base_records = colr.offset + base_at;
    t->base_count = base_count;
    t->layer_records = colr.offset + layer_at;
    t->layer_count = layer_count;
    t->palette = cpal.offset + records_at + 4 * uint32_t{p.u16(12)};
    t->palette_entries = entries;
    return true;
}

} // namespace

colour_tables colour_tables_find(const unsigned char *file, int size, int font_offset)
{
    colour_tables t{};
    if (file == nullptr || size <= 0 || font_offset < 0)
        return t;
    const bytes f{file, static_cast<uint64_t>(size)};
    t.file = file;
    t.size = static_cast<uint32_t>(size);
    t.start = static_cast<uint32_t>(font_offset);
    const table head = find_table(f, t.start, "head");
    const table maxp = find_table(f, t.start, "maxp");
    if (head.length >= 54)
        t.units_per_em = f.u16(uint64_t{head.offset} + 18);
    if (maxp.length >= 6)
        t.glyph_count = f.u16(uint64_t{maxp.offset} + 4);

    const table cblc = find_table(f, t.start, "CBLC");
    const table cbdt = find_table(f, t.start, "CBDT");
    const bytes cbdt_bytes{f.data + cbdt.offset, cbdt.length};
    uint32_t strikes = 0;
    if (cbdt.length >= 4 && (cbdt_bytes.u16(0) == 2 || cbdt_bytes.u16(0) == 3) &&
        cblc_inside(bytes{f.data + cblc.offset, cblc.length}, &strikes) && strikes > 0) {
        t.cblc = cblc.offset;
        t.cblc_length = cblc.length;
        t.cbdt = cbdt.offset;
        t.cbdt_length = cbdt.length;
        t.strikes = strikes;
    }
    if (!find_layers(f, t.start, &t)) {
        t.base_count = 0;
        t.outlines = {};
    }
    return t;
}

bool colour_glyph_has(const colour_tables *t, int glyph)
{
    if (t == nullptr || glyph < 0 || static_cast<uint32_t>(glyph) >= t->glyph_count)
        return false;
    const auto g = static_cast<uint32_t>(glyph);
    uint32_t first = 0, count = 0;
    if (base_record(t, g, &first, &count))
        return true;
    const bytes cblc{t->file + t->cblc, t->cblc_length};
    bitmap_ref ref{};
    for (uint32_t s = 0; s < t->strikes; ++s)
        if (strike_glyph(cblc, s, g, &ref))
            return true;
    return false;
}

bool colour_glyph_render(const colour_tables *t, const stbtt_fontinfo *info, int glyph, float scale, float shift_x,
                         colour_image *out)
{
    // Up to 256 pixels a unit every scaled 16-bit coordinate stays far inside int.
    if (t == nullptr || out == nullptr || glyph < 0 || static_cast<uint32_t>(glyph) >= t->glyph_count ||
        !(scale > 0 && scale <= 256) || !(shift_x >= 0 && shift_x < 1))
        return false;
    const auto g = static_cast<uint32_t>(glyph);
    return bitmap_render(t, g, scale, shift_x, out) || layers_render(t, info, g, scale, shift_x, out);
}

bool colour_fontinfo_init(stbtt_fontinfo *info, const unsigned char *file, int size, int font_offset)
{
    if (info == nullptr || file == nullptr || size <= 0 || font_offset < 0)
        return false;
    const bytes f{file, static_cast<uint64_t>(size)};
    const auto start = static_cast<uint32_t>(font_offset);
    uint32_t face = 0;
    font_tables checked;
    if (!face_at(f, start, &face) || !font_check_tables_without_outlines(file, f.len, &checked, face) ||
        checked.start != start || colour_tables_find(file, size, font_offset).cblc == 0)
        return false;
    const table cmap = find_table(f, start, "cmap");
    memset(info, 0, sizeof *info);
    // The rasteriser's reads through this record are of what the checks above cover.
    info->data = const_cast<unsigned char *>(file);
    info->fontstart = font_offset;
    info->numGlyphs = static_cast<int>(checked.glyph_count);
    info->head = static_cast<int>(find_table(f, start, "head").offset);
    info->hhea = static_cast<int>(find_table(f, start, "hhea").offset);
    info->hmtx = static_cast<int>(find_table(f, start, "hmtx").offset);
    const kern_source kerning = font_check_kerning(file, f.len, start);
    if (kerning == kern_source::gpos)
        info->gpos = static_cast<int>(find_table(f, start, "GPOS").offset);
    if (kerning == kern_source::kern)
        info->kern = static_cast<int>(find_table(f, start, "kern").offset);
    // The last Unicode encoding record, as the rasteriser picks it (and the check read it).
    const uint32_t records = f.u16(uint64_t{cmap.offset} + 2);
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t rec = uint64_t{cmap.offset} + 4 + 8 * uint64_t{i};
        const uint32_t platform = f.u16(rec), encoding = f.u16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            info->index_map = static_cast<int>(cmap.offset + f.u32(rec + 4));
    }
    // No glyph has an outline: a location format the rasteriser does not know makes every
    // outline call find none. No SVG documents, as for a font without an SVG table (the
    // rasteriser would read one unchecked).
    info->loca = info->glyf = 0;
    info->indexToLocFormat = 2;
    info->svg = 0;
    return true;
}
