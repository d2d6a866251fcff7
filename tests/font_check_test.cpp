// Damaged fonts: the checks before the rasteriser reads a file. Each damaged
// font is loaded in a child process and asked for many glyphs; the child must end
// normally, whether the font was refused or drawn with some glyphs left empty.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <stb_truetype.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "font_check.h"
#include "core_support.h"

namespace {

using support::be32;

// What a program asks of a font: ASCII, Latin-1 and on through Greek and
// Cyrillic, a CJK ideograph and an astral code point.
std::vector<unsigned int> asked_code_points()
{
    std::vector<unsigned int> cps;
    for (unsigned int c = 0x20; c < 0x5fc; ++c)
        cps.push_back(c);
    cps.push_back(0x4e2d);
    cps.push_back(0x1f600);
    return cps;
}

// Loads bytes as a font in a child process and draws the asked code points; the
// child's raw wait status (0 when it ended normally with status 0).
int load_in_child(const support::run_dir &dir, const std::string &bytes)
{
    dir.write("font.ttf", bytes);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        font_atlas *atlas = font_init();
        if (font_load(atlas, dir.file("font.ttf").c_str(), 20, support::max_texture_side) ==
            font_loaded) {
            // Each glyph kerned after the one before, as a line draws them.
            uint32_t left = 0;
            for (unsigned int c : asked_code_points()) {
                const font_glyph *g = font_get_glyph_texture(atlas, c, nullptr);
                if (g == nullptr)
                    _exit(3);
                (void)font_kerning(atlas, left, g->glyph);
                left = g->glyph;
            }
        }
        font_free(atlas);
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// A damaged font fails the table check, and loading and drawing it ends normally.
void expect_refused_without_crash(const support::run_dir &dir, const char *what,
                                  const std::string &bytes)
{
    font_tables t{};
    EXPECT_FALSE(font_check_tables(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &t))
        << what;
    EXPECT_EQ(load_in_child(dir, bytes), 0) << what;
}

std::string font_bytes(const char *path)
{
    return support::read_file(path);
}

constexpr const char *dejavu_mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char *nimbus_mono = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf";

// A CFF INDEX of a font file, for building faults: where its offsets and its
// objects lie (object k spans [data + offset(k), data + offset(k + 1))).
struct cff_index_at {
    size_t at, offsets, data, end;
    uint32_t count, offset_size;
    uint32_t offset(const std::string &f, uint32_t k) const
    {
        uint32_t v = 0;
        for (uint32_t b = 0; b < offset_size; ++b)
            v = v << 8 | static_cast<unsigned char>(f[offsets + k * offset_size + b]);
        return v;
    }
};
cff_index_at cff_index_of(const std::string &f, size_t at)
{
    cff_index_at x{};
    x.at = at;
    x.count = static_cast<uint32_t>(static_cast<unsigned char>(f[at]) << 8 | static_cast<unsigned char>(f[at + 1]));
    x.offset_size = static_cast<unsigned char>(f[at + 2]);
    x.offsets = at + 3;
    x.data = x.offsets + (x.count + 1) * x.offset_size - 1;
    x.end = x.data + x.offset(f, x.count);
    return x;
}

// The records of 'A' and 'B' in the font bytes, loaded at 20 px from dir (written
// there as name); loaded says whether the font loaded.
struct a_and_b {
    bool loaded = false;
    font_glyph a{}, b{};
};
a_and_b glyphs_a_and_b(const support::run_dir &dir, const std::string &name, const std::string &bytes)
{
    a_and_b r;
    dir.write(name, bytes);
    font_atlas *atlas = font_init();
    if (font_load(atlas, dir.file(name).c_str(), 20, support::max_texture_side) == font_loaded) {
        const font_glyph *a = font_get_glyph_texture(atlas, 'A', nullptr);
        const font_glyph *b = font_get_glyph_texture(atlas, 'B', nullptr);
        r.loaded = a != nullptr && b != nullptr;
        if (r.loaded) {
            r.a = *a;
            r.b = *b;
        }
    }
    font_free(atlas);
    return r;
}

// The glyph index the font maps 'A' to.
uint32_t glyph_of_a(const std::string &f)
{
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(f.data()), 0) == 0)
        return 0;
    return static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A'));
}
constexpr const char *liberation_sans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

