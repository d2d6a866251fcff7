// font_check: owns no state. Reads a font file's bytes the way the rasteriser
// will, and says whether every byte it would read lies where it should. Each rule
// mirrors a read the rasteriser makes; a rule that looks stricter than the format
// is one where the rasteriser would otherwise read outside the file or abort.
#include "font_check.h"

#include "byte_range.h"
#include "cff_check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

struct table {
    uint32_t offset;
    uint32_t length;
    bool found;
};

// The first directory entry with this tag, as the rasteriser takes it.
table find_table(bytes f, uint32_t start, const char *tag)
{
    uint32_t count = f.u16(uint64_t{start} + 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = uint64_t{start} + 12 + 16 * uint64_t{i};
        if (memcmp(f.data + rec, tag, 4) == 0)
            return {f.u32(rec + 8), f.u32(rec + 12), true};
    }
    return {0, 0, false};
}

// A collection names its fonts' directories; face picks one of them.
bool font_start(bytes f, uint32_t face, uint32_t *start)
{
    if (f.has(0, 4) && memcmp(f.data, "ttcf", 4) == 0) {
        uint32_t version = f.u32(4);
        if (!f.has(0, 16) || (version != 0x00010000 && version != 0x00020000) || face >= f.u32(8) ||
            !f.has(12 + 4 * uint64_t{face}, 4))
            return false;
        *start = f.u32(12 + 4 * uint64_t{face});
        return true;
    }
    *start = 0;
    return face == 0;
}

// Every table inside the file, so any table a later rule reads is whole.
bool directory_inside(bytes f, uint32_t start)
{
    if (!f.has(start, 12))
        return false;
    uint32_t count = f.u16(uint64_t{start} + 4);
    if (!f.has(uint64_t{start} + 12, 16 * uint64_t{count}))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = uint64_t{start} + 12 + 16 * uint64_t{i};
        if (!f.has(f.u32(rec + 8), f.u32(rec + 12)))
            return false;
    }
    return true;
}

// The subtable the rasteriser settles on: the last Unicode encoding record.
bool pick_cmap_subtable(bytes cmap, uint32_t *sub)
{
    uint32_t count = cmap.u16(2);
    if (!cmap.has(4, 8 * uint64_t{count}))
        return false;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = 4 + 8 * uint64_t{i};
        uint32_t platform = cmap.u16(rec);
        uint32_t encoding = cmap.u16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            *sub = cmap.u32(rec + 4);
            found = true;
        }
    }
    // An offset of 0 is read as "no subtable" by the rasteriser.
    return found && *sub != 0;
}

// Format 4: segment arrays, the binary search's reach and each idRangeOffset's
// target run. The subtable's own 16-bit length is often wrong in large fonts, so
// the cmap table's end is the limit.
bool segment_map_inside(bytes cmap, uint64_t sub)
{
    if (!cmap.has(sub, 14))
        return false;
    uint64_t segs = cmap.u16(sub + 6) >> 1;
    uint64_t search_range = cmap.u16(sub + 8) >> 1;
    uint64_t entry_selector = cmap.u16(sub + 10);
    uint64_t range_shift = cmap.u16(sub + 12) >> 1;
    if (segs == 0 || !cmap.has(sub + 14, 8 * segs + 2))
        return false;
    // The search reads segment range_shift, then steps by halves of search_range.
    if (range_shift + (search_range > 0 ? search_range : 1) > segs || entry_selector > 16)
        return false;
    const uint64_t ends = sub + 14;
    const uint64_t starts = ends + 2 * segs + 2;
    const uint64_t range_offsets = starts + 4 * segs; // after the start codes and deltas
    for (uint64_t i = 0; i < segs; ++i) {
        uint32_t first = cmap.u16(starts + 2 * i);
        uint32_t last = cmap.u16(ends + 2 * i);
        uint32_t offset = cmap.u16(range_offsets + 2 * i);
        if (offset == 0 || first > last)
            continue;
        uint64_t target = range_offsets + 2 * i + offset;
        if (!cmap.has(target, 2 * (uint64_t{last} - first + 1)))
            return false;
    }
    return true;
}

