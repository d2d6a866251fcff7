// shape: HarfBuzz and FriBidi over one line. Owns the HarfBuzz fonts it makes and
// the scratch of one line; the caller owns the atlases, and so the font bytes.
#include "shape.h"

#include <algorithm>
#include <cmath>
#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>
#include <new>

#include "font.h"

hb_font_t *shape_font_make(const font_atlas *atlas)
{
    hb_blob_t *blob = hb_blob_create(atlas->file, static_cast<unsigned int>(atlas->file_size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, static_cast<unsigned int>(atlas->face));
    hb_blob_destroy(blob);
    hb_font_t *font = hb_font_create(face);
    hb_face_destroy(face);
    // HarfBuzz hands out its inert empty font when it cannot allocate one.
    if (font == hb_font_get_empty())
        throw std::bad_alloc();
    hb_ot_font_set_funcs(font);
    // Positions come back in 1/64 px at the scale the atlas rasterises with.
    const auto scale = static_cast<int>(std::lround(static_cast<double>(font_scale(atlas)) *
                                                    hb_face_get_upem(hb_font_get_face(font)) * 64.0));
    hb_font_set_scale(font, scale, scale);
    return font;
}

void shape_font_free(hb_font_t *font)
{
    hb_font_destroy(font);
}

namespace {

using code = line_code;

// A run of one level, script and font: code points [first, last).
struct run {
    size_t first, last;
    FriBidiLevel level;
    hb_script_t script;
    int font;
};

bool is_mark(hb_unicode_funcs_t *uni, uint32_t cp)
{
    switch (hb_unicode_general_category(uni, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return cp == 0x200d || cp == 0x200c; // joiners go with their neighbours
    }
}

// Whether cp belongs with the character before it in the font that character takes:
// a mark or joiner, an emoji modifier (skin tones) or tag, or what follows a zero
// width joiner, so an emoji sequence stays one run and the font can join it.
bool stays_with_previous(hb_unicode_funcs_t *uni, uint32_t cp, uint32_t previous)
{
    return is_mark(uni, cp) || (cp >= 0x1f3fb && cp <= 0x1f3ff) || (cp >= 0xe0020 && cp <= 0xe007f) ||
           previous == 0x200d;
}

bool real_script(hb_script_t s)
{
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// The line's runs in logical order.
std::vector<run> itemise(const std::vector<code> &codes, const std::vector<FriBidiLevel> &levels,
                         font_atlas *const *atlases, int font_count, const shape_choice *choices)
{
    hb_unicode_funcs_t *uni = hb_unicode_funcs_get_default();
    const size_t n = codes.size();
    // Scripts: a character of no script of its own (spaces, digits, punctuation,
    // marks) takes its neighbour's, the one before it first.
    std::vector<hb_script_t> scripts(n, HB_SCRIPT_LATIN);
    // ASCII is Latin letters and characters of no script: all of it one Latin run.
    const bool ascii = std::all_of(codes.begin(), codes.end(), [](const code &c) { return c.cp < 0x80; });
    hb_script_t last = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < n && !ascii; ++i) {
        scripts[i] = hb_unicode_script(uni, codes[i].cp);
        if (real_script(scripts[i]))
            last = scripts[i];
        else
            scripts[i] = last;
    }
    hb_script_t next = HB_SCRIPT_LATIN;
    for (size_t i = n; i-- > 0 && !ascii;) {
        if (real_script(scripts[i]))
            next = scripts[i];
        else
            scripts[i] = next;
    }
    // Fonts: the first of the code point's choice that maps it; a mark, or the rest
    // of an emoji sequence, stays with the font before it when that one is among
    // its choice and has it.
    std::vector<int> fonts(n, 0);
    for (size_t i = 0; i < n && (font_count > 1 || choices != nullptr); ++i) {
        const shape_choice c = choices != nullptr ? choices[i] : shape_choice{0, font_count};
        fonts[i] = c.first;
        if (c.count <= 1)
            continue;
        const uint32_t cp = codes[i].cp;
        const bool among = i > 0 && fonts[i - 1] >= c.first && fonts[i - 1] < c.first + c.count;
        if (among && stays_with_previous(uni, cp, codes[i - 1].cp) &&
            font_code_metrics(atlases[fonts[i - 1]], cp).glyph != 0) {
            fonts[i] = fonts[i - 1];
            continue;
        }
        for (int f = c.first; f < c.first + c.count; ++f)
            if (font_code_metrics(atlases[f], cp).glyph != 0) {
                fonts[i] = f;
                break;
            }
    }
    std::vector<run> runs;
    for (size_t i = 0; i < n; ++i) {
        if (runs.empty() || runs.back().level != levels[i] || runs.back().script != scripts[i] ||
            runs.back().font != fonts[i])
            runs.push_back({i, i, levels[i], scripts[i], fonts[i]});
        runs.back().last = i + 1;
    }
    return runs;
}

// Visual order of runs: from the highest level down to the lowest odd one, every
// stretch of runs at that level or above is reversed.
void reorder(std::vector<run> *runs)
{
    if (runs->empty())
        return;
    int highest = 0, lowest_odd = 127;
    for (const run &r : *runs) {
        highest = std::max<int>(highest, r.level);
        if (r.level % 2 == 1)
            lowest_odd = std::min<int>(lowest_odd, r.level);
    }
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (size_t i = 0; i < runs->size();) {
            if ((*runs)[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs->size() && (*runs)[j].level >= level)
                ++j;
            std::reverse(runs->begin() + static_cast<long>(i), runs->begin() + static_cast<long>(j));
            i = j;
        }
    }
}

// The embedding level of each code point, the paragraph's base direction from its
// first strong character.
std::vector<FriBidiLevel> levels_of(const std::vector<code> &codes)
{
    std::vector<FriBidiLevel> levels(codes.size(), 0);
    // Below U+0590 no character is right to left or a directional control, so a line
    // of those alone is all at level 0.
    if (std::all_of(codes.begin(), codes.end(), [](const code &c) { return c.cp < 0x590; }))
        return levels;
    const auto count = static_cast<FriBidiStrIndex>(codes.size());
    std::vector<FriBidiChar> chars(codes.size());
    for (size_t i = 0; i < codes.size(); ++i)
        chars[i] = codes[i].cp;
    std::vector<FriBidiCharType> types(codes.size());
    std::vector<FriBidiBracketType> brackets(codes.size());
    fribidi_get_bidi_types(chars.data(), count, types.data());
    fribidi_get_bracket_types(chars.data(), count, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    // FriBidi fails only for want of memory; a line left unordered would be wrong.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &base, levels.data()) == 0)
        throw std::bad_alloc();
    return levels;
}

} // namespace

namespace {

// Marks in a row past this many are cut by U+034F (the combining grapheme joiner), as
// Unicode's stream-safe text format cuts them: the shaper's work on one cluster
// grows with the square of its marks.
constexpr int most_marks_in_a_row = 30;
constexpr uint32_t grapheme_joiner = 0x034f;

// The line's code points as the shaper is given them, with the joiners put in, and
// the line's byte offset of each: a joiner stands for the mark after it.
struct shaper_text {
    std::vector<uint32_t> cps;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> index_of; // of each of the line's codes, and one past the last
};

void make_shaper_text(const std::vector<line_code> &codes, shaper_text *t)
{
    hb_unicode_funcs_t *uni = hb_unicode_funcs_get_default();
    t->cps.clear();
    t->offsets.clear();
    t->index_of.clear();
    int marks = 0;
    for (const line_code &c : codes) {
        // No mark comes before U+0300: most text asks nothing.
        const bool mark = c.cp >= 0x300 && hb_unicode_combining_class(uni, c.cp) != HB_UNICODE_COMBINING_CLASS_NOT_REORDERED;
        marks = mark ? marks + 1 : 0;
        if (marks > most_marks_in_a_row) {
            t->cps.push_back(grapheme_joiner);
            t->offsets.push_back(c.offset);
            marks = 1;
        }
        t->index_of.push_back(static_cast<uint32_t>(t->cps.size()));
        t->cps.push_back(c.cp);
        t->offsets.push_back(c.offset);
    }
    t->index_of.push_back(static_cast<uint32_t>(t->cps.size()));
}

} // namespace

void shape_line(const std::vector<line_code> &codes, hb_font_t *const *fonts,
                font_atlas *const *atlases, int font_count, hb_buffer_t *buf, glyph_run *out,
                const shape_choice *choices)
{
    out->glyphs.clear();
    out->advance = 0;
    out->edit.made = false;
    if (codes.empty())
        return;

    const std::vector<FriBidiLevel> levels = levels_of(codes);
    std::vector<run> runs = itemise(codes, levels, atlases, font_count, choices);
    reorder(&runs);
    shaper_text text;
    make_shaper_text(codes, &text);

    int64_t pen = 0;
    for (const run &r : runs) {
        hb_buffer_clear_contents(buf);
        const uint32_t first = text.index_of[r.first];
        const uint32_t last = text.index_of[r.last];
        // The whole line is the context, so joining sees across runs; clusters are
        // indices into it, turned into byte offsets below.
        hb_buffer_add_codepoints(buf, text.cps.data(), static_cast<int>(text.cps.size()), first,
                                 static_cast<int>(last - first));
        hb_buffer_set_direction(buf, r.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, r.script);
        hb_buffer_set_language(buf, hb_language_get_default());
        hb_shape(fonts[r.font], buf, nullptr, 0);
        // Substitutions that multiply glyphs without end are the font's fault: HarfBuzz
        // stops them at its own bound, well past this one, and says it failed.
        const unsigned int n = hb_buffer_get_length(buf);
        if (n > shape_most_glyphs_per_code_point * (last - first) + 64)
            throw shaping_refused{};
        // A buffer that could not grow holds a part of the run: never drawn as a whole.
        if (!hb_buffer_allocation_successful(buf))
            throw std::bad_alloc();
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, nullptr);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, nullptr);
        for (unsigned int i = 0; i < n; ++i) {
            out->glyphs.push_back({font_index_key | info[i].codepoint, info[i].codepoint, r.font, pos[i].y_offset,
                                   pen + pos[i].x_offset, pos[i].x_advance, 0, text.offsets[info[i].cluster],
                                   static_cast<uint8_t>(r.level)});
            pen += pos[i].x_advance;
        }
    }
    out->advance = pen;
}

shape_extents shape_font_extents(hb_font_t *font)
{
    hb_font_extents_t e{};
    hb_font_get_h_extents(font, &e);
    return {e.ascender, e.descender, e.line_gap};
}

int shape_font_em_64(hb_font_t *font)
{
    int x_scale = 0, y_scale = 0;
    hb_font_get_scale(font, &x_scale, &y_scale);
    return x_scale;
}
