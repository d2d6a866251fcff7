// Writes two seeds for the font fuzzer into the directory given, so that its mutations
// start from colour tables: DejaVu Sans Mono with a CBLC/CBDT strike and COLR/CPAL
// layers added, and Noto Color Emoji cut down to one bitmap and the tables a font of
// bitmaps alone needs. Both are made from the fonts the test packages install.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string read(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return s;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    fclose(f);
    return s;
}

uint32_t be(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes && at + size_t(i) < s.size(); ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

void put(std::string &s, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>(v >> (8 * i) & 0xff);
}

using tables = std::map<std::string, std::string>;

tables tables_of(const std::string &font)
{
    tables t;
    for (uint32_t i = 0; i < be(font, 4, 2); ++i) {
        const size_t rec = 12 + 16 * size_t{i};
        t[font.substr(rec, 4)] = font.substr(be(font, rec + 8, 4), be(font, rec + 12, 4));
    }
    return t;
}

std::string font_of(const tables &t)
{
    const auto n = static_cast<uint32_t>(t.size());
    uint32_t selector = 0;
    while ((2u << selector) <= n)
        ++selector;
    std::string out, body;
    put(out, 0x00010000, 4);
    put(out, n, 2), put(out, 16u << selector, 2), put(out, selector, 2), put(out, n * 16 - (16u << selector), 2);
    for (const auto &[tag, data] : t) {
        out += tag;
        put(out, 0, 4), put(out, static_cast<uint32_t>(12 + 16 * n + body.size()), 4);
        put(out, static_cast<uint32_t>(data.size()), 4);
        body += data;
        body.resize((body.size() + 3) & ~size_t{3}, '\0');
    }
    return out + body;
}

// Noto's image of glyph (its index format 1 subtables), metrics and PNG.
std::string emoji_image(const tables &noto, uint32_t glyph)
{
    const std::string &cblc = noto.at("CBLC"), &cbdt = noto.at("CBDT");
    const uint32_t array = be(cblc, 8, 4);
    for (uint32_t k = 0; k < be(cblc, 16, 4); ++k) {
        const size_t e = array + 8 * size_t{k};
        if (glyph < be(cblc, e, 2) || glyph > be(cblc, e + 2, 2))
            continue;
        const size_t sub = array + be(cblc, e + 4, 4), i = glyph - be(cblc, e, 2);
        const uint32_t from = be(cblc, sub + 8 + 4 * i, 4), to = be(cblc, sub + 12 + 4 * i, 4);
        return cbdt.substr(be(cblc, sub + 4, 4) + from, to - from);
    }
    return {};
}

// A strike of ppem 109 with image (format 17) for glyph, through an index of format 1.
void add_strike(tables &t, uint32_t glyph, const std::string &image)
{
    std::string cbdt, cblc;
    put(cbdt, 0x00030000, 4);
    cbdt += image;
    put(cblc, 0x00030000, 4), put(cblc, 1, 4);
    put(cblc, 56, 4), put(cblc, 24, 4), put(cblc, 1, 4), put(cblc, 0, 4);
    cblc += std::string(24, '\0');
    put(cblc, glyph, 2), put(cblc, glyph, 2), put(cblc, 109, 1), put(cblc, 109, 1), put(cblc, 32, 1), put(cblc, 1, 1);
    put(cblc, glyph, 2), put(cblc, glyph, 2), put(cblc, 8, 4);
    put(cblc, 1, 2), put(cblc, 17, 2), put(cblc, 4, 4), put(cblc, 0, 4);
    put(cblc, static_cast<uint32_t>(image.size()), 4);
    t["CBLC"] = cblc;
    t["CBDT"] = cbdt;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: colour_seeds DIR\n");
        return 2;
    }
    const tables noto = tables_of(read("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"));
    tables mono = tables_of(read("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    if (noto.count("CBLC") == 0 || noto.count("CBDT") == 0 || mono.count("glyf") == 0) {
        fprintf(stderr, "colour_seeds: Noto Color Emoji or DejaVu Sans Mono not found\n");
        return 1;
    }
    const std::string image = emoji_image(noto, 100);

    // Glyph 36 of DejaVu Sans Mono as a bitmap; glyph 37 as two layers, red and blue.
    add_strike(mono, 36, image);
    std::string colr, cpal;
    put(colr, 0, 2), put(colr, 1, 2), put(colr, 14, 4), put(colr, 20, 4), put(colr, 2, 2);
    put(colr, 37, 2), put(colr, 0, 2), put(colr, 2, 2);
    put(colr, 37, 2), put(colr, 0, 2), put(colr, 17, 2), put(colr, 1, 2);
    put(cpal, 0, 2), put(cpal, 2, 2), put(cpal, 1, 2), put(cpal, 2, 2), put(cpal, 14, 4), put(cpal, 0, 2);
    put(cpal, 0x0000ffff, 4), put(cpal, 0xff0000ff, 4);
    mono["COLR"] = colr;
    mono["CPAL"] = cpal;

    tables bitmaps;
    for (const char *tag : {"cmap", "head", "hhea", "hmtx", "maxp", "OS/2", "post"})
        bitmaps[tag] = noto.at(tag);
    add_strike(bitmaps, 100, image);

    const std::string dir = argv[1];
    for (const auto &[name, t] : {std::pair{"colour-layers-and-strike.ttf", &mono}, std::pair{"colour-bitmaps-alone.ttf", &bitmaps}}) {
        const std::string font = font_of(*t);
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr || fwrite(font.data(), 1, font.size(), f) != font.size() || fclose(f) != 0) {
            fprintf(stderr, "colour_seeds: cannot write %s/%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