bool cmap_subtable_inside(bytes cmap, uint64_t sub)
{
    if (!cmap.has(sub, 2))
        return false;
    switch (cmap.u16(sub)) {
    case 0: { // reads the byte of code c for c < length - 6
        uint64_t length = cmap.u16(sub + 2);
        return cmap.has(sub, 6) && cmap.has(sub, length);
    }
    case 4:
        return segment_map_inside(cmap, sub);
    case 6:
        return cmap.has(sub, 10) && cmap.has(sub + 10, 2 * uint64_t{cmap.u16(sub + 8)});
    case 12:
    case 13:
        return cmap.has(sub, 16) && cmap.has(sub + 16, 12 * uint64_t{cmap.u32(sub + 12)});
    default: // the rasteriser aborts on any other format
        return false;
    }
}

uint64_t loca_entry(bytes f, const font_tables *t, uint32_t i)
{
    if (t->loca_format == 0)
        return 2 * uint64_t{f.u16(uint64_t{t->loca} + 2 * uint64_t{i})};
    return f.u32(uint64_t{t->loca} + 4 * uint64_t{i});
}

// Each bound below keeps one glyph's cost to the rasteriser (the vertices it
// allocates, rasterises and copies, the points this check walks) bounded: its
// time grows with the vertices and, for tall outlines, faster (16,384 of them
// in a zigzag as tall as the coordinates allow cost it about 40 ms at 20 px).
// Real glyphs stay far below: the most complex ideographs have a few thousand.
constexpr int max_nesting = 8;           // the rasteriser follows components by recursion, unbounded
constexpr int max_components = 4096;     // component records read through a whole glyph
constexpr uint64_t max_vertices = 1u << 14;      // allocated for one glyph, through all its parts
constexpr uint64_t max_vertex_copies = 1u << 20; // it copies the list made so far for each part
constexpr uint64_t max_points_walked = 1u << 20; // the check's own walk through shared parts

// A box of coordinates; empty when lo > hi.
struct extent {
    int32_t lo[2] = {INT32_MAX, INT32_MAX};
    int32_t hi[2] = {INT32_MIN, INT32_MIN};

    [[nodiscard]] bool empty() const { return lo[0] > hi[0]; }
    void add(int32_t x, int32_t y)
    {
        lo[0] = std::min(lo[0], x);
        lo[1] = std::min(lo[1], y);
        hi[0] = std::max(hi[0], x);
        hi[1] = std::max(hi[1], y);
    }
    void add(const extent &e)
    {
        if (!e.empty()) {
            add(e.lo[0], e.lo[1]);
            add(e.hi[0], e.hi[1]);
        }
    }
};

// What the rasteriser makes of one outline, as far as the rules need it.
struct outline {
    uint64_t vertices = 0; // the vertices it allocates for it
    extent drawn;          // the points it draws from (ends and control points)
    extent stored;         // every value it stores, with the zero control point of a line
};

// The work one glyph has asked for so far, through all of its parts.
struct work {
    int components = 0;
    uint64_t copies = 0;
    uint64_t points = 0;
};

bool glyph_inside(bytes f, const font_tables *t, uint32_t glyph, int depth, work *w, outline *out);

// Flags with their repeats, one point at a time, as the rasteriser expands them;
// false past the glyph's bytes.
struct flag_reader {
    bytes g;
    uint64_t at;
    uint32_t flags = 0;
    uint32_t repeats = 0;

    bool next(uint32_t *out)
    {
        if (repeats > 0) {
            --repeats;
        } else {
            if (!g.has(at, 1))
                return false;
            flags = g.u8(at++);
            if ((flags & 8) != 0) {
                if (!g.has(at, 1))
                    return false;
                repeats = g.u8(at++);
            }
        }
        *out = flags;
        return true;
    }
};

