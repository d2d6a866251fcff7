// fonts_by_name: fontconfig behind three questions (the best file for a pattern, a
// file's family, the first sorted file covering a code point). Owns fontconfig's
// start and the sorted font sets, one per pattern asked about, kept for the
// process: sorting all of the system's fonts costs milliseconds, a look-up in the
// kept list microseconds. Never opens a font file itself.
#include "fonts_by_name.h"

#include <fontconfig/fontconfig.h>
#include <map>
#include <memory>
#include <new>

namespace {

// FcInit once: it reads the configuration and the font caches.
bool started()
{
    static const bool ok = FcInit() == FcTrue;
    return ok;
}

struct pattern_gone {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
using owned_pattern = std::unique_ptr<FcPattern, pattern_gone>;

struct set_gone {
    void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
};
using owned_set = std::unique_ptr<FcFontSet, set_gone>;

// pattern parsed and completed as fc-match completes it before matching; null when
// it does not parse.
owned_pattern substituted(const char *pattern)
{
    owned_pattern p(FcNameParse(reinterpret_cast<const FcChar8 *>(pattern)));
    if (p == nullptr)
        return nullptr;
    if (FcConfigSubstitute(nullptr, p.get(), FcMatchPattern) != FcTrue)
        throw std::bad_alloc();
    FcDefaultSubstitute(p.get());
    return p;
}

bool file_of(FcPattern *font, system_font *out)
{
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        return false;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch)
        index = 0;
    out->path = reinterpret_cast<const char *>(file);
    out->index = index;
    return true;
}

// The sorted fonts of each pattern asked about; a pattern that does not parse or
// sorts to nothing keeps a null set, so it is not sorted again either.
std::map<std::string, owned_set> &sorted_sets()
{
    static std::map<std::string, owned_set> sets;
    return sets;
}

FcFontSet *sorted_for(const std::string &pattern)
{
    auto &sets = sorted_sets();
    if (auto it = sets.find(pattern); it != sets.end())
        return it->second.get();
    owned_set sorted;
    if (started())
        if (owned_pattern p = substituted(pattern.c_str())) {
            FcResult result = FcResultNoMatch;
            // Untrimmed: a font that adds nothing to those before it is still the
            // answer when the ones before it are skipped.
            sorted.reset(FcFontSort(nullptr, p.get(), FcFalse, nullptr, &result));
        }
    return sets.emplace(pattern, std::move(sorted)).first->second.get();
}

long lookups = 0;

} // namespace

system_match system_font_match(const char *pattern, system_font *out)
{
    if (!started())
        return system_match::no_fonts;
    owned_pattern p = substituted(pattern);
    if (p == nullptr)
        return system_match::unparsable;
    FcResult result = FcResultNoMatch;
    owned_pattern best(FcFontMatch(nullptr, p.get(), &result));
    if (best == nullptr || !file_of(best.get(), out))
        return system_match::no_fonts;
    return system_match::found;
}

std::string system_font_family(const char *path)
{
    if (!started())
        return {};
    owned_pattern p(FcPatternCreate());
    if (p == nullptr)
        throw std::bad_alloc();
    FcPatternAddString(p.get(), FC_FILE, reinterpret_cast<const FcChar8 *>(path));
    FcObjectSet *wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (wanted == nullptr)
        throw std::bad_alloc();
    owned_set listed(FcFontList(nullptr, p.get(), wanted));
    FcObjectSetDestroy(wanted);
    FcChar8 *family = nullptr;
    if (listed == nullptr || listed->nfont == 0 ||
        FcPatternGetString(listed->fonts[0], FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr)
        return {};
    return reinterpret_cast<const char *>(family);
}

bool system_font_covering(const std::string &pattern, uint32_t cp, const std::vector<std::string> &skip,
                          system_font *out)
{
    ++lookups;
    FcFontSet *sorted = sorted_for(pattern);
    if (sorted == nullptr)
        return false;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcCharSet *covers = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &covers) != FcResultMatch ||
            FcCharSetHasChar(covers, cp) != FcTrue)
            continue;
        system_font found;
        if (!file_of(sorted->fonts[i], &found))
            continue;
        bool skipped = false;
        for (const std::string &s : skip)
            skipped = skipped || s == found.path;
        if (skipped)
            continue;
        *out = std::move(found);
        return true;
    }
    return false;
}

long system_font_lookups()
{
    return lookups;
}