void append_be16(std::string &s, int v)
{
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
}

uint32_t glyph_of(const std::string &f, int code)
{
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(f.data()), 0) == 0)
        return 0;
    return static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, code));
}

// f with some glyphs' outlines replaced: a new glyf table and a 32-bit loca at the
// end of the file, the directory and head pointed at them.
std::string with_outlines(const std::string &f, const std::vector<std::pair<uint32_t, std::string>> &outlines)
{
    const size_t loca = support::font_table(f, "loca"), glyf = support::font_table(f, "glyf");
    const size_t head = support::font_table(f, "head");
    const bool long_loca = be32(f, head + 50) >> 16 == 1;
    const uint32_t count = be32(f, support::font_table(f, "maxp") + 4) >> 16;
    auto entry = [&](uint32_t i) { return long_loca ? be32(f, loca + 4 * i) : 2 * (be32(f, loca + 2 * i) >> 16); };
    std::string new_loca, new_glyf;
    for (uint32_t g = 0; g < count; ++g) {
        new_loca += std::string(4, '\0');
        support::put_be32(new_loca, new_loca.size() - 4, static_cast<uint32_t>(new_glyf.size()));
        auto it = std::find_if(outlines.begin(), outlines.end(), [g](const auto &o) { return o.first == g; });
        new_glyf += it != outlines.end() ? it->second : f.substr(glyf + entry(g), entry(g + 1) - entry(g));
        new_glyf.resize((new_glyf.size() + 3) & ~size_t{3});
    }
    new_loca += std::string(4, '\0');
    support::put_be32(new_loca, new_loca.size() - 4, static_cast<uint32_t>(new_glyf.size()));
    std::string out = f;
    out.resize((out.size() + 3) & ~size_t{3});
    const size_t loca_at = out.size();
    out += new_loca;
    const size_t glyf_at = out.size();
    out += new_glyf;
    for (uint32_t i = 0, n = be32(f, 4) >> 16; i < n; ++i) {
        const size_t rec = 12 + 16 * size_t{i};
        const bool is_loca = f.compare(rec, 4, "loca") == 0, is_glyf = f.compare(rec, 4, "glyf") == 0;
        if (is_loca || is_glyf) {
            support::put_be32(out, rec + 8, static_cast<uint32_t>(is_loca ? loca_at : glyf_at));
            support::put_be32(out, rec + 12, static_cast<uint32_t>(is_loca ? new_loca.size() : new_glyf.size()));
        }
    }
    support::put_be16(out, head + 50, 1);
    return out;
}

// One contour of the given points, zigzagging: x between 0 and 250, y rising by 1.
std::string zigzag_glyph(int points)
{
    std::string g;
    for (int v : {1, 0, 0, 250, points - 1, points - 1, 0})
        append_be16(g, v); // one contour, its box, its last point, no instructions
    for (int i = 0; i < points; ++i) // on the curve, both deltas one byte, y rising
        g += static_cast<char>(1 | 2 | 4 | 32 | (i % 2 == 1 || i == 0 ? 16 : 0));
    for (int i = 0; i < points; ++i)
        g += static_cast<char>(i == 0 ? 0 : 250);
    for (int i = 0; i < points; ++i)
        g += static_cast<char>(i == 0 ? 0 : 1);
    return g;
}

// A compound of parts copies of one glyph, each placed at offsets 0, 0.
std::string compound_of(uint32_t part, int parts, int y_max)
{
    std::string g;
    for (int v : {-1, 0, 0, 250, y_max})
        append_be16(g, v);
    for (int k = 0; k < parts; ++k) {
        append_be16(g, 2 | (k + 1 < parts ? 32 : 0)); // offsets as bytes; more follow
        append_be16(g, static_cast<int>(part));
        g += std::string(2, '\0');
    }
    return g;
}

} // namespace