// Where the rasteriser starts contours: at point 0, then at the point after the
// end it read last, whether or not the ends rise. A contour that starts off the
// curve makes it look at the point after its first (and skip that point when it
// is on the curve); at the last point that is one past its array.
bool contour_starts_inside(bytes g, uint64_t flags_at, uint32_t points)
{
    flag_reader r{g, flags_at}; // walked through already: every flag is there
    uint32_t now = 0;
    (void)r.next(&now);
    uint64_t next_move = 0;
    uint64_t j = 0;
    for (uint32_t i = 0; i < points; ++i) {
        uint32_t after = 0;
        if (i + 1 < points)
            (void)r.next(&after);
        if (next_move == i) {
            if ((now & 1) == 0) {
                if (i + 1 == points)
                    return false;
                if ((after & 1) != 0) { // the start is point i + 1, passed over
                    ++i;
                    if (i + 1 < points)
                        (void)r.next(&after);
                }
            }
            // Past the last contour's end it reads the instruction length and on,
            // which a glyph whose ends rise never reaches.
            const uint64_t end_at = 10 + 2 * j++;
            if (!g.has(end_at, 2))
                return false;
            next_move = 1 + uint64_t{g.u16(end_at)};
        }
        now = after;
    }
    return true;
}

// A simple glyph: contour ends, instructions, flags with their repeats, and x and
// y coordinates, all inside the glyph's bytes. The rasteriser reads them without
// any bound; the glyph's length is the one the check can state (past it lie other
// glyphs, other tables or the end of the file). Points may lie anywhere: the image
// is the caller's, and the rasteriser clips what falls outside it.
bool simple_glyph_inside(bytes g, uint32_t contours, work *w, outline *out)
{
    if (!g.has(10, 2 * uint64_t{contours} + 2))
        return false;
    const uint32_t points = g.u16(10 + 2 * uint64_t{contours - 1}) + 1;
    out->vertices = uint64_t{points} + 2 * uint64_t{contours};
    w->points += points;
    if (out->vertices > max_vertices || w->points > max_points_walked)
        return false;
    uint64_t p = 10 + 2 * uint64_t{contours};
    p += 2 + uint64_t{g.u16(p)};
    const uint64_t flags_at = p;
    flag_reader r{g, flags_at};
    uint64_t x_bytes = 0;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < points; ++i) {
        if (!r.next(&flags))
            return false;
        x_bytes += (flags & 2) != 0 ? 1 : (flags & 16) != 0 ? 0 : 2;
    }
    if (!contour_starts_inside(g, flags_at, points))
        return false;
    int32_t coords[2][2] = {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}};
    const uint64_t coords_at[2] = {r.at, r.at + x_bytes};
    for (int axis = 0; axis < 2; ++axis) {
        const uint32_t short_bit = axis == 0 ? 2 : 4;
        const uint32_t same_bit = axis == 0 ? 16 : 32;
        flag_reader fr{g, flags_at};
        uint64_t at = coords_at[axis];
        int32_t v = 0;
        for (uint32_t i = 0; i < points; ++i) {
            (void)fr.next(&flags); // walked above
            if ((flags & short_bit) != 0) {
                if (!g.has(at, 1))
                    return false;
                int32_t d = static_cast<int32_t>(g.u8(at++));
                v += (flags & same_bit) != 0 ? d : -d;
            } else if ((flags & same_bit) == 0) {
                if (!g.has(at, 2))
                    return false;
                v += static_cast<int16_t>(g.u16(at));
                at += 2;
            }
            const auto point = static_cast<int16_t>(v); // as the rasteriser stores it
            coords[axis][0] = std::min<int32_t>(coords[axis][0], point);
            coords[axis][1] = std::max<int32_t>(coords[axis][1], point);
        }
    }
    // Midpoints and contour starts lie between points, so the points' box holds them.
    out->drawn.add(coords[0][0], coords[1][0]);
    out->drawn.add(coords[0][1], coords[1][1]);
    out->stored = out->drawn;
    out->stored.add(0, 0);
    return true;
}

// A glyph's box, as its header states it.
struct box {
    int32_t x0, y0, x1, y1;
};

box box_of(bytes g)
{
    return {static_cast<int16_t>(g.u16(2)), static_cast<int16_t>(g.u16(4)),
            static_cast<int16_t>(g.u16(6)), static_cast<int16_t>(g.u16(8))};
}

