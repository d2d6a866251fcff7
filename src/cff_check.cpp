// cff_check: owns no state. Mirrors the rasteriser's reads of a CFF table: its
// INDEX and DICT parsers at load, its charstring interpreter per glyph. Each rule
// stands for a read that would leave the table or an assertion that would end
// the process.
#include "cff_check.h"

#include "byte_range.h"

#include <cmath>
#include <initializer_list>

namespace {

// One INDEX: its count, the width of its offsets, where its offsets and its data
// begin, and where it ends.
struct cff_index {
    uint32_t count;
    uint32_t offset_size;
    uint64_t offsets;
    uint64_t data; // the byte before the first object: offsets count from 1
    uint64_t end;
};

uint64_t index_offset(bytes cff, const cff_index &x, uint64_t k)
{
    uint64_t v = 0;
    for (uint32_t b = 0; b < x.offset_size; ++b)
        v = v << 8 | cff.u8(x.offsets + k * x.offset_size + b);
    return v;
}

// The header of the INDEX at at, as read once it has been checked.
cff_index index_at(bytes cff, uint64_t at)
{
    cff_index x = {cff.u16(at), 0, 0, 0, at + 2};
    if (x.count == 0)
        return x;
    x.offset_size = cff.u8(at + 2);
    x.offsets = at + 3;
    x.data = x.offsets + (uint64_t{x.count} + 1) * x.offset_size - 1;
    x.end = x.data + index_offset(cff, x, x.count);
    return x;
}

// The INDEX at at. Offsets are 1 to 4 bytes wide (the rasteriser aborts on
// others), start at 1, never fall and end inside the table.
bool read_index(bytes cff, uint64_t at, cff_index *x)
{
    if (!cff.has(at, 2))
        return false;
    *x = index_at(cff, at);
    if (x->count == 0)
        return true;
    if (x->offset_size < 1 || x->offset_size > 4 ||
        !cff.has(x->offsets, (uint64_t{x->count} + 1) * x->offset_size))
        return false;
    uint64_t previous = 1;
    for (uint64_t k = 0; k <= x->count; ++k) {
        const uint64_t o = index_offset(cff, *x, k);
        if (o < previous || (k == 0 && o != 1))
            return false;
        previous = o;
    }
    return cff.has(0, x->end);
}

// Object i (below the count) of a checked INDEX, as a range of the table.
bytes index_object(bytes cff, const cff_index &x, uint32_t i)
{
    const uint64_t start = x.data + index_offset(cff, x, i);
    const uint64_t end = x.data + index_offset(cff, x, uint64_t{i} + 1);
    return {cff.data + start, end - start};
}

// The rasteriser's whole-number operand at *at, moving past it.
uint32_t dict_int(bytes d, uint64_t *at)
{
    const uint32_t b0 = d.u8((*at)++);
    if (b0 >= 32 && b0 <= 246)
        return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
        return (b0 - 247) * 256 + d.u8((*at)++) + 108;
    if (b0 >= 251 && b0 <= 254)
        return static_cast<uint32_t>(-static_cast<int32_t>((b0 - 251) * 256 + d.u8((*at)++) + 108));
    const uint32_t width = b0 == 28 ? 2 : 4; // 29
    uint32_t v = 0;
    for (uint32_t k = 0; k < width; ++k)
        v = v << 8 | d.u8((*at)++);
    return v;
}

// Moves *at past the operand there, as the rasteriser's parser steps over it: a
// real number runs to its nibble 15.
void skip_operand(bytes d, uint64_t *at)
{
    if (d.u8(*at) != 30) {
        dict_int(d, at);
        return;
    }
    ++*at;
    while (*at < d.len) {
        const uint32_t v = d.u8((*at)++);
        if ((v & 0xf) == 0xf || (v >> 4) == 0xf)
            break;
    }
}

// A DICT's operands and operators as the rasteriser's parser steps over them;
// bytes 31 and 255 are not operands and the rasteriser aborts on them where it
// expects one.
bool dict_inside(bytes d)
{
    uint64_t at = 0;
    while (at < d.len) {
        const uint32_t b0 = d.u8(at);
        if (b0 == 31 || b0 == 255)
            return false;
        if (b0 >= 28)
            skip_operand(d, &at);
        else
            at += b0 == 12 ? 2 : 1;
    }
    return true;
}

// Up to n whole-number operands of the first entry for key (12 x keys as
// 0x100 | x), into out; false when one of them is a real number, which the
// rasteriser's reader aborts on. Entries absent leave out as it is.
bool dict_ints(bytes d, uint32_t key, int n, uint32_t *out)
{
    uint64_t at = 0;
    while (at < d.len) {
        const uint64_t start = at;
        while (at < d.len && d.u8(at) >= 28)
            skip_operand(d, &at);
        const uint64_t end = at;
        uint32_t op = d.u8(at++);
        if (op == 12)
            op = d.u8(at++) | 0x100;
        if (op != key)
            continue;
        const bytes operands{d.data + start, end - start};
        uint64_t o = 0;
        for (int i = 0; i < n && o < operands.len; ++i) {
            const uint32_t b0 = operands.u8(o);
            if (b0 == 30)
                return false;
            out[i] = dict_int(operands, &o);
        }
        return true;
    }
    return true;
}

// The local Subrs INDEX a Top or Font DICT leads to through its Private DICT: 0
// when it has none; false when the Private DICT or the INDEX is not inside the
// table. The rasteriser takes offsets as int.
bool subrs_of(bytes cff, bytes dict, uint32_t *subrs)
{
    *subrs = 0;
    uint32_t private_dict[2] = {0, 0}; // size, offset
    if (!dict_ints(dict, 18, 2, private_dict))
        return false;
    if (private_dict[0] == 0 || private_dict[1] == 0)
        return true;
    if (!cff.has(private_dict[1], private_dict[0]))
        return false;
    const bytes pdict{cff.data + private_dict[1], private_dict[0]};
    uint32_t offset = 0;
    if (!dict_inside(pdict) || !dict_ints(pdict, 19, 1, &offset))
        return false;
    if (offset == 0)
        return true;
    const uint64_t at = uint64_t{private_dict[1]} + offset;
    cff_index x{};
    if (at > cff.len || at > 0x7fffffff || !read_index(cff, at, &x))
        return false;
    *subrs = static_cast<uint32_t>(at);
    return true;
}

// The Font DICT of glyph, as the rasteriser's FDSelect reader finds it (format 0:
// one byte a glyph; format 3: ranges); -1 when none.
int64_t font_dict_of(bytes cff, uint32_t fdselect, uint32_t glyph)
{
    const uint32_t format = cff.u8(fdselect);
    if (format == 0)
        return cff.has(uint64_t{fdselect} + 1 + glyph, 1) ? cff.u8(uint64_t{fdselect} + 1 + glyph) : -1;
    if (format != 3)
        return -1;
    const uint32_t ranges = cff.u16(uint64_t{fdselect} + 1);
    uint32_t first = cff.u16(uint64_t{fdselect} + 3);
    for (uint32_t i = 0; i < ranges; ++i) {
        const uint64_t range = uint64_t{fdselect} + 5 + 3 * uint64_t{i};
        const uint32_t fd = cff.u8(range);
        const uint32_t end = cff.u16(range + 1);
        if (glyph >= first && glyph < end)
            return fd;
        first = end;
    }
    return -1;
}

// FDSelect inside the table, giving every glyph a Font DICT of the INDEX: the
// rasteriser asks for "no Font DICT" as index -1 and aborts.
bool fdselect_inside(bytes cff, uint32_t fdselect, uint32_t glyph_count, uint32_t font_dicts)
{
    const uint32_t format = cff.u8(fdselect);
    if (format == 0 && !cff.has(uint64_t{fdselect} + 1, glyph_count))
        return false;
    // Format 3: range count, first glyph, then a Font DICT and the next range's
    // first glyph (the last one the sentinel) for each range.
    if (format == 3 && !cff.has(uint64_t{fdselect} + 1, 4 + 3 * uint64_t{cff.u16(uint64_t{fdselect} + 1)}))
        return false;
    for (uint32_t g = 0; g < glyph_count; ++g) {
        const int64_t fd = font_dict_of(cff, fdselect, g);
        if (fd < 0 || fd >= font_dicts)
            return false;
    }
    return true;
}

} // namespace