TEST(font_check, sound_fonts_pass_and_every_glyph_of_them_passes)
{
    for (const char *path : {dejavu_mono, liberation_sans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
        std::string f = font_bytes(path);
        const auto *data = reinterpret_cast<const unsigned char *>(f.data());
        font_tables t{};
        ASSERT_TRUE(font_check_tables(data, f.size(), &t)) << path;
        EXPECT_GT(t.glyph_count, 500u) << path;
        for (uint32_t g = 0; g < t.glyph_count; ++g)
            ASSERT_TRUE(font_check_glyph(data, f.size(), &t, g)) << path << " glyph " << g;
    }
}

TEST(font_check, every_installed_test_font_loads_and_draws_printable_ascii)
{
    const char *dirs[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation",
                          "/usr/share/fonts/opentype/urw-base35", "/usr/share/fonts/truetype/wqy"};
    int fonts = 0;
    for (const char *dir : dirs)
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            std::string path = entry.path().string();
            std::string ext = entry.path().extension().string();
            if (ext != ".ttf" && ext != ".otf" && ext != ".ttc")
                continue;
            ++fonts;
            font_atlas *atlas = font_init();
            ASSERT_EQ(font_load(atlas, path.c_str(), 20, support::max_texture_side), font_loaded)
                << path;
            uint32_t inked = 0;
            for (unsigned int c = 33; c <= 126; ++c) {
                const font_glyph *g = font_get_glyph_texture(atlas, c, nullptr);
                ASSERT_NE(g, nullptr) << path;
                inked += g->w * g->h > 0;
            }
            EXPECT_GT(inked, 90u) << path;
            font_free(atlas);
        }
    EXPECT_GE(fonts, 58); // 22 DejaVu and Liberation, 35 URW, 1 collection
}

// Kerning as the atlas gives it (its pair cache, its filter of glyphs that start
// no pair) is the rasteriser's own for the source the check chose, rounded: every
// pair of printable ASCII in every installed test font.
TEST(font_check, kerning_is_the_rasterisers_for_every_ascii_pair)
{
    const char *dirs[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation",
                          "/usr/share/fonts/opentype/urw-base35"};
    int kerning_fonts = 0;
    for (const char *dir : dirs)
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() != ".ttf" && entry.path().extension() != ".otf")
                continue;
            const std::string f = font_bytes(path.c_str());
            const auto *data = reinterpret_cast<const unsigned char *>(f.data());
            stbtt_fontinfo info;
            ASSERT_NE(stbtt_InitFont(&info, data, 0), 0) << path;
            const kern_source source = font_check_kerning(data, f.size(), 0);
            if (source != kern_source::gpos)
                info.gpos = 0;
            if (source != kern_source::kern)
                info.kern = 0;
            const float scale = stbtt_ScaleForPixelHeight(&info, 32);
            font_atlas *atlas = font_init();
            ASSERT_EQ(font_load(atlas, path.c_str(), 32, support::max_texture_side), font_loaded)
                << path;
            kerning_fonts += font_kerns(atlas);
            int kerned = 0;
            for (int a = 32; a < 127; ++a)
                for (int b = 32; b < 127; ++b) {
                    const int ga = stbtt_FindGlyphIndex(&info, a), gb = stbtt_FindGlyphIndex(&info, b);
                    const auto want = static_cast<int32_t>(std::lround(stbtt_GetGlyphKernAdvance(&info, ga, gb) * scale));
                    ASSERT_EQ(font_kerning(atlas, static_cast<uint32_t>(ga), static_cast<uint32_t>(gb)), want)
                        << path << " " << static_cast<char>(a) << static_cast<char>(b);
                    kerned += want != 0;
                }
            EXPECT_EQ(kerned > 0, font_kerns(atlas)) << path;
            font_free(atlas);
        }
    EXPECT_GE(kerning_fonts, 40);
}