// e moved as the rasteriser moves a part's vertices: the matrix, then each axis
// scaled by its column's length, computed in float as it computes them and
// truncated into its 16-bit fields; false when a value does not fit them (the
// conversion is undefined there). Each step of that arithmetic is monotonic in x
// and in y, so the extremes over a box lie at its corners.
bool transform_inside(const extent &e, const float mtx[6], extent *moved)
{
    if (e.empty())
        return true;
    const auto m = static_cast<float>(std::sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]));
    const auto n = static_cast<float>(std::sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]));
    for (int32_t x : {e.lo[0], e.hi[0]})
        for (int32_t y : {e.lo[1], e.hi[1]}) {
            const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float v[2] = {m * (mtx[0] * fx + mtx[2] * fy + mtx[4]), n * (mtx[1] * fx + mtx[3] * fy + mtx[5])};
            if (!(v[0] > -32769.0f && v[0] < 32768.0f && v[1] > -32769.0f && v[1] < 32768.0f))
                return false;
            moved->add(static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]));
        }
    return true;
}

// A compound glyph: each component's flags, glyph index, offsets and transform
// inside the glyph's bytes. The rasteriser only places components by offsets (it
// asserts on point matching) and follows each named glyph in turn; a glyph index
// past the font's it draws as nothing. Its parts may reach outside the compound's
// box (common in real fonts): the image is the caller's and clips them.
bool compound_glyph_inside(bytes f, bytes g, const font_tables *t, int depth, work *w, outline *out)
{
    uint64_t p = 10;
    for (;;) {
        if (++w->components > max_components || !g.has(p, 4))
            return false;
        uint32_t flags = g.u16(p);
        uint32_t component = g.u16(p + 2);
        p += 4;
        if ((flags & 2) == 0)
            return false;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        auto word = [&](uint64_t at) { return static_cast<float>(static_cast<int16_t>(g.u16(at))); };
        if ((flags & 1) != 0) {
            mtx[4] = word(p);
            mtx[5] = word(p + 2);
            p += 4;
        } else {
            mtx[4] = static_cast<float>(static_cast<int8_t>(g.u8(p)));
            mtx[5] = static_cast<float>(static_cast<int8_t>(g.u8(p + 1)));
            p += 2;
        }
        if ((flags & 8) != 0) {
            mtx[0] = mtx[3] = word(p) / 16384.0f;
            p += 2;
        } else if ((flags & 64) != 0) {
            mtx[0] = word(p) / 16384.0f;
            mtx[3] = word(p + 2) / 16384.0f;
            p += 4;
        } else if ((flags & 128) != 0) {
            for (int k = 0; k < 4; ++k)
                mtx[k] = word(p + 2 * static_cast<uint64_t>(k)) / 16384.0f;
            p += 8;
        }
        if (!g.has(0, p))
            return false;
        outline part;
        if (component < t->glyph_count && !glyph_inside(f, t, component, depth + 1, w, &part))
            return false;
        if (part.vertices > 0) {
            // The part's vertices are appended to a fresh copy of the list so far.
            w->copies += out->vertices + part.vertices;
            out->vertices += part.vertices;
            if (out->vertices > max_vertices || w->copies > max_vertex_copies ||
                !transform_inside(part.stored, mtx, &out->stored) || !transform_inside(part.drawn, mtx, &out->drawn))
                return false;
        }
        if ((flags & 32) == 0)
            return true;
    }
}