bool cff_check_tables(const unsigned char *data, size_t len, uint32_t glyph_count, cff_layout *layout)
{
    const bytes cff{data, len};
    if (data == nullptr || layout == nullptr || !cff.has(0, 4) || len > 0x7fffffff)
        return false;
    *layout = {};
    cff_index name{}, top{}, strings{}, gsubrs{};
    if (!read_index(cff, cff.u8(2), &name) || !read_index(cff, name.end, &top) || top.count == 0 ||
        !read_index(cff, top.end, &strings) || !read_index(cff, strings.end, &gsubrs))
        return false;
    layout->gsubrs = static_cast<uint32_t>(strings.end);

    const bytes top_dict = index_object(cff, top, 0);
    uint32_t charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0;
    if (!dict_inside(top_dict) || !dict_ints(top_dict, 17, 1, &charstrings) ||
        !dict_ints(top_dict, 0x106, 1, &cstype) || !dict_ints(top_dict, 0x124, 1, &fdarray) ||
        !dict_ints(top_dict, 0x125, 1, &fdselect) || !subrs_of(cff, top_dict, &layout->subrs))
        return false;
    // Only Type 2 charstrings are read; other fonts the rasteriser refuses itself.
    if (cstype != 2 || charstrings == 0)
        return false;

    if (fdarray != 0) {
        cff_index font_dicts{};
        if (fdselect == 0 || fdselect >= len || !read_index(cff, fdarray, &font_dicts) ||
            font_dicts.count == 0 || !fdselect_inside(cff, fdselect, glyph_count, font_dicts.count))
            return false;
        for (uint32_t i = 0; i < font_dicts.count; ++i) {
            uint32_t subrs = 0;
            const bytes fd = index_object(cff, font_dicts, i);
            if (!dict_inside(fd) || !subrs_of(cff, fd, &subrs))
                return false;
        }
        layout->fdarray = fdarray;
        layout->fdselect = fdselect;
    }

    cff_index glyphs{};
    if (!read_index(cff, charstrings, &glyphs) || glyphs.count < glyph_count)
        return false;
    layout->charstrings = charstrings;
    return true;
}