TEST(font_check, a_collection_uses_its_first_font)
{
    std::string f = font_bytes("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    font_tables t{};
    ASSERT_TRUE(font_check_tables(reinterpret_cast<const unsigned char *>(f.data()), f.size(), &t));
    EXPECT_EQ(t.start, be32(f, 12));
    support::run_dir dir;
    dir.write("font.ttc", f);
    font_atlas *atlas = font_init();
    ASSERT_EQ(font_load(atlas, dir.file("font.ttc").c_str(), 20, support::max_texture_side),
              font_loaded);
    const font_glyph *g = font_get_glyph_texture(atlas, 0x4e2d, nullptr); // 中
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->w * g->h, 0u);
    font_free(atlas);
}

TEST(font_check, a_face_of_a_collection_is_found_by_its_index)
{
    const std::string wqy = font_bytes("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    const std::string dejavu = font_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // Each row: a file, a face, whether it is there and where its directory starts.
    const struct {
        const std::string *file;
        uint32_t face;
        bool found;
        uint32_t start;
    } rows[] = {
        {&wqy, 1, true, be32(wqy, 16)}, // the collection's second directory
        {&wqy, 2, false, 0},            // past the collection's two fonts
        {&dejavu, 0, true, 0},          // a file of one font is face 0
        {&dejavu, 1, false, 0},         // and has no other
    };
    for (const auto &r : rows) {
        font_tables t{};
        const auto *data = reinterpret_cast<const unsigned char *>(r.file->data());
        EXPECT_EQ(font_check_tables(data, r.file->size(), &t, r.face), r.found) << r.face;
        if (r.found) {
            EXPECT_EQ(t.start, r.start);
        }
    }
}

TEST(font_check, single_faults_are_refused_and_never_crash)
{
    const std::string sound = font_bytes(dejavu_mono);
    const size_t cmap = support::font_table(sound, "cmap");
    const size_t loca = support::font_table(sound, "loca");
    ASSERT_NE(cmap, 0u);
    ASSERT_NE(loca, 0u);
    std::string far_glyph = sound; // DejaVu Sans Mono keeps 32-bit loca offsets
    support::put_be32(far_glyph, loca + 4 * 66, be32(sound, loca + 4 * 66) + (256u << 20));
    std::string many_records = sound;
    support::put_be16(many_records, cmap + 2, 65535);
    std::string unknown_format = sound; // every subtable: the rasteriser aborts on format 2
    const size_t records = static_cast<size_t>(static_cast<unsigned char>(sound[cmap + 2]) << 8 |
                                               static_cast<unsigned char>(sound[cmap + 3]));
    for (size_t i = 0; i < records; ++i)
        support::put_be16(unknown_format, cmap + be32(sound, cmap + 4 + 8 * i + 4), 2);
    std::string no_metrics = sound;
    support::put_be16(no_metrics, support::font_table(sound, "hhea") + 34, 0);
    const std::pair<const char *, std::string> faults[] = {
        {"a loca entry 256 MiB past glyf", far_glyph},
        {"65,535 cmap encoding records", many_records},
        {"a cmap subtable of format 2", unknown_format},
        {"numberOfHMetrics 0", no_metrics},
    };
    support::run_dir dir;
    for (const auto &[what, bytes] : faults) {
        expect_refused_without_crash(dir, what, bytes);
        font_atlas *atlas = font_init();
        dir.write("damaged.ttf", bytes);
        EXPECT_EQ(font_load(atlas, dir.file("damaged.ttf").c_str(), 20, support::max_texture_side),
                  font_unusable)
            << what;
        font_free(atlas);
    }
}

// stb_truetype scales by the pixel height over ascent minus descent: with the two
// equal the scale is infinite, and nothing of the font converts to pixels.
TEST(font_check, a_font_whose_ascent_equals_its_descent_is_refused)
{
    std::string f = font_bytes(dejavu_mono);
    const size_t hhea = support::font_table(f, "hhea");
    support::put_be16(f, hhea + 4, 0);
    support::put_be16(f, hhea + 6, 0);
    support::run_dir dir;
    EXPECT_EQ(load_in_child(dir, f), 0);
    dir.write("flat.ttf", f);
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_load(atlas, dir.file("flat.ttf").c_str(), 20, support::max_texture_side),
              font_unusable);
    font_free(atlas);
}