bool glyph_inside(bytes f, const font_tables *t, uint32_t glyph, int depth, work *w, outline *out)
{
    if (glyph >= t->glyph_count || depth > max_nesting)
        return false;
    uint64_t from = loca_entry(f, t, glyph);
    uint64_t to = loca_entry(f, t, glyph + 1);
    if (from == to)
        return true; // no outline
    // The header's ten bytes are read for any outline.
    if (to < from || to - from < 10)
        return false;
    bytes g{f.data + t->glyf + from, to - from};
    auto contours = static_cast<int16_t>(g.u16(0));
    if (contours == 0)
        return true; // drawn as nothing, from the box it states
    const bool inside = contours > 0 ? simple_glyph_inside(g, static_cast<uint32_t>(contours), w, out)
                                     : compound_glyph_inside(f, g, t, depth, w, out);
    if (!inside)
        return false;
    // The image's first row is the box's top. Where that row is the baseline's
    // (a box that tops out at or just below it: its top rounds to row 0), the
    // rasteriser asserts on an edge that lies wholly above it; on any other row it
    // clips such edges. A box whose top is above the baseline never rounds to row 0.
    const box b = box_of(g);
    return depth > 0 || out->drawn.empty() || b.y1 > 0 || out->drawn.hi[1] <= 0;
}

} // namespace

namespace {

// What every font must pass, outlines or none: the directory, the fixed fields of
// head, hhea and maxp, the cmap subtable the rasteriser picks and hmtx. Fills t's
// start and glyph count.
bool common_tables_inside(bytes f, uint32_t face, font_tables *t)
{
    uint32_t start = 0;
    if (!font_start(f, face, &start) || !directory_inside(f, start))
        return false;
    const table cmap = find_table(f, start, "cmap");
    const table head = find_table(f, start, "head");
    const table hhea = find_table(f, start, "hhea");
    const table hmtx = find_table(f, start, "hmtx");
    const table maxp = find_table(f, start, "maxp");
    if (!cmap.found || head.length < 54 || hhea.length < 36 || hmtx.length < 4 || maxp.length < 6)
        return false;
    *t = {};
    t->start = start;
    t->glyph_count = f.u16(uint64_t{maxp.offset} + 4);
    if (t->glyph_count == 0)
        return false;

    const bytes cmap_bytes{f.data + cmap.offset, cmap.length};
    uint32_t sub = 0;
    if (!pick_cmap_subtable(cmap_bytes, &sub) || !cmap_subtable_inside(cmap_bytes, sub))
        return false;

    const uint64_t long_metrics = f.u16(uint64_t{hhea.offset} + 34);
    const uint64_t short_metrics = t->glyph_count > long_metrics ? t->glyph_count - long_metrics : 0;
    return long_metrics != 0 && 4 * long_metrics + 2 * short_metrics <= hmtx.length;
}

} // namespace

bool font_check_tables(const unsigned char *data, size_t len, font_tables *t, uint32_t face)
{
    const bytes f{data, len};
    if (data == nullptr || t == nullptr || !common_tables_inside(f, face, t))
        return false;
    const uint32_t start = t->start;
    const table head = find_table(f, start, "head");
    const table loca = find_table(f, start, "loca");
    const table glyf = find_table(f, start, "glyf");
    const table cff = find_table(f, start, "CFF ");
    // A directory entry with offset 0 is "absent" to the rasteriser.
    const bool truetype = glyf.found && glyf.offset != 0;
    if (!truetype && !(cff.found && cff.offset != 0))
        return false;

    if (!truetype) {
        t->cff = cff.offset;
        t->cff_length = cff.length;
        return cff_check_tables(data + cff.offset, cff.length, t->glyph_count, &t->cff_parts);
    }
    t->loca = loca.offset;
    t->glyf = glyf.offset;
    t->loca_format = f.u16(uint64_t{head.offset} + 50);
    if (!loca.found || loca.offset == 0 || t->loca_format > 1)
        return false;
    const uint64_t entries = uint64_t{t->glyph_count} + 1;
    if (entries * (t->loca_format == 0 ? 2 : 4) > loca.length)
        return false;
    for (uint32_t i = 0; i < entries; ++i)
        if (loca_entry(f, t, i) > glyf.length)
            return false;
    return true;
}

bool font_check_tables_without_outlines(const unsigned char *data, size_t len, font_tables *t, uint32_t face)
{
    const bytes f{data, len};
    if (data == nullptr || t == nullptr || !common_tables_inside(f, face, t))
        return false;
    const table glyf = find_table(f, t->start, "glyf");
    const table cff = find_table(f, t->start, "CFF ");
    return !(glyf.found && glyf.offset != 0) && !(cff.found && cff.offset != 0);
}