namespace {

constexpr int max_operators = 100000; // far beyond any real glyph's
constexpr int max_call_depth = 10;    // the rasteriser's own limit
constexpr int max_stack = 48;

// A subroutine as the rasteriser picks it from the checked INDEX at at: number n
// plus the bias its count calls for; an empty range when there is none.
bytes subroutine(bytes cff, uint32_t at, bool present, int n)
{
    if (!present)
        return {nullptr, 0};
    const cff_index x = index_at(cff, at);
    const int count = static_cast<int>(x.count);
    n += count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    if (n < 0 || n >= count)
        return {nullptr, 0};
    return index_object(cff, x, static_cast<uint32_t>(n));
}

// The local Subrs INDEX of a CID-keyed glyph's Font DICT (0: none).
uint32_t cid_subrs(bytes cff, const cff_layout *l, uint32_t glyph)
{
    const cff_index font_dicts = index_at(cff, l->fdarray); // checked at load
    const int64_t fd = font_dict_of(cff, l->fdselect, glyph);
    uint32_t subrs = 0;
    if (fd >= 0 && fd < font_dicts.count &&
        !subrs_of(cff, index_object(cff, font_dicts, static_cast<uint32_t>(fd)), &subrs))
        return 0;
    return subrs;
}

struct charstring {
    bytes b;
    uint64_t at;
};

// A bound on the vertices one glyph may make, the same as for TrueType outlines
// and far beyond any real charstring: each costs the rasteriser an edge, or
// several, and its time grows faster than their number.
constexpr uint64_t max_vertices = 1u << 14;

// The rasteriser's pen, moved in float exactly as it moves it. Every coordinate it
// makes is converted to int and kept in a 16-bit field: outside that range the
// conversion to int is undefined once past 2^31, and short of that the stored
// vertices wrap away from the box the rasteriser measures from the same
// coordinates unwrapped, so its edges can lie above the image it makes (which it
// asserts on). fine turns false at the first coordinate outside it.
struct pen {
    float x = 0, y = 0, first_x = 0, first_y = 0;
    uint64_t vertices = 0;
    bool fine = true;