// Faults in the parts of a CFF table the rasteriser reads at load, each of which
// ends the process inside the rasteriser (an assertion, or a read far outside
// the file) unless refused.
TEST(font_check, cff_faults_are_refused_and_never_crash)
{
    const std::string sound = font_bytes(nimbus_mono);
    const size_t cff = support::font_table(sound, "CFF ");
    ASSERT_NE(cff, 0u);
    const auto *data = reinterpret_cast<const unsigned char *>(sound.data());
    cff_layout layout{};
    ASSERT_TRUE(cff_check_tables(data + cff, support::font_table_length(sound, "CFF "),
                                 be32(sound, support::font_table(sound, "maxp") + 4) >> 16, &layout));
    ASSERT_NE(layout.subrs, 0u);
    const cff_index_at name = cff_index_of(sound, cff + static_cast<unsigned char>(sound[cff + 2]));
    const cff_index_at top = cff_index_of(sound, name.end);
    const size_t top_dict = top.data + top.offset(sound, 0);

    std::string name_offsets_0 = sound;
    name_offsets_0[name.at + 2] = 0;
    std::string dict_255 = sound;
    dict_255[top_dict] = static_cast<char>(255);
    // The CharStrings offset (operator 17), a three- or five-byte whole number, made
    // the real number 1 followed by zeros.
    std::string dict_real = sound;
    size_t at = top_dict, operand = 0;
    for (;;) {
        const auto b0 = static_cast<unsigned char>(sound[at]);
        ASSERT_LT(at, top_dict + top.offset(sound, 1) - top.offset(sound, 0));
        if (b0 >= 28 && b0 != 30) {
            operand = at;
            at += b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 247 ? 2 : 1;
        } else if (b0 == 30) {
            operand = at++;
            while ((static_cast<unsigned char>(sound[at]) & 0xf) != 0xf &&
                   (static_cast<unsigned char>(sound[at]) >> 4) != 0xf)
                ++at;
            ++at;
        } else if (b0 == 17) {
            break;
        } else {
            at += b0 == 12 ? 2 : 1;
        }
    }
    const bool five = static_cast<unsigned char>(sound[operand]) == 29;
    ASSERT_TRUE(five || static_cast<unsigned char>(sound[operand]) == 28);
    dict_real.replace(operand, five ? 5 : 3, five ? "\x1e\x1f\x8b\x8b\x8b" : "\x1e\x1f\x8b");
    std::string few_charstrings = sound;
    support::put_be16(few_charstrings, cff + layout.charstrings, 10);
    std::string subrs_offsets_5 = sound;
    subrs_offsets_5[cff + layout.subrs + 2] = 5;
    std::string charstring_offsets_fall = sound;
    const cff_index_at glyphs = cff_index_of(sound, cff + layout.charstrings);
    ASSERT_EQ(glyphs.offset_size, 2u);
    support::put_be16(charstring_offsets_fall, glyphs.offsets + 2 * 5, 0xffff);
    const std::pair<const char *, std::string> faults[] = {
        {"a Name INDEX with offset size 0", name_offsets_0},
        {"byte 255 in the Top DICT", dict_255},
        {"a real number where the Top DICT has a whole one", dict_real},
        {"fewer charstrings than glyphs", few_charstrings},
        {"a local Subrs INDEX with offset size 5", subrs_offsets_5},
        {"a charstring offset past the table", charstring_offsets_fall},
    };
    support::run_dir dir;
    for (const auto &[what, bytes] : faults) {
        expect_refused_without_crash(dir, what, bytes);
    }
}

