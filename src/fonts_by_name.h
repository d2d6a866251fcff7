// fonts_by_name: the system's fonts as fontconfig knows them. A font pattern
// ("DejaVu Sans", "monospace:bold") becomes the file fontconfig matches best, and a
// code point becomes the first file of a pattern's sorted fonts that covers it.
// Knows nothing of atlases, layout or GL; ren opens what it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A font file as fontconfig names it: its path and the face of a collection.
struct system_font {
    std::string path;
    int index;
};

// What matching a pattern came to.
enum class system_match {
    found,       // *out is the best match
    unparsable,  // the pattern is not a fontconfig pattern
    no_fonts,    // fontconfig knows no font at all (or cannot start)
};

// The file fontconfig matches best for pattern, matched as fc-match matches it
// (parsed, the configuration's and the default substitutions, then the best match):
// an unknown family is the system's default font. Exhausted memory throws std::bad_alloc.
[[nodiscard]] system_match system_font_match(const char *pattern, system_font *out);

// The family the system's font list gives the file at path (its first one), or ""
// when no installed font is that file.
[[nodiscard]] std::string system_font_family(const char *path);

// The first file of pattern's fonts as fontconfig sorts them (FcFontSort, the sorted
// list kept per pattern for the process) whose character set covers cp and whose
// path is not among skip; false when none does. Each call is one coverage look-up.
[[nodiscard]] bool system_font_covering(const std::string &pattern, uint32_t cp,
                                        const std::vector<std::string> &skip, system_font *out);

// How many coverage look-ups system_font_covering has made in this process.
[[nodiscard]] long system_font_lookups();