bool font_check_glyph(const unsigned char *data, size_t len, const font_tables *t, uint32_t glyph)
{
    if (t->cff != 0)
        return cff_check_glyph(data + t->cff, t->cff_length, &t->cff_parts, glyph);
    if (t->glyf == 0) // a font without outlines: every glyph is drawn empty
        return false;
    work w;
    outline o;
    return glyph_inside(bytes{data, len}, t, glyph, 0, &w, &o);
}

// >>kerning --------------------------------------------------------------------------

namespace {

// The highest index a coverage table can give a glyph (-1 when it covers none),
// or false when its arrays run past the table. Other formats cover nothing.
bool coverage_inside(bytes gpos, uint64_t at, int64_t *highest)
{
    *highest = -1;
    if (!gpos.has(at, 4))
        return false;
    const uint32_t format = gpos.u16(at);
    const uint32_t count = gpos.u16(at + 2);
    if (format == 1) {
        *highest = int64_t{count} - 1;
        return gpos.has(at + 4, 2 * uint64_t{count});
    }
    if (format != 2)
        return true;
    if (!gpos.has(at + 4, 6 * uint64_t{count}))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t range = at + 4 + 6 * uint64_t{i};
        const uint32_t first = gpos.u16(range);
        const uint32_t last = gpos.u16(range + 2);
        if (last >= first)
            *highest = std::max<int64_t>(*highest, int64_t{gpos.u16(range + 4)} + last - first);
    }
    return true;
}

bool class_def_inside(bytes gpos, uint64_t at)
{
    if (!gpos.has(at, 2))
        return false;
    switch (gpos.u16(at)) {
    case 1: return gpos.has(at, 6) && gpos.has(at + 6, 2 * uint64_t{gpos.u16(at + 4)});
    case 2: return gpos.has(at, 4) && gpos.has(at + 4, 6 * uint64_t{gpos.u16(at + 2)});
    default: return true; // classless: the rasteriser reads no further
    }
}

// One pair adjustment subtable. The rasteriser reads a pair set's offset before
// it compares the coverage index with the set count, so every index the coverage
// can give must name a set. *pairs is set when the subtable kerns in the one value
// form the rasteriser reads.
bool pair_subtable_inside(bytes gpos, uint64_t at, bool *pairs)
{
    if (!gpos.has(at, 8))
        return false;
    int64_t highest = -1;
    if (!coverage_inside(gpos, at + gpos.u16(at + 2), &highest))
        return false;
    const uint32_t format = gpos.u16(at);
    if ((format != 1 && format != 2) || gpos.u16(at + 4) != 4 || gpos.u16(at + 6) != 0)
        return true;
    if (format == 1) {
        const uint32_t sets = gpos.u16(at + 8);
        if (!gpos.has(at + 10, 2 * uint64_t{sets}) || highest >= int64_t{sets})
            return false;
        for (uint32_t i = 0; i < sets; ++i) {
            const uint64_t set = at + gpos.u16(at + 10 + 2 * uint64_t{i});
            if (!gpos.has(set, 2) || !gpos.has(set + 2, 4 * uint64_t{gpos.u16(set)}))
                return false;
            *pairs = *pairs || gpos.u16(set) > 0;
        }
        return true;
    }
    if (!gpos.has(at, 16) || !class_def_inside(gpos, at + gpos.u16(at + 8)) ||
        !class_def_inside(gpos, at + gpos.u16(at + 10)))
        return false;
    const uint64_t records = uint64_t{gpos.u16(at + 12)} * gpos.u16(at + 14);
    *pairs = *pairs || records > 0;
    return gpos.has(at + 16, 2 * records);
}