// A hint mask that reaches past the end of its charstring: the rasteriser
// asserts; the glyph is drawn empty and keeps its advance.
TEST(font_check, a_cff_glyph_whose_hint_mask_overruns_is_drawn_empty)
{
    std::string f = font_bytes(nimbus_mono);
    support::run_dir dir;
    const a_and_b sound = glyphs_a_and_b(dir, "sound.otf", f);
    ASSERT_TRUE(sound.loaded);
    ASSERT_GT(sound.a.w * sound.a.h, 0u);

    const uint32_t a = glyph_of_a(f);
    ASSERT_NE(a, 0u);
    const size_t cff = support::font_table(f, "CFF ");
    cff_layout layout{};
    ASSERT_TRUE(cff_check_tables(reinterpret_cast<const unsigned char *>(f.data()) + cff,
                                 support::font_table_length(f, "CFF "), a + 1, &layout));
    const cff_index_at glyphs = cff_index_of(f, cff + layout.charstrings);
    const size_t end = glyphs.data + glyphs.offset(f, a + 1);
    // Its last four bytes: two numbers, a horizontal stem, and a hint mask with no
    // mask byte after it.
    f.replace(end - 4, 4, "\x8b\x8b\x01\x13");
    EXPECT_EQ(load_in_child(dir, f), 0);
    const a_and_b damaged = glyphs_a_and_b(dir, "damaged.otf", f);
    ASSERT_TRUE(damaged.loaded);
    EXPECT_EQ(damaged.a.w * damaged.a.h, 0u);
    EXPECT_EQ(damaged.a.a, sound.a.a);
    EXPECT_NE(damaged.b.w, 0u); // the text goes on
}

TEST(font_check, a_damaged_outline_is_an_empty_glyph_with_its_advance)
{
    std::string f = font_bytes(dejavu_mono);
    support::run_dir dir;
    const a_and_b sound = glyphs_a_and_b(dir, "sound.ttf", f);
    ASSERT_TRUE(sound.loaded);
    const font_glyph want = sound.a;
    ASSERT_GT(want.w * want.h, 0u);

    const uint32_t glyph = glyph_of_a(f);
    ASSERT_NE(glyph, 0u);
    const size_t loca = support::font_table(f, "loca");
    const size_t at = support::font_table(f, "glyf") + be32(f, loca + 4 * static_cast<size_t>(glyph));
    const size_t contours = static_cast<unsigned char>(f[at + 1]);
    ASSERT_GE(contours, 2u);
    // Each damage of the glyph's bytes, as offset and value.
    const struct {
        const char *what;
        size_t field;
        int value;
    } damages[] = {
        {"the last contour ends past the glyph's bytes", 10 + 2 * (contours - 1), 0x7fff},
        {"points above a box that tops out at the baseline (the rasteriser aborts on them)", 8, 0},
    };
    for (const auto &d : damages) {
        std::string damaged = f;
        support::put_be16(damaged, at + d.field, d.value);
        font_tables t{};
        const auto *data = reinterpret_cast<const unsigned char *>(damaged.data());
        ASSERT_TRUE(font_check_tables(data, damaged.size(), &t)) << d.what;
        EXPECT_FALSE(font_check_glyph(data, damaged.size(), &t, glyph)) << d.what;
        EXPECT_EQ(load_in_child(dir, damaged), 0) << d.what;

        const a_and_b drawn = glyphs_a_and_b(dir, "damaged.ttf", damaged);
        ASSERT_TRUE(drawn.loaded) << d.what;
        EXPECT_EQ(drawn.a.w, 0u) << d.what;
        EXPECT_EQ(drawn.a.h, 0u) << d.what;
        EXPECT_EQ(drawn.a.a, want.a) << d.what;
        EXPECT_EQ(drawn.a.x, want.x) << d.what;
        EXPECT_NE(drawn.b.w, 0u) << d.what; // the text goes on
    }
}