    void vertex(std::initializer_list<float> coords)
    {
        ++vertices;
        for (float v : coords)
            fine = fine && v > -32769.0f && v < 32768.0f;
        fine = fine && vertices <= max_vertices;
    }
    void close()
    {
        if (first_x != x || first_y != y)
            vertex({first_x, first_y});
    }
    void move(float dx, float dy)
    {
        close();
        first_x = x = x + dx;
        first_y = y = y + dy;
        vertex({x, y});
    }
    void line(float dx, float dy)
    {
        x += dx;
        y += dy;
        vertex({x, y});
    }
    void curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
    {
        const float cx1 = x + dx1, cy1 = y + dy1;
        const float cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        vertex({x, y, cx1, cy1, cx2, cy2});
    }
};

// One path operator (its stack deep enough), as the rasteriser draws it.
void draw(pen &c, uint32_t op, const float *s, int sp)
{
    int i = 0;
    switch (op) {
    case 0x15: c.move(s[sp - 2], s[sp - 1]); break;
    case 0x04: c.move(0, s[sp - 1]); break;
    case 0x16: c.move(s[sp - 1], 0); break;
    case 0x05:
        for (; i + 1 < sp; i += 2)
            c.line(s[i], s[i + 1]);
        break;
    case 0x06: // hlineto, then alternating
    case 0x07: // vlineto
        for (bool horizontal = op == 0x06; i < sp; ++i, horizontal = !horizontal)
            c.line(horizontal ? s[i] : 0, horizontal ? 0 : s[i]);
        break;
    case 0x1e: // vhcurveto, then alternating
    case 0x1f: // hvcurveto
        for (bool vertical = op == 0x1e; i + 3 < sp; i += 4, vertical = !vertical) {
            const float last = sp - i == 5 ? s[i + 4] : 0.0f;
            if (vertical)
                c.curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
            else
                c.curve(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
        }
        break;
    case 0x08:
        for (; i + 5 < sp; i += 6)
            c.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
        break;
    case 0x18: // rcurveline
        for (; i + 5 < sp - 2; i += 6)
            c.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
        if (i + 1 < sp)
            c.line(s[i], s[i + 1]);
        break;
    case 0x19: // rlinecurve
        for (; i + 1 < sp - 6; i += 2)
            c.line(s[i], s[i + 1]);
        if (i + 5 < sp)
            c.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
        break;
    case 0x1a: // vvcurveto
    case 0x1b: { // hhcurveto
        float f = 0;
        if ((sp & 1) != 0)
            f = s[i++];
        for (; i + 3 < sp; i += 4, f = 0) {
            if (op == 0x1b)
                c.curve(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0);
            else
                c.curve(f, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
        }
        break;
    }
    case 0x0c22: // hflex
        c.curve(s[0], 0, s[1], s[2], s[3], 0);
        c.curve(s[4], 0, s[5], -s[2], s[6], 0);
        break;
    case 0x0c23: // flex
        c.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
        c.curve(s[6], s[7], s[8], s[9], s[10], s[11]);
        break;
    case 0x0c24: // hflex1
        c.curve(s[0], s[1], s[2], s[3], s[4], 0);
        c.curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
        break;
    case 0x0c25: { // flex1
        const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
        const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
        float dx6 = s[10], dy6 = s[10];
        if (std::fabs(dx) > std::fabs(dy))
            dy6 = -dy;
        else
            dx6 = -dx;
        c.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
        c.curve(s[6], s[7], s[8], s[9], dx6, dy6);
        break;
    }
    default: break;
    }
}

} // namespace

bool cff_check_glyph(const unsigned char *data, size_t len, const cff_layout *l, uint32_t glyph)
{
    const bytes cff{data, len};
    const cff_index glyphs = index_at(cff, l->charstrings); // checked at load
    if (glyph >= glyphs.count)
        return false;
    charstring cs{index_object(cff, glyphs, glyph), 0};
    charstring calls[max_call_depth];
    int depth = 0;
    float stack[max_stack];
    int sp = 0;
    pen drawn;
    int mask_bits = 0;
    bool in_header = true;
    bool have_subrs = false;
    uint32_t subrs = l->subrs;
    for (int ops = 0; cs.at < cs.b.len; ++ops) {
        if (ops == max_operators)
            return false;
        bool clear = true;
        const uint32_t b0 = cs.b.u8(cs.at++);
        switch (b0) {
        case 0x13: // hintmask
        case 0x14: // cntrmask
            if (in_header)
                mask_bits += sp / 2;
            in_header = false;
            // The rasteriser asserts that the mask lies inside the charstring.
            cs.at += static_cast<uint64_t>((mask_bits + 7) / 8);
            if (cs.at > cs.b.len)
                return false;
            break;
        case 0x01: case 0x03: case 0x12: case 0x17: // stems
            mask_bits += sp / 2;
            break;
        case 0x15: case 0x04: case 0x16: // moves
            in_header = false;
            if (sp < (b0 == 0x15 ? 2 : 1))
                return true;
            draw(drawn, b0, stack, sp);
            break;
        case 0x05: case 0x07: case 0x06: case 0x1f: case 0x1e: case 0x08: case 0x18: case 0x19:
        case 0x1a: case 0x1b: { // lines and curves
            const int need = b0 == 0x05 ? 2 : b0 == 0x07 || b0 == 0x06 ? 1 : b0 == 0x08 ? 6
                           : b0 == 0x18 || b0 == 0x19 ? 8 : 4;
            if (sp < need)
                return true;
            draw(drawn, b0, stack, sp);
            break;
        }
        case 0x0a: // callsubr
            if (!have_subrs && l->fdarray != 0)
                subrs = cid_subrs(cff, l, glyph);
            have_subrs = true;
            [[fallthrough]];
        case 0x1d: { // callgsubr
            if (sp < 1 || depth >= max_call_depth)
                return true;
            const int n = static_cast<int>(stack[--sp]);
            calls[depth++] = cs;
            cs = {b0 == 0x0a ? subroutine(cff, subrs, subrs != 0, n) : subroutine(cff, l->gsubrs, true, n), 0};
            if (cs.b.len == 0)
                return true;
            clear = false;
            break;
        }
        case 0x0b: // return
            if (depth <= 0)
                return true;
            cs = calls[--depth];
            clear = false;
            break;
        case 0x0e: // endchar
            drawn.close();
            return drawn.fine;
        case 0x0c: { // flex and friends; anything else ends the charstring
            const uint32_t b1 = cs.b.u8(cs.at++);
            const int need = b1 == 0x22 ? 7 : b1 == 0x23 ? 13 : b1 == 0x24 ? 9 : b1 == 0x25 ? 11 : -1;
            if (need < 0 || sp < need)
                return true;
            draw(drawn, 0x0c00 | b1, stack, sp);
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32)
                return true; // a reserved operator
            float f = 0;
            if (b0 == 255) { // 16.16 fixed point; bytes past the end read as 0
                uint32_t fixed = 0;
                for (int k = 0; k < 4; ++k)
                    fixed = fixed << 8 | cs.b.u8(cs.at++);
                f = static_cast<float>(static_cast<int32_t>(fixed)) / 0x10000;
            } else {
                --cs.at;
                f = static_cast<float>(static_cast<int16_t>(dict_int(cs.b, &cs.at)));
            }
            if (sp >= max_stack)
                return true;
            stack[sp++] = f;
            clear = false;
            break;
        }
        }
        if (!drawn.fine)
            return false;
        if (clear)
            sp = 0;
    }
    return true;
}
