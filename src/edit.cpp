// edit: drawing's layout of a font's line and paragraph, handed to the caret unit.
// Reads the runs layout remembers and layout_paragraph's lines; owns nothing past a
// call. Where a line goes repeats ren_font_draw_paragraph's rules, which draw the
// line without its closing spaces: its run with them is placed so that the rest
// falls where that drawing puts it.
#include "edit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utf8.h"

namespace {

// Where a line of width px starts in box, as ren_font_draw_paragraph aligns it.
int aligned_x(const ren_rect &box, int align, int width)
{
    const int64_t room = int64_t{box.w} - width;
    const int64_t offset = align == REN_ALIGN_CENTER ? room / 2 : align == REN_ALIGN_RIGHT ? room : 0;
    return static_cast<int>(static_cast<uint32_t>(box.x) + static_cast<uint32_t>(offset));
}

// The leftmost position of a cluster starting before text (line-relative): where the
// line's run without its closing spaces begins inside the run with them. The spaces
// stand at the line's end in its base direction: on the left right to left.
int64_t text_left(const run_edit &e, size_t text)
{
    int64_t left = INT64_MAX;
    for (const run_cluster &c : e.visual)
        if (c.start < text)
            left = std::min(left, c.left);
    return left == INT64_MAX ? 0 : left;
}

} // namespace

caret_line edit_first_line(layout_font *f, const char *str, breaker_on_demand *breaker)
{
    const size_t len = utf8_line_length(str);
    glyph_run &run = layout_line_run(f, str, len);
    const run_edit &e = caret_clusters(&run, str, len, f->shaping, breaker);
    return {&e, 0, static_cast<uint32_t>(len), 0, 0, 0, f->line_height};
}

void edit_first_line_text(layout_font *f, const char *str, breaker_on_demand *breaker, caret_text *out)
{
    const caret_line line = edit_first_line(f, str, breaker);
    out->str = str;
    out->len = line.len;
    out->lines.assign(1, {0, line.len, 0, 0, 0, line.height, *line.edit});
}

void edit_paragraph(layout_font *f, const char *str, const ren_rect &box, int align, breaker_on_demand *breaker,
                    caret_text *out)
{
    const size_t len = strlen(str);
    out->str = str;
    out->len = len;
    out->lines.clear();
    std::vector<layout_line> lines;
    layout_paragraph(f, str, box.w, &lines);
    if (lines.empty() || str[len - 1] == '\n')
        lines.push_back({len, 0, 0});
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const layout_line &l = lines[i];
        size_t drawn = l.bytes;
        while (drawn > 0 && str[l.start + drawn - 1] == ' ')
            --drawn;
        // Measured as drawing measures it, before the run with the spaces is asked
        // for: a later call for f may lay another line into the same memo.
        text.assign(str + l.start, drawn);
        int width = 0, height = 0;
        layout_measure(f, text.c_str(), &width, &height);
        glyph_run &run = layout_line_run(f, str + l.start, l.bytes);
        const run_edit &e = caret_clusters(&run, str + l.start, l.bytes, f->shaping, breaker);
        const auto y = static_cast<int>(static_cast<uint32_t>(box.y) +
                                        static_cast<uint32_t>(i) * static_cast<uint32_t>(f->line_height));
        out->lines.push_back({static_cast<uint32_t>(l.start), static_cast<uint32_t>(l.bytes),
                              aligned_x(box, align, width), text_left(e, drawn), y, f->line_height, e});
    }
}