// Deterministic mutants: fields and bytes of the tables the rasteriser reads,
// overwritten with values chosen to reach past ends (0, 0xff.., small and large).
class font_mutants : public testing::TestWithParam<const char *> {};

TEST_P(font_mutants, never_end_the_process_abnormally)
{
    const std::string sound = font_bytes(GetParam());
    std::mt19937 rng(20261222);
    // The tables the rasteriser reads that this font has; CFF outlines twice over,
    // for the INDEXes, dictionaries and charstrings inside.
    std::vector<const char *> tags;
    for (const char *tag : {"cmap", "loca", "hmtx", "glyf", "hhea", "maxp", "head", "CFF ", "CFF ", "GPOS", "kern"})
        if (support::font_table(sound, tag) != 0)
            tags.push_back(tag);
    const uint32_t values[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff};
    support::run_dir dir;
    for (int m = 0; m < 400; ++m) {
        std::string f = sound;
        const char *tag = tags[static_cast<size_t>(m) % tags.size()];
        const size_t at = support::font_table(sound, tag);
        const uint32_t len = support::font_table_length(sound, tag);
        ASSERT_GT(len, 4u) << tag;
        // Early bytes hold the fields every reader starts from; pick them often.
        size_t off = (m / tags.size()) % 2 == 0 ? rng() % std::min<uint32_t>(len - 2, 64) : rng() % (len - 2);
        uint32_t v = values[rng() % 8];
        if (rng() % 2 == 0)
            support::put_be16(f, at + off, static_cast<int>(v));
        else
            f[at + off] = static_cast<char>(v & 0xff);
        int status = load_in_child(dir, f);
        ASSERT_EQ(status, 0) << GetParam() << ": " << tag << " +" << off << " = " << v
                             << (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status)) : "");
    }
}

constexpr const char *mutated_font_names[] = {"dejavu_sans_mono", "liberation_sans", "nimbus_mono_ps"};
INSTANTIATE_TEST_SUITE_P(fonts, font_mutants, testing::Values(dejavu_mono, liberation_sans, nimbus_mono),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(mutated_font_names[i.index]);
                         });