// The lookup list: every lookup's header is read, the subtables of pair
// adjustment lookups (type 2) are followed.
bool gpos_inside(bytes gpos, bool *pairs)
{
    if (!gpos.has(0, 10))
        return false;
    if (gpos.u16(0) != 1 || gpos.u16(2) != 0)
        return true; // another version: the rasteriser reads nothing more
    const uint64_t list = gpos.u16(8);
    const uint32_t lookups = gpos.u16(list);
    if (!gpos.has(list, 2) || !gpos.has(list + 2, 2 * uint64_t{lookups}))
        return false;
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lookup = list + gpos.u16(list + 2 + 2 * uint64_t{i});
        if (!gpos.has(lookup, 6))
            return false;
        if (gpos.u16(lookup) != 2)
            continue;
        const uint32_t subtables = gpos.u16(lookup + 4);
        if (!gpos.has(lookup + 6, 2 * uint64_t{subtables}))
            return false;
        for (uint32_t s = 0; s < subtables; ++s)
            if (!pair_subtable_inside(gpos, lookup + gpos.u16(lookup + 6 + 2 * uint64_t{s}), pairs))
                return false;
    }
    return true;
}

// The first subtable only, horizontal and of format 0, as the rasteriser reads it.
bool kern_pairs_inside(bytes kern)
{
    if (!kern.has(0, 10) || kern.u16(2) < 1 || kern.u16(8) != 1)
        return false;
    const uint32_t count = kern.u16(10);
    return count > 0 && kern.has(18, 6 * uint64_t{count});
}

} // namespace

kern_source font_check_kerning(const unsigned char *data, size_t len, uint32_t start)
{
    const bytes f{data, len};
    const table gpos = find_table(f, start, "GPOS");
    const table kern = find_table(f, start, "kern");
    bool pairs = false;
    if (gpos.found && gpos.offset != 0 && gpos_inside(bytes{data + gpos.offset, gpos.length}, &pairs) &&
        pairs)
        return kern_source::gpos;
    if (kern.found && kern.offset != 0 && kern_pairs_inside(bytes{data + kern.offset, kern.length}))
        return kern_source::kern;
    return kern_source::none;
}

namespace {

void mark(uint8_t *bits, uint32_t glyph_count, uint32_t glyph)
{
    if (glyph < glyph_count)
        bits[glyph / 8] |= static_cast<uint8_t>(1u << (glyph % 8));
}

// Every glyph a coverage table lists, in either format.
void mark_coverage(bytes gpos, uint64_t at, uint8_t *bits, uint32_t glyph_count)
{
    const uint32_t count = gpos.u16(at + 2);
    if (gpos.u16(at) == 1) {
        for (uint32_t i = 0; i < count; ++i)
            mark(bits, glyph_count, gpos.u16(at + 4 + 2 * uint64_t{i}));
    } else if (gpos.u16(at) == 2) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t range = at + 4 + 6 * uint64_t{i};
            for (uint32_t g = gpos.u16(range), last = gpos.u16(range + 2); g <= last && g < glyph_count; ++g)
                mark(bits, glyph_count, g);
        }
    }
}

} // namespace

void font_kerning_firsts(const unsigned char *data, size_t len, uint32_t start, kern_source source,
                         uint8_t *bits, uint32_t glyph_count)
{
    const bytes f{data, len};
    if (source == kern_source::kern) {
        const table kern = find_table(f, start, "kern");
        const bytes k{data + kern.offset, kern.length};
        for (uint32_t i = 0, n = k.u16(10); i < n; ++i)
            mark(bits, glyph_count, k.u16(18 + 6 * uint64_t{i}));
        return;
    }
    if (source != kern_source::gpos)
        return;
    const table table = find_table(f, start, "GPOS");
    const bytes gpos{data + table.offset, table.length};
    const uint64_t list = gpos.u16(8);
    for (uint32_t i = 0, lookups = gpos.u16(list); i < lookups; ++i) {
        const uint64_t lookup = list + gpos.u16(list + 2 + 2 * uint64_t{i});
        if (gpos.u16(lookup) != 2)
            continue;
        for (uint32_t s = 0, n = gpos.u16(lookup + 4); s < n; ++s) {
            const uint64_t sub = lookup + gpos.u16(lookup + 6 + 2 * uint64_t{s});
            mark_coverage(gpos, sub + gpos.u16(sub + 2), bits, glyph_count);
        }
    }
}