// The cases of a campaign of hostile fonts, each rebuilt from a system font: what
// the rasteriser would have done with it, and what the atlas does instead. Every
// case loads, draws its glyph and the next one, and its cell holds no stray pixel.
TEST(font_check, hostile_glyphs_are_drawn_empty_or_as_the_rasteriser_draws_them_at_bounded_cost)
{
    const std::string mono = font_bytes(dejavu_mono);
    const std::string nimbus = font_bytes(nimbus_mono);
    const uint32_t a = glyph_of(mono, 'A'), b = glyph_of(mono, 'B'), bang = glyph_of(mono, '!');
    ASSERT_NE(a * b * bang, 0u);
    auto no_contours = [&](uint32_t glyph) { // two bytes changed, the box kept
        std::string f = mono;
        const size_t loca = support::font_table(f, "loca");
        support::put_be16(f, support::font_table(f, "glyf") + be32(f, loca + 4 * size_t{glyph}), 0);
        return f;
    };
    // The longest charstring of Latin-1 in Nimbus Mono PS rewritten in place:
    // hhcurvetos that each move the pen by 3 x 32767, then endchars to its end.
    std::string large_moves = nimbus;
    unsigned int large_code = 0;
    {
        const size_t cff = support::font_table(nimbus, "CFF ");
        cff_layout layout{};
        ASSERT_TRUE(cff_check_tables(reinterpret_cast<const unsigned char *>(nimbus.data()) + cff,
                                     support::font_table_length(nimbus, "CFF "), 1, &layout));
        const cff_index_at glyphs = cff_index_of(nimbus, cff + layout.charstrings);
        auto length = [&](unsigned int code) {
            const uint32_t glyph = glyph_of(nimbus, static_cast<int>(code));
            return glyphs.offset(nimbus, glyph + 1) - glyphs.offset(nimbus, glyph);
        };
        for (unsigned int code = 'C' + 1; code < 0x100; ++code)
            if (large_code == 0 || length(code) > length(large_code))
                large_code = code;
        const uint32_t glyph = glyph_of(nimbus, static_cast<int>(large_code));
        size_t at = glyphs.data + glyphs.offset(nimbus, glyph);
        const size_t end = glyphs.data + glyphs.offset(nimbus, glyph + 1);
        ASSERT_GE(end - at, 14u);
        for (; at + 14 <= end; at += 13)
            large_moves.replace(at, 13, "\x1c\x7f\xff\x1c\x7f\xff\x1c\x7f\xff\x1c\x7f\xff\x1b");
        large_moves.replace(at, end - at, std::string(end - at, '\x0e'));
    }
    const struct {
        const char *what;
        std::string font;
        unsigned int code; // the glyph looked at
        bool passes;       // its outline passes the check
        bool inked;        // drawn with pixels (else an empty cell)
    } cases[] = {
        // The rasteriser draws nothing for it; the cell took the scratch image's last
        // glyph ('@' drawn for 'A') or, first after the space, unwritten heap bytes.
        {"'A' with numberOfContours 0", no_contours(a), 'A', true, false},
        {"'!' with numberOfContours 0", no_contours(bang), '!', true, false},
        // The rasteriser copies the growing list of vertices per part: 4,000 parts
        // of 1,000 points took minutes. The work is bounded through the parts.
        {"a compound of 4,000 parts of 1,000 points",
         with_outlines(mono, {{a, compound_of(b, 4000, 999)}, {b, zigzag_glyph(1000)}}), 'A', false, false},
        {"a compound of 3 parts of 1,000 points",
         with_outlines(mono, {{a, compound_of(b, 3, 999)}, {b, zigzag_glyph(1000)}}), 'A', true, true},
        // Parts reaching far above the compound's box: clipped to the cell.
        {"a compound whose part reaches past its box",
         with_outlines(mono, {{a, compound_of(b, 1, 100)}, {b, zigzag_glyph(1000)}}), 'A', true, true},
        // Its float pen leaves what the rasteriser's 16-bit vertices hold, and past
        // 2^31 its conversion to int.
        {"a CFF charstring of large moves", large_moves, large_code, false, false},
    };
    support::run_dir dir;
    for (const auto &c : cases) {
        const auto *data = reinterpret_cast<const unsigned char *>(c.font.data());
        font_tables t{};
        ASSERT_TRUE(font_check_tables(data, c.font.size(), &t)) << c.what;
        EXPECT_EQ(font_check_glyph(data, c.font.size(), &t, glyph_of(c.font, static_cast<int>(c.code))), c.passes)
            << c.what;
        EXPECT_EQ(load_in_child(dir, c.font), 0) << c.what;
        dir.write("case.ttf", c.font);
        font_atlas *atlas = font_init();
        ASSERT_EQ(font_load(atlas, dir.file("case.ttf").c_str(), 20, support::max_texture_side), font_loaded) << c.what;
        const font_glyph *g = font_get_glyph_texture(atlas, c.code, nullptr);
        ASSERT_NE(g, nullptr) << c.what;
        uint32_t ink = 0;
        for (uint32_t y = 0; y < atlas->glyph_max_h; ++y)
            for (uint32_t x = 0; x < atlas->glyph_max_w; ++x)
                ink += atlas->atlas[(g->v + y) * atlas->width + g->u + x] != 0;
        EXPECT_EQ(ink > 0, c.inked) << c.what << ": " << ink << " pixels inked";
        EXPECT_GT(g->a, 0u) << c.what; // the advance is kept
        const font_glyph *next = font_get_glyph_texture(atlas, 'C', nullptr);
        ASSERT_NE(next, nullptr) << c.what;
        EXPECT_GT(next->w * next->h, 0u) << c.what; // the text goes on
        font_free(atlas);
    }
}
