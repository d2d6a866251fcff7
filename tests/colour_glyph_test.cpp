// Colour glyphs: Noto Color Emoji's bitmaps scaled to the em against a reference area
// filter written here, strikes rebuilt in every index and image format, COLR/CPAL layers
// added to DejaVu Sans against the rasteriser's own coverage, the record for a font with
// no outlines, and damaged tables (none may crash; each is refused or gives a sane image).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>
#include <map>
#include <new>
#include <random>
#include <set>
#include <stb_image.h>
#include <stb_truetype.h>
#include <string>
#include <vector>

#include "colour_glyph.h"
#include "font_check.h"
#include "core_support.h"
#include "util.h"

namespace {

using support::be32;
using support::put_be16;
using support::put_be32;

const std::string emoji_path = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const std::string sans_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr unsigned int slight_smile = 0x1f642;

// Reads the font once, on the first call, into a static string that lives until the process ends.
// Pointers that bytes_of takes from it therefore stay valid in each test, as long as nobody writes
// to it; a test that damages the font works on a copy.
const std::string &emoji_font()
{
    static const std::string font = support::read_file(emoji_path);
    return font;
}

// Gives a pointer into the string's own storage, not a copy. stbtt_fontinfo keeps the pointer it
// is given, so the string has to outlive the record and must not be reallocated meanwhile.
const auto *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Reads two bytes, high byte first: 0x01 0xf4 gives 500. The casts matter because plain char may
// be signed, and a byte of 0x80 or more would otherwise spread its sign over the upper bits. There
// is no bounds check, so at + 1 must lie inside the string.
uint32_t be16(const std::string &s, size_t at)
{
    return uint32_t{static_cast<unsigned char>(s[at])} << 8 | static_cast<unsigned char>(s[at + 1]);
}

// Appends the low 16 bits, high byte first. Higher bits are dropped without notice, so a caller
// writing a length or an offset must know that it is below 65536.
void add16(std::string &s, uint32_t v)
{
    s += static_cast<char>(v >> 8 & 0xff);
    s += static_cast<char>(v & 0xff);
}

// The high half goes first, which keeps the whole value big-endian: 0x00010002 becomes the bytes
// 00 01 00 02.
void add32(std::string &s, uint32_t v)
{
    add16(s, v >> 16);
    add16(s, v & 0xffff);
}

// Takes an int so that signed bearings fit too: -12 is masked to 0xf4, which noto_bitmap's cast to
// signed char turns back into -12.
void add8(std::string &s, int v)
{
    s += static_cast<char>(v & 0xff);
}

// Returns a new font and leaves the argument as it was. Offsets found in the old string need not
// hold in the result, so callers look the tables up again.
std::string with_tables(const std::string &font, const std::map<std::string, std::string> &changes)
{
    return support::font_with_tables(font, changes);
}

// >>emoji bitmaps ------------------------------------------------------------------------

// One glyph's bitmap as Noto Color Emoji stores it (one strike, index format 1, image
// format 17), read here without the unit.
struct stored_bitmap {
    int ppem;
    // All in pixels of the strike. bearing_x runs from the pen to the bitmap's left edge,
    // bearing_y from the baseline up to its top edge, so in coordinates that grow downwards the
    // top lies at -bearing_y.
    int width, height, bearing_x, bearing_y, advance;
    std::string png;
};

// Walks from the strike to its index subtable array, to the subtable whose range holds the glyph,
// to the image in CBDT. A glyph outside every range leaves png empty and the metrics 0, which
// callers have to check. The EXPECT lines record a font of another layout but do not stop the
// walk.
stored_bitmap noto_bitmap(const std::string &font, uint32_t glyph)
{
    const size_t cblc = support::font_table(font, "CBLC");
    const size_t cbdt = support::font_table(font, "CBDT");
    EXPECT_EQ(be32(font, cblc + 4), 1u); // one strike
    // The strike records start after the 8-byte header. Each holds the offset of its subtable
    // array, counted from the start of CBLC, at byte 0, the number of subtables at byte 8 and the
    // vertical ppem at byte 45.
    const size_t strike = cblc + 8;
    const size_t array = cblc + be32(font, strike);
    stored_bitmap b{};
    b.ppem = static_cast<unsigned char>(font[strike + 45]);
    for (uint32_t k = 0; k < be32(font, strike + 8); ++k) {
        // An array entry is 8 bytes: first glyph, last glyph (inclusive), and the subtable's
        // offset counted from the array, not from the table.
        const size_t e = array + 8 * size_t{k};
        const uint32_t first = be16(font, e), last = be16(font, e + 2);
        if (glyph < first || glyph > last)
            continue;
        const size_t sub = array + be32(font, e + 4);
        EXPECT_EQ(be16(font, sub), 1u);
        EXPECT_EQ(be16(font, sub + 2), 17u);
        // Two offsets are added to the start of CBDT: the subtable's base for its images and the
        // glyph's own, taken from the 32-bit list at sub + 8. For glyph = first + 2 that entry is
        // read at sub + 16.
        const size_t image = cbdt + be32(font, sub + 4) + be32(font, sub + 8 + 4 * size_t{glyph - first});
        // Height is stored before width. The five metric bytes and a 4-byte PNG length come first,
        // which is why the PNG starts at image + 9.
        b.height = static_cast<unsigned char>(font[image]);
        b.width = static_cast<unsigned char>(font[image + 1]);
        b.bearing_x = static_cast<signed char>(font[image + 2]);
        b.bearing_y = static_cast<signed char>(font[image + 3]);
        b.advance = static_cast<unsigned char>(font[image + 4]);
        b.png = font.substr(image + 9, be32(font, image + 5));
    }
    return b;
}

struct hb_view {
    // The constructor builds face from blob and font from face, and members are initialised in the
    // order of their declaration, so these three must stay in this order.
    hb_blob_t *blob;
    hb_face_t *face;
    hb_font_t *font;
    // The blob refers to the caller's bytes without copying them and has no callback to free them,
    // so the string must outlive the view. The destructor releases the one reference taken here
    // for each object; do not copy a view.
    explicit hb_view(const std::string &bytes)
        : blob(hb_blob_create(bytes.data(), static_cast<unsigned int>(bytes.size()), HB_MEMORY_MODE_READONLY,
                              nullptr, nullptr)),
          face(hb_face_create(blob, 0)), font(hb_font_create(face))
    {
    }
    ~hb_view()
    {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    // A code point the font does not map is recorded as a test failure and comes back as glyph 0.
    uint32_t glyph(unsigned int code) const
    {
        hb_codepoint_t g = 0;
        EXPECT_TRUE(hb_font_get_nominal_glyph(font, code, &g)) << std::hex << code;
        return g;
    }
};

struct rgba_image {
    // x0 and y0 place the top-left pixel relative to the pen, with y growing downwards, the same
    // frame as colour_image.
    int w = 0, h = 0, x0 = 0, y0 = 0;
    std::vector<float> px; // premultiplied, 0..1
};

// The PNG scaled by s, its top-left corner at (left, top) pixels from the pen: each
// pixel the area-weighted mean of the source pixels it covers when shrinking, the
// bilinear sample at its centre (clamped at the image's edges, times how much of the
// pixel the image covers) when enlarging. Premultiplied, transparent outside.
rgba_image reference_scale(const std::string &png, double s, double left, double top, int x0, int y0, int w, int h)
{
    // Decodes with four channels forced, so the pixels can be indexed as RGBA whatever the PNG
    // stores; n receives the PNG's own channel count and is not used. If decoding fails, the
    // failure is recorded and the caller gets a transparent image of the size it asked for.
    int sw = 0, sh = 0, n = 0;
    unsigned char *src = stbi_load_from_memory(bytes_of(png), static_cast<int>(png.size()), &sw, &sh, &n, 4);
    EXPECT_NE(src, nullptr);
    rgba_image out{w, h, x0, y0, std::vector<float>(size_t(w) * size_t(h) * 4, 0.0f)};
    if (src == nullptr)
        return out;
    // Premultiplies before any averaging, so the colour hidden in transparent source pixels adds
    // nothing to the mean. A channel of 200 under an alpha of 128 counts as 200/255 * 128/255,
    // about 0.39.
    auto premul = [&](int u, int v, int c) {
        const unsigned char *p = src + (size_t(v) * size_t(sw) + size_t(u)) * 4;
        const double a = p[3] / 255.0;
        return c == 3 ? a : p[c] / 255.0 * a;
    };
    // Length shared by two intervals, or 0 when they are apart: the pixel from 3 to 4 and a source
    // pixel from 3.6 to 4.4 share 0.4.
    auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double px0 = x0 + i, py0 = y0 + j;
            double acc[4] = {0, 0, 0, 0};
            // A source pixel covers s by s of the target, and its weight is the area that falls in
            // this pixel. Inside the image the weights add up to 1, so nothing is divided
            // afterwards: with s = 0.5 and aligned edges, four source pixels count 0.25 each. At
            // the border they add up to less, which gives the partly covered edge.
            if (s <= 1) {
                for (int v = 0; v < sh; ++v) {
                    const double oy = overlap(py0, py0 + 1, top + v * s, top + (v + 1) * s);
                    for (int u = 0; oy > 0 && u < sw; ++u) {
                        const double ox = overlap(px0, px0 + 1, left + u * s, left + (u + 1) * s);
                        for (int c = 0; ox > 0 && c < 4; ++c)
                            acc[c] += premul(u, v, c) * ox * oy;
                    }
                }
            } else {
                const double cover = overlap(px0, px0 + 1, left, left + sw * s) * overlap(py0, py0 + 1, top, top + sh * s);
                // Maps the pixel's centre back to the source, where whole numbers are pixel
                // centres; hence the two halves. With s = 2 and left = 0, pixel 0 gives (0.5 / 2)
                // - 0.5 = -0.25. Both neighbours, -1 and 0, are then clamped to 0, so the edge
                // pixel is repeated rather than faded; the fading comes from cover alone.
                const double tu = (px0 + 0.5 - left) / s - 0.5, tv = (py0 + 0.5 - top) / s - 0.5;
                const double fu = tu - std::floor(tu), fv = tv - std::floor(tv);
                auto at = [](double t, int n) { return std::clamp(static_cast<int>(std::floor(t)), 0, n - 1); };
                const int u0 = at(tu, sw), u1 = at(tu + 1, sw), v0 = at(tv, sh), v1 = at(tv + 1, sh);
                for (int c = 0; c < 4; ++c)
                    acc[c] = cover * ((1 - fv) * ((1 - fu) * premul(u0, v0, c) + fu * premul(u1, v0, c)) +
                                      fv * ((1 - fu) * premul(u0, v1, c) + fu * premul(u1, v1, c)));
            }
            for (int c = 0; c < 4; ++c)
                out.px[(size_t(j) * size_t(w) + size_t(i)) * 4 + size_t(c)] = static_cast<float>(acc[c]);
        }
    stbi_image_free(src);
    return out;
}

// Each pixel of img against the reference, over the union of both boxes; the largest
// difference in 8-bit steps.
int largest_difference(const colour_image &img, const rgba_image &ref)
{
    int worst = 0;
    // Takes the union of the boxes and counts a pixel outside either as 0 there. An inked row that
    // one image has and the other lacks thus shows as a full difference instead of going unseen.
    const int x0 = std::min(img.x0, ref.x0), y0 = std::min(img.y0, ref.y0);
    const int x1 = std::max(img.x0 + img.w, ref.x0 + ref.w), y1 = std::max(img.y0 + img.h, ref.y0 + ref.h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c) {
                int got = 0, want = 0;
                if (x >= img.x0 && x < img.x0 + img.w && y >= img.y0 && y < img.y0 + img.h)
                    got = img.rgba[(size_t(y - img.y0) * size_t(img.w) + size_t(x - img.x0)) * 4 + size_t(c)];
                if (x >= ref.x0 && x < ref.x0 + ref.w && y >= ref.y0 && y < ref.y0 + ref.h)
                    want = static_cast<int>(std::lround(
                        ref.px[(size_t(y - ref.y0) * size_t(ref.w) + size_t(x - ref.x0)) * 4 + size_t(c)] * 255));
                worst = std::max(worst, std::abs(got - want));
            }
    return worst;
}

// The image's pixels as a value, for comparing two renders; empty when render failed.
struct rendered {
    bool ok = false;
    int w = 0, h = 0, x0 = 0, y0 = 0;
    float advance = 0;
    std::vector<unsigned char> rgba;
    // Compares each field, the float advance included, with no tolerance. Two failed renders are
    // equal as well, so a test must first assert that one of them is ok before equality says
    // anything about an image.
    bool operator==(const rendered &) const = default;
};

// Finds the colour tables, draws the glyph and copies the result into a vector, freeing the pixels
// that colour_glyph_render handed over. The em becomes a scale per font unit: 32 px at 2048 units
// per em is 0.015625. info may stay null for glyphs drawn from bitmaps; layers need it for their
// outlines.
rendered render(const std::string &font, uint32_t glyph, float em, float shift_x = 0,
                const stbtt_fontinfo *info = nullptr)
{
    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    colour_image img{};
    rendered r;
    // Damaged fonts come through here too, and units_per_em may then be 0. A scale of 1 avoids the
    // division and lets the call go on to its own refusal.
    const float scale = t.units_per_em != 0 ? em / static_cast<float>(t.units_per_em) : 1;
    r.ok = colour_glyph_render(&t, info, static_cast<int>(glyph), scale, shift_x, &img);
    if (r.ok) {
        r.w = img.w;
        r.h = img.h;
        r.x0 = img.x0;
        r.y0 = img.y0;
        r.advance = img.advance;
        r.rgba.assign(img.rgba, img.rgba + size_t(img.w) * size_t(img.h) * 4);
        efree(img.rgba);
    }
    return r;
}

// No colour above its alpha, and a size the unit promises.
bool sane(const rendered &r)
{
    // Negative sides are ruled out before they are cast to size_t, and the pixel count is matched
    // before the loop below reads four bytes at a time.
    if (r.w < 0 || r.h < 0 || r.w > colour_image_max_side || r.h > colour_image_max_side ||
        r.rgba.size() != size_t(r.w) * size_t(r.h) * 4)
        return false;
    // In premultiplied pixels a channel is at most its alpha, so a larger one means the blending
    // or scaling went wrong.
    for (size_t p = 0; p < r.rgba.size(); p += 4)
        if (r.rgba[p] > r.rgba[p + 3] || r.rgba[p + 1] > r.rgba[p + 3] || r.rgba[p + 2] > r.rgba[p + 3])
            return false;
    return std::isfinite(r.advance);
}

// Locates the glyph's PNG by two routes that do not use the unit, this file's table walk and
// HarfBuzz, and then compares the unit's image with a reference made from those bytes. The cases
// run from an em of 20 to one of 200 with several shifts, so with a strike of 109 ppem both
// shrinking and enlarging are covered.
TEST(colour_glyph, an_emoji_is_its_strikes_png_averaged_over_each_pixel_at_the_em)
{
    const std::string &font = emoji_font();
    const hb_view hb(font);
    const uint32_t glyph = hb.glyph(slight_smile);
    const stored_bitmap b = noto_bitmap(font, glyph);
    ASSERT_GT(b.ppem, 0);
    ASSERT_FALSE(b.png.empty());
    // The bytes found here are the ones HarfBuzz finds for the glyph.
    hb_font_set_ppem(hb.font, 32, 32);
    hb_blob_t *png = hb_ot_color_glyph_reference_png(hb.font, glyph);
    unsigned int png_len = 0;
    const char *png_data = hb_blob_get_data(png, &png_len);
    EXPECT_EQ(std::string(png_data, png_len), b.png);
    // png_data points into this blob, so the comparison has to come before the release.
    hb_blob_destroy(png);

    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    ASSERT_NE(t.cblc, 0u);
    EXPECT_TRUE(colour_glyph_has(&t, static_cast<int>(glyph)));
    const int upem = 2048;
    // The cases below turn an em into a scale by dividing by the literal upem, which is right only
    // if the font says the same.
    ASSERT_EQ(t.units_per_em, uint32_t(upem));
    struct {
        float em, shift;
    } cases[] = {{32, 0}, {32, 0.25f}, {32, 0.5f}, {20, 0.75f}, {109, 0}, {200, 0.5f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "em " << c.em << ", shift " << c.shift);
        colour_image img{};
        ASSERT_TRUE(colour_glyph_render(&t, nullptr, static_cast<int>(glyph), c.em / upem, c.shift, &img));
        const double s = c.em / b.ppem;
        // bearing_y points up while image rows run down, hence the sign: a bearing of 100 at s =
        // 0.3 puts the top at -30. The shift moves the image to the right only.
        const double left = c.shift + b.bearing_x * s, top = -b.bearing_y * s;
        // The box holds the scaled bitmap and no more.
        EXPECT_EQ(img.x0, static_cast<int>(std::floor(left + 1e-3)));
        // The 1e-3 pulls each edge slightly inwards before it is rounded out to a whole pixel.
        // Without it an edge meant to be at -30 but computed as -30.0000001 would floor to -31 and
        // demand an empty row.
        EXPECT_EQ(img.y0, static_cast<int>(std::floor(top + 1e-3)));
        EXPECT_EQ(img.x0 + img.w, static_cast<int>(std::ceil(left + b.width * s - 1e-3)));
        EXPECT_EQ(img.y0 + img.h, static_cast<int>(std::ceil(top + b.height * s - 1e-3)));
        EXPECT_NEAR(img.advance, b.advance * s, 1e-3);
        // On the baseline, about the em tall.
        EXPECT_LT(img.y0, 0);
        EXPECT_GT(img.y0 + img.h, 0);
        EXPECT_GE(img.h, c.em * 0.9);
        EXPECT_LE(img.h, c.em * 1.3);
        const rgba_image ref = reference_scale(b.png, s, left, top, img.x0, img.y0, img.w, img.h);
        // Two steps of 255 leave room for rounding, as the reference is computed in doubles and
        // the image holds bytes.
        EXPECT_LE(largest_difference(img, ref), 2);
        // Real colours: the face's yellow, opaque, and many shades.
        std::set<uint32_t> shades;
        int yellow = 0;
        for (int p = 0; p < img.w * img.h; ++p) {
            const unsigned char *q = img.rgba + 4 * p;
            shades.insert(uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3]);
            // The alpha test comes with the colour limits because the pixels are premultiplied: at
            // 255 the stored channels are the plain colour, and the limits can be read as such.
            yellow += q[3] == 255 && q[0] > 200 && q[1] > 150 && q[2] < 100;
        }
        EXPECT_GT(shades.size(), 50u);
        EXPECT_GT(yellow, img.w * img.h / 4);
        efree(img.rgba);
    }
}

// A strike of the CBLC/CBDT pair built here: its ppem and formats.
struct strike_plan {
    int ppem;
    int index_format;
    int image_format;
};

// CBLC and CBDT holding one image of glyph (the bitmap b) in each strike, each strike's
// index subtable covering neighbours too, without images or with copies of it, as its
// format allows.
std::pair<std::string, std::string> bitmap_tables(uint32_t glyph, const stored_bitmap &b,
                                                  const std::vector<strike_plan> &strikes)
{
    // Each table opens with version 3.0 in 4 bytes, so the first strike's images start at offset 4
    // of CBDT.
    std::string cbdt;
    add16(cbdt, 3);
    add16(cbdt, 0);
    std::string cblc;
    add16(cblc, 3);
    add16(cblc, 0);
    add32(cblc, static_cast<uint32_t>(strikes.size()));
    std::string arrays;
    // The index arrays follow all the strike records, 48 bytes each after the 8-byte header. With
    // three strikes they start at 8 + 144 = 152. They are gathered in their own string and
    // appended at the end, while the strike records refer to them by this offset.
    const size_t arrays_at = 8 + 48 * strikes.size();
    for (const strike_plan &s : strikes) {
        std::string image;
        // Format 17 puts 5 bytes of metrics before the PNG's length, format 18 puts 8, and format
        // 19 none. The PNG therefore starts at byte 9, 12 or 4 of the image.
        if (s.image_format == 17) {
            add8(image, b.height), add8(image, b.width), add8(image, b.bearing_x), add8(image, b.bearing_y);
            add8(image, b.advance);
        } else if (s.image_format == 18) {
            add8(image, b.height), add8(image, b.width), add8(image, b.bearing_x), add8(image, b.bearing_y);
            add8(image, b.advance), add8(image, 0), add8(image, 0), add8(image, b.height);
        }
        add32(image, static_cast<uint32_t>(b.png.size()));
        image += b.png;
        // Counts the metrics and the length field as well as the PNG, since the index measures
        // whole images.
        const auto length = static_cast<uint32_t>(image.size());
        // The metrics that index formats 2 and 5 hold once for all their glyphs. An image of
        // format 19 has no other source for its size and bearings.
        std::string big_metrics;
        add8(big_metrics, b.height), add8(big_metrics, b.width), add8(big_metrics, b.bearing_x);
        add8(big_metrics, b.bearing_y), add8(big_metrics, b.advance), add8(big_metrics, 0);
        add8(big_metrics, 0), add8(big_metrics, b.height);

        uint32_t first = glyph, last = glyph;
        std::string body, data;
        switch (s.index_format) {
        case 1: // glyph - 1 and glyph + 1 without images
            // An image's size is the next offset minus its own, so three glyphs need four offsets.
            // With a length of 1000 they are 0, 0, 1000, 1000: the first and last glyph get size
            // 0, which means no image, and the middle one gets all 1000 bytes.
            first = glyph - 1, last = glyph + 1;
            add32(body, 0), add32(body, 0), add32(body, length), add32(body, length);
            data = image;
            break;
        case 3:
            first = glyph - 1, last = glyph + 1;
            // The same four offsets as in format 1 but in 16 bits each, so the image must be
            // shorter than 65536 bytes.
            add16(body, 0), add16(body, 0), add16(body, length), add16(body, length);
            data = image;
            break;
        case 2: // three glyphs of one size, glyph the middle one
            // This format stores no offsets: image k lies at k * length. The data must then hold
            // an image for each glyph in the range, and the neighbours do have one, unlike in
            // format 1.
            first = glyph - 1, last = glyph + 1;
            add32(body, length);
            body += big_metrics;
            data = image + image + image;
            break;
        case 4: // a sparse list in a wider range
            // The list has pairs of glyph and offset, closed by a pair that gives the end of the
            // last image. glyph - 2 and glyph get one image each; the others from glyph - 3 to
            // glyph + 3 are in range but not listed. The end, 2 * length, is written in 16 bits,
            // so the image must stay below 32768 bytes.
            first = glyph - 3, last = glyph + 3;
            add32(body, 2);
            add16(body, glyph - 2), add16(body, 0);
            add16(body, glyph), add16(body, length);
            add16(body, 0), add16(body, 2 * length);
            data = image + image;
            break;
        case 5:
            // One size for all, as in format 2, but with a list of the glyphs that have an image.
            // glyph is second in the list, so its image lies at 1 * length. The last zero is no
            // glyph: it fills three 16-bit entries up to a multiple of four bytes.
            first = glyph - 2, last = glyph + 5;
            add32(body, length);
            body += big_metrics;
            add32(body, 3);
            add16(body, glyph - 2), add16(body, glyph), add16(body, glyph + 5), add16(body, 0);
            data = image + image + image;
            break;
        }
        const size_t array_at = arrays_at + arrays.size();
        std::string array;
        // The strike has a single array entry, and its subtable follows directly; the offset 8 is
        // the size of that entry.
        add16(array, first), add16(array, last), add32(array, 8);
        add16(array, static_cast<uint32_t>(s.index_format)), add16(array, static_cast<uint32_t>(s.image_format));
        // Taken before data is appended to cbdt below, so it is where this strike's images will
        // begin. Swapping the two would point the index past them.
        add32(array, static_cast<uint32_t>(cbdt.size()));
        array += body;
        cbdt += data;
        arrays += array;
        add32(cblc, static_cast<uint32_t>(array_at));
        add32(cblc, static_cast<uint32_t>(array.size()));
        add32(cblc, 1);
        add32(cblc, 0);
        cblc += std::string(24, '\0'); // line metrics
        add16(cblc, first), add16(cblc, last);
        // These four bytes end the 48-byte record: ppem across, ppem down, 32 bits per pixel, and
        // the flag for horizontal metrics. Together with the 16 bytes of offsets and counts, the
        // 24 of line metrics and the 4 of glyph range they must add up to 48, or the next strike
        // is misread.
        add8(cblc, s.ppem), add8(cblc, s.ppem), add8(cblc, 32), add8(cblc, 1);
    }
    return {cblc + arrays, cbdt};
}

// Stores the same PNG in each strike, whatever ppem the plan claims. The size of a render then
// tells which strike was scaled.
std::string with_strikes(uint32_t glyph, const std::vector<strike_plan> &strikes)
{
    const std::string &font = emoji_font();
    const auto [cblc, cbdt] = bitmap_tables(glyph, noto_bitmap(font, glyph), strikes);
    return with_tables(font, {{"CBLC", cblc}, {"CBDT", cbdt}});
}

// Rebuilds the tables with the font's own ppem, so the scaling is unchanged and the image must
// equal the untouched font's, byte for byte. Each rebuilt font is also asked about neighbouring
// glyphs, which shows that being in a subtable's range is not enough to have an image.
TEST(colour_glyph, every_index_and_image_format_gives_the_same_image)
{
    const uint32_t glyph = hb_view(emoji_font()).glyph(slight_smile);
    const int ppem = noto_bitmap(emoji_font(), glyph).ppem;
    const rendered original = render(emoji_font(), glyph, 32, 0.25f);
    ASSERT_TRUE(original.ok);
    const strike_plan formats[] = {{ppem, 1, 17}, {ppem, 1, 18}, {ppem, 2, 17}, {ppem, 2, 18}, {ppem, 2, 19},
                                   {ppem, 3, 17}, {ppem, 3, 18}, {ppem, 4, 17}, {ppem, 4, 18}, {ppem, 5, 17},
                                   {ppem, 5, 18}, {ppem, 5, 19}};
    for (const strike_plan &s : formats) {
        SCOPED_TRACE(testing::Message() << "index format " << s.index_format << ", image format " << s.image_format);
        const std::string font = with_strikes(glyph, {s});
        const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
        EXPECT_TRUE(colour_glyph_has(&t, static_cast<int>(glyph)));
        // The neighbours the subtable covers without an image of their own.
        const bool neighbours_have = s.index_format == 2;
        EXPECT_EQ(colour_glyph_has(&t, static_cast<int>(glyph - 1)), neighbours_have);
        EXPECT_EQ(colour_glyph_has(&t, static_cast<int>(glyph + 1)), neighbours_have);
        // glyph + 5 is listed by index format 5 alone and lies outside the range of the others.
        EXPECT_EQ(colour_glyph_has(&t, static_cast<int>(glyph + 5)), s.index_format == 5);
        EXPECT_EQ(render(font, glyph, 32, 0.25f), original);
    }
    // Format 19 has no metrics of its own: an index without them gives no image.
    for (int index_format : {1, 3, 4}) {
        const std::string font = with_strikes(glyph, {{ppem, index_format, 19}});
        const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
        EXPECT_FALSE(colour_glyph_has(&t, static_cast<int>(glyph))) << index_format;
        EXPECT_FALSE(render(font, glyph, 32).ok) << index_format;
    }
}

// Draws from a font of three strikes and from one holding just the expected strike, and wants
// equal images. An em of 51 passes over 50 and takes 109; an em of 300 is above them all and takes
// 200.
TEST(colour_glyph, the_smallest_strike_at_or_above_the_em_is_scaled_else_the_largest)
{
    const uint32_t glyph = hb_view(emoji_font()).glyph(slight_smile);
    // The strikes are out of order and differ in format, so taking the first or the last one
    // stored would fail some of the cases.
    const std::vector<strike_plan> three = {{109, 1, 17}, {50, 2, 18}, {200, 5, 19}};
    const std::string font = with_strikes(glyph, three);
    struct {
        float em;
        int chosen_ppem;
    } cases[] = {{20, 50}, {50, 50}, {51, 109}, {109, 109}, {150, 200}, {300, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "em " << c.em);
        const strike_plan *chosen = nullptr;
        for (const strike_plan &s : three)
            if (s.ppem == c.chosen_ppem)
                chosen = &s;
        const rendered alone = render(with_strikes(glyph, {*chosen}), glyph, c.em, 0.5f);
        ASSERT_TRUE(alone.ok);
        EXPECT_EQ(render(font, glyph, c.em, 0.5f), alone);
        // 136 is the width of the stored bitmap. At an em of 20 the strike of 50 gives 54.4 pixels
        // where the strike of 109 would give about 25. The 2 pixels allow for partly covered
        // columns at both sides.
        EXPECT_NEAR(alone.w, 136.0 * c.em / c.chosen_ppem, 2.0);
    }
    // Enlarged past its strike, the image is the bilinear reference.
    const stored_bitmap b = noto_bitmap(emoji_font(), glyph);
    const std::string largest = with_strikes(glyph, {{b.ppem, 1, 17}});
    const colour_tables t = colour_tables_find(bytes_of(largest), static_cast<int>(largest.size()), 0);
    for (float em : {150.0f, 300.0f}) {
        colour_image img{};
        ASSERT_TRUE(colour_glyph_render(&t, nullptr, static_cast<int>(glyph), em / 2048, 0.5f, &img));
        // The scale is above 1 for both sizes when the strike has a ppem of 109 (150 / 109 is
        // about 1.38), so the reference takes its bilinear branch.
        const double s = em / b.ppem;
        const rgba_image ref = reference_scale(b.png, s, 0.5 + b.bearing_x * s, -b.bearing_y * s, img.x0, img.y0,
                                               img.w, img.h);
        EXPECT_LE(largest_difference(img, ref), 2) << em;
        efree(img.rgba);
    }
}

// >>layers ------------------------------------------------------------------------------

struct bgra {
    // Blue comes first, as in a CPAL colour record, so {0, 0, 255, 255} is red.
    int b, g, r, a;
};

struct layer {
    unsigned int code; // the glyph of this code point
    // An entry of palette 0, or 0xffff for the colour of the text instead of a palette entry.
    uint32_t palette_index;
};

// DejaVu Sans with COLR and CPAL: base glyphs (code points, in glyph order) each drawn as
// its layers; two palettes of the colours given.
std::string with_layers(const std::vector<std::pair<unsigned int, std::vector<layer>>> &bases,
                        const std::vector<std::vector<bgra>> &palettes)
{
    const std::string font = support::read_file(sans_path);
    stbtt_fontinfo info;
    EXPECT_TRUE(stbtt_InitFont(&info, bytes_of(font), 0));
    // COLR wants its base records in ascending glyph order, and the order of code points need not
    // be that of glyphs. Hence the code points are mapped first and the pairs sorted afterwards.
    std::vector<std::pair<uint32_t, std::vector<layer>>> sorted;
    for (const auto &[code, layers] : bases)
        sorted.emplace_back(stbtt_FindGlyphIndex(&info, static_cast<int>(code)), layers);
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string colr, base_records, layer_records;
    uint32_t layer_count = 0;
    for (const auto &[glyph, layers] : sorted) {
        // A base record names its glyph, its first layer and its number of layers. The first layer
        // is the running count before its own layers are added: bases with 2, 1 and 2 layers start
        // at 0, 2 and 3.
        add16(base_records, glyph), add16(base_records, layer_count);
        add16(base_records, static_cast<uint32_t>(layers.size()));
        for (const layer &l : layers) {
            add16(layer_records, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, static_cast<int>(l.code))));
            add16(layer_records, l.palette_index);
            ++layer_count;
        }
    }
    // The header is 14 bytes and the base records, 6 bytes each, follow at once. With three bases
    // the layer records start at 14 + 18 = 32.
    add16(colr, 0);
    add16(colr, static_cast<uint32_t>(sorted.size()));
    add32(colr, 14);
    add32(colr, static_cast<uint32_t>(14 + base_records.size()));
    add16(colr, layer_count);
    colr += base_records + layer_records;

    std::string cpal;
    // The entry count comes from the first palette, so there must be at least one and all must be
    // equally long.
    const auto entries = static_cast<uint32_t>(palettes[0].size());
    add16(cpal, 0), add16(cpal, entries), add16(cpal, static_cast<uint32_t>(palettes.size()));
    add16(cpal, entries * static_cast<uint32_t>(palettes.size()));
    // The colour records follow the 12-byte header and one 16-bit start index for each palette:
    // two palettes put them at 16. With three entries the start indices are 0 and 3.
    add32(cpal, static_cast<uint32_t>(12 + 2 * palettes.size()));
    for (size_t p = 0; p < palettes.size(); ++p)
        add16(cpal, static_cast<uint32_t>(p) * entries);
    for (const auto &palette : palettes)
        for (const bgra &c : palette)
            add8(cpal, c.b), add8(cpal, c.g), add8(cpal, c.r), add8(cpal, c.a);
    return with_tables(font, {{"COLR", colr}, {"CPAL", cpal}});
}

const std::vector<std::vector<bgra>> test_palettes = {
    {{0, 0, 255, 255}, {255, 0, 0, 255}, {0, 128, 0, 128}}, // red, blue, half-transparent green
    {{0, 255, 0, 255}, {0, 255, 255, 255}, {255, 255, 255, 255}}, // palette 1, never used
};

// D has no entry and serves as the glyph without layers. A comes with two layers that use
// different colours, which the damage tests rely on when they alter its second layer.
const std::vector<std::pair<unsigned int, std::vector<layer>>> test_bases = {
    {'A', {{'A', 0}, {'.', 1}}}, // red A, a blue dot over it
    {'B', {{'B', 0xffff}}},      // the text's colour
    {'C', {{'C', 2}, {'o', 0}}}, // half-transparent green C, red o over it
};

// Repeats the composition in floats from stb_truetype's coverage bitmaps and compares it with the
// unit's bytes, for each base glyph at four combinations of size and shift. The box must be the
// union of the layers' boxes, and the advance that of the base glyph, not of a layer.
TEST(colour_glyph, layers_are_their_glyphs_coverage_in_palette_0_each_over_those_before)
{
    const std::string font = with_layers(test_bases, test_palettes);
    font_tables checked;
    ASSERT_TRUE(font_check_tables(bytes_of(font), font.size(), &checked));
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(font), 0));
    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    ASSERT_EQ(t.base_count, 3u);
    EXPECT_EQ(t.cblc, 0u);
    EXPECT_FALSE(colour_glyph_has(&t, stbtt_FindGlyphIndex(&info, 'D')));
    EXPECT_FALSE(render(font, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'D')), 32, 0, &info).ok);

    struct {
        float px_height, shift;
    } sizes[] = {{32, 0}, {32, 0.5f}, {13, 0.25f}, {80, 0.75f}};
    for (const auto &[code, layers] : test_bases)
        for (const auto &sz : sizes) {
            SCOPED_TRACE(testing::Message() << char(code) << " at " << sz.px_height << " px, shift " << sz.shift);
            const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(code));
            EXPECT_TRUE(colour_glyph_has(&t, glyph));
            const float scale = stbtt_ScaleForPixelHeight(&info, sz.px_height);
            colour_image img{};
            ASSERT_TRUE(colour_glyph_render(&t, &info, glyph, scale, sz.shift, &img));
            // The rasteriser's own coverage of each layer, in its box.
            struct coverage {
                int x0, y0, x1, y1;
                std::vector<unsigned char> px;
                float rgba[4];
            };
            std::vector<coverage> covs;
            int ux0 = INT32_MAX, uy0 = INT32_MAX, ux1 = INT32_MIN, uy1 = INT32_MIN;
            for (const layer &l : layers) {
                coverage c{};
                const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(l.code));
                stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, sz.shift, 0, &c.x0, &c.y0, &c.x1, &c.y1);
                c.px.assign(size_t(c.x1 - c.x0) * size_t(c.y1 - c.y0), 0);
                stbtt_MakeGlyphBitmapSubpixel(&info, c.px.data(), c.x1 - c.x0, c.y1 - c.y0, c.x1 - c.x0, scale, scale,
                                              sz.shift, 0, g);
                // The text's colour is not known when the image is made, so such a layer is
                // expected as opaque black: its colour channels stay 0 and alpha carries the
                // coverage.
                const bgra colour = l.palette_index == 0xffff ? bgra{0, 0, 0, 255} : test_palettes[0][l.palette_index];
                const float a = colour.a / 255.0f;
                // Premultiplied like the image: the green with 128 for both colour and alpha has
                // alpha 0.502 and green 0.502 * 0.502, about 0.252.
                c.rgba[0] = colour.r / 255.0f * a, c.rgba[1] = colour.g / 255.0f * a, c.rgba[2] = colour.b / 255.0f * a;
                c.rgba[3] = a;
                ux0 = std::min(ux0, c.x0), uy0 = std::min(uy0, c.y0), ux1 = std::max(ux1, c.x1), uy1 = std::max(uy1, c.y1);
                covs.push_back(std::move(c));
            }
            EXPECT_EQ(img.x0, ux0);
            EXPECT_EQ(img.y0, uy0);
            EXPECT_EQ(img.w, ux1 - ux0);
            EXPECT_EQ(img.h, uy1 - uy0);
            int advance = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
            EXPECT_FLOAT_EQ(img.advance, advance * scale);
            // Asserted again, this time to stop the test: the loops below index the image by the
            // expected box and would read outside it if the sizes differed.
            ASSERT_EQ(img.w, ux1 - ux0);
            ASSERT_EQ(img.h, uy1 - uy0);
            int worst_alone = 0, worst_overlap = 0, inked = 0;
            for (int y = uy0; y < uy1; ++y)
                for (int x = ux0; x < ux1; ++x) {
                    float want[4] = {0, 0, 0, 0};
                    int layers_here = 0;
                    for (const coverage &c : covs) {
                        if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1)
                            continue;
                        const float cov = c.px[size_t(y - c.y0) * size_t(c.x1 - c.x0) + size_t(x - c.x0)] / 255.0f;
                        layers_here += cov > 0;
                        // Puts this layer over what is there, in premultiplied colour. Opaque red
                        // (1, 0, 0, 1) under blue with coverage 0.5 gives (0.5, 0, 0.5, 1). The
                        // order of covs is the order of drawing, so it must not be changed.
                        for (int k = 0; k < 4; ++k)
                            want[k] = c.rgba[k] * cov + want[k] * (1 - c.rgba[3] * cov);
                    }
                    const unsigned char *got = img.rgba + (size_t(y - uy0) * size_t(img.w) + size_t(x - ux0)) * 4;
                    int diff = 0;
                    for (int k = 0; k < 4; ++k)
                        diff = std::max(diff, std::abs(got[k] - static_cast<int>(std::lround(want[k] * 255))));
                    // Keeps pixels where several layers have ink apart from the rest, so a failure
                    // shows whether the blending or the plain coverage is off.
                    int &worst = layers_here > 1 ? worst_overlap : worst_alone;
                    worst = std::max(worst, diff);
                    inked += got[3] > 0;
                }
            EXPECT_LE(worst_alone, 1);
            EXPECT_LE(worst_overlap, 1);
            EXPECT_GT(inked, 0);
            efree(img.rgba);
        }
}

TEST(colour_glyph, a_red_layer_is_red_where_the_rasteriser_covers_it)
{
    // The plainest case spelled out: one opaque red layer is (c, 0, 0, c) for coverage c.
    const std::string font = with_layers({{'H', {{'H', 0}}}}, test_palettes);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(font), 0));
    const int glyph = stbtt_FindGlyphIndex(&info, 'H');
    const float scale = stbtt_ScaleForPixelHeight(&info, 24);
    int w = 0, h = 0, xo = 0, yo = 0;
    unsigned char *cov = stbtt_GetGlyphBitmap(&info, scale, scale, glyph, &w, &h, &xo, &yo);
    // render divides the em by units_per_em, so scale * 2048 gives back the scale used for cov. As
    // 2048 is a power of two, nothing is lost on the way, and the bytes can be compared exactly.
    const rendered r = render(font, static_cast<uint32_t>(glyph), scale * 2048, 0, &info);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.w, w);
    ASSERT_EQ(r.h, h);
    EXPECT_EQ(r.x0, xo);
    EXPECT_EQ(r.y0, yo);
    int full = 0;
    for (int p = 0; p < w * h; ++p) {
        EXPECT_EQ(r.rgba[4 * size_t(p)], cov[p]);
        EXPECT_EQ(r.rgba[4 * size_t(p) + 1], 0);
        EXPECT_EQ(r.rgba[4 * size_t(p) + 2], 0);
        EXPECT_EQ(r.rgba[4 * size_t(p) + 3], cov[p]);
        full += cov[p] == 255;
    }
    // Makes sure that H has fully covered pixels at this size, so the comparison above saw more
    // than faint edges.
    EXPECT_GT(full, 20);
    stbtt_FreeBitmap(cov, nullptr);
}

// A space whose one layer is a space has nothing to draw, yet this counts as success: both sides
// are 0 and the advance is still set. The pixel pointer is expected to be non-null even so, and it
// is freed like any other.
TEST(colour_glyph, layers_of_empty_glyphs_give_an_empty_image_and_the_advance)
{
    const std::string font = with_layers({{' ', {{' ', 0}}}}, test_palettes);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(font), 0));
    const int space = stbtt_FindGlyphIndex(&info, ' ');
    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    colour_image img{};
    ASSERT_TRUE(colour_glyph_render(&t, &info, space, 0.01f, 0.5f, &img));
    EXPECT_EQ(img.w, 0);
    EXPECT_EQ(img.h, 0);
    EXPECT_NE(img.rgba, nullptr);
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&info, space, &advance, &bearing);
    EXPECT_FLOAT_EQ(img.advance, advance * 0.01f);
    efree(img.rgba);
}

TEST(colour_glyph, a_glyph_with_both_is_drawn_from_its_bitmap_or_from_its_layers_when_that_is_damaged)
{
    const std::string layered = with_layers(test_bases, test_palettes);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(layered), 0));
    const auto glyph = static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A'));
    // An emoji's bitmap is filed under the glyph index of A, so that one glyph has both kinds of
    // image.
    const stored_bitmap b = noto_bitmap(emoji_font(), hb_view(emoji_font()).glyph(slight_smile));
    const auto [cblc, cbdt] = bitmap_tables(glyph, b, {{b.ppem, 1, 17}});
    std::string both = with_tables(layered, {{"CBLC", cblc}, {"CBDT", cbdt}});
    // info now refers to the bytes of both and is used for the render of layered as well. That
    // works because just the bitmap tables were replaced, and the layers take nothing but outlines
    // and metrics from it.
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(both), 0));
    const rendered layers = render(layered, glyph, 32, 0, &info);
    const rendered bitmap = render(both, glyph, 32, 0, &info);
    ASSERT_TRUE(layers.ok);
    ASSERT_TRUE(bitmap.ok);
    EXPECT_NEAR(bitmap.w, b.width * 32.0 / b.ppem, 1.5);
    EXPECT_NE(bitmap, layers);
    // The PNG cut short: the layers instead.
    const size_t image = support::font_table(both, "CBDT") + 4;
    // The image starts right after CBDT's 4-byte header, and in format 17 its PNG length is at
    // byte 5. A length of 20 ends the PNG inside its first chunk. The string is changed in place,
    // so info's pointer stays valid.
    put_be32(both, image + 5, 20);
    EXPECT_EQ(render(both, glyph, 32, 0, &info), layers);
}

// >>fonts without outlines ----------------------------------------------------------------

TEST(colour_glyph, a_font_of_bitmaps_alone_gets_a_rasteriser_record_whose_outlines_are_empty)
{
    const std::string &font = emoji_font();
    stbtt_fontinfo refused;
    ASSERT_EQ(stbtt_InitFont(&refused, bytes_of(font), 0), 0); // why the record is made by hand
    font_tables checked;
    // The full check refuses a font without outlines, while the variant made for such fonts
    // accepts it. The glyph check, which deals with outlines, still refuses.
    EXPECT_FALSE(font_check_tables(bytes_of(font), font.size(), &checked));
    ASSERT_TRUE(font_check_tables_without_outlines(bytes_of(font), font.size(), &checked));
    EXPECT_FALSE(font_check_glyph(bytes_of(font), font.size(), &checked, 5));

    stbtt_fontinfo info;
    ASSERT_TRUE(colour_fontinfo_init(&info, bytes_of(font), static_cast<int>(font.size()), 0));
    const hb_view hb(font);
    for (unsigned int code : {0x1f642u, 0x1f600u, 0x2764u, 0x1f1eeu, 0x23u, 0x1f9d1u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const uint32_t glyph = hb.glyph(code);
        EXPECT_EQ(stbtt_FindGlyphIndex(&info, static_cast<int>(code)), static_cast<int>(glyph));
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&info, static_cast<int>(glyph), &advance, &bearing);
        EXPECT_EQ(advance, hb_font_get_glyph_h_advance(hb.font, glyph));
        // Every outline call sees an empty glyph.
        int x0 = 7, y0 = 7, x1 = 7, y1 = 7;
        EXPECT_EQ(stbtt_GetGlyphBox(&info, static_cast<int>(glyph), &x0, &y0, &x1, &y1), 0);
        EXPECT_NE(stbtt_IsGlyphEmpty(&info, static_cast<int>(glyph)), 0);
        stbtt_vertex *vertices = nullptr;
        EXPECT_EQ(stbtt_GetGlyphShape(&info, static_cast<int>(glyph), &vertices), 0);
        stbtt_FreeShape(&info, vertices);
        stbtt_GetGlyphBitmapBoxSubpixel(&info, static_cast<int>(glyph), 0.02f, 0.02f, 0.5f, 0, &x0, &y0, &x1, &y1);
        // The four are OR-ed, so the result is 0 only if each is 0. They held 7 before, which
        // proves that the call above wrote them.
        EXPECT_EQ(x0 | y0 | x1 | y1, 0);
        int w = 1, h = 1;
        EXPECT_EQ(stbtt_GetGlyphBitmap(&info, 0.02f, 0.02f, static_cast<int>(glyph), &w, &h, nullptr, nullptr), nullptr);
        unsigned char cell[16 * 16];
        // Fills the cell with a pattern, so that any write shows, even one that clears pixels to
        // 0.
        memset(cell, 0x5a, sizeof cell);
        stbtt_MakeGlyphBitmapSubpixel(&info, cell, 16, 16, 16, 0.02f, 0.02f, 0.25f, 0, static_cast<int>(glyph));
        EXPECT_TRUE(std::all_of(cell, cell + sizeof cell, [](unsigned char c) { return c == 0x5a; }));
        const char *svg = nullptr;
        EXPECT_EQ(stbtt_GetGlyphSVG(&info, static_cast<int>(glyph), &svg), 0);
    }
    // The font-wide metrics the loader sizes its cells from.
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    // be16 reads without a sign, which does for the ascent because it is positive, as the next
    // line confirms.
    EXPECT_EQ(ascent, static_cast<int>(be16(font, support::font_table(font, "hhea") + 4)));
    EXPECT_GT(ascent, 0);
    EXPECT_LT(descent, 0);
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    stbtt_GetFontBoundingBox(&info, &bx0, &by0, &bx1, &by1);
    EXPECT_LT(bx0, bx1);
    EXPECT_LT(by0, by1);
    EXPECT_FLOAT_EQ(stbtt_ScaleForMappingEmToPixels(&info, 32), 32.0f / 2048);
    EXPECT_EQ(stbtt_GetGlyphKernAdvance(&info, 5, 6), 0);
}

// Starts from the one font that is accepted and takes away or spoils one thing at a time; DejaVu
// Sans is intact but has outlines and is turned down for that.
TEST(colour_glyph, only_a_font_of_intact_bitmaps_without_outlines_gets_a_record_by_hand)
{
    const std::string &emoji = emoji_font();
    const size_t cmap = support::font_table(emoji, "cmap");
    std::string bad_cmap = emoji;
    // Encoding records start 4 bytes into cmap and take 8 bytes each, with the subtable's offset
    // in the last four. The first two records are both sent out of the table, so neither can stand
    // in for the other.
    put_be32(bad_cmap, cmap + 4 + 4, 0x7ffffff0); // the first encoding record's subtable
    put_be32(bad_cmap, cmap + 4 + 8 + 4, 0x7ffffff0);
    std::string bad_cblc = emoji;
    put_be32(bad_cblc, support::font_table(emoji, "CBLC") + 4, 0xffff);
    struct {
        const char *what;
        std::string font;
        bool accepted;
    } cases[] = {
        {"Noto Color Emoji", emoji, true},
        {"a font with outlines", support::read_file(sans_path), false},
        {"without CBDT", with_tables(emoji, {{"CBDT", ""}}), false},
        {"with a damaged CBLC", bad_cblc, false},
        {"with its cmap subtables out of the table", bad_cmap, false},
        {"without hmtx", with_tables(emoji, {{"hmtx", ""}}), false},
        {"without maxp", with_tables(emoji, {{"maxp", ""}}), false},
        {"cut short", emoji.substr(0, emoji.size() / 2), false},
    };
    for (const auto &c : cases) {
        stbtt_fontinfo info;
        EXPECT_EQ(colour_fontinfo_init(&info, bytes_of(c.font), static_cast<int>(c.font.size()), 0), c.accepted)
            << c.what;
    }
    stbtt_fontinfo info;
    // Offset 12 is inside the table directory, not at the start of a font.
    EXPECT_FALSE(colour_fontinfo_init(&info, bytes_of(emoji), static_cast<int>(emoji.size()), 12));
    EXPECT_FALSE(colour_fontinfo_init(&info, nullptr, 0, 0));
}

// >>damage --------------------------------------------------------------------------------

// What a damaged font may come to for the glyph: its tables dropped (no colour image),
// the glyph's image refused, or either of those or a sane image.
enum class outcome { absent, refused, sane };

struct mutant {
    const char *what;
    // Changes bytes in place and leaves the length alone, because the offsets the lambdas use were
    // computed from the undamaged font.
    std::function<void(std::string &)> damage;
    outcome expected;
};

// Applies each mutant to a fresh copy, then asks whether the glyph has a colour image and renders
// it at three sizes. An absent table must also fail to render, a refused image must still be
// reported as present, and whatever does render has to be sane.
void expect_outcomes(const std::string &font, uint32_t glyph, const std::vector<mutant> &mutants,
                     const stbtt_fontinfo *info_of_font = nullptr)
{
    for (const mutant &m : mutants) {
        SCOPED_TRACE(m.what);
        std::string damaged = font;
        m.damage(damaged);
        stbtt_fontinfo info;
        // Only the data pointer moves to the damaged copy; the table offsets are still those read
        // from the intact font. With no record given, info stays unset and a null pointer is
        // passed on instead.
        if (info_of_font != nullptr) // the record of the font as it was, as a caller holds it
            info = *info_of_font, info.data = const_cast<unsigned char *>(bytes_of(damaged));
        const colour_tables t = colour_tables_find(bytes_of(damaged), static_cast<int>(damaged.size()), 0);
        const bool has = colour_glyph_has(&t, static_cast<int>(glyph));
        for (float em : {32.0f, 7.0f, 300.0f}) {
            const rendered r = render(damaged, glyph, em, 0.5f, info_of_font != nullptr ? &info : nullptr);
            if (m.expected == outcome::absent) {
                EXPECT_FALSE(has);
            }
            if (m.expected != outcome::sane) {
                EXPECT_FALSE(r.ok) << em;
            }
            if (m.expected == outcome::refused) {
                EXPECT_TRUE(has);
            }
            if (r.ok) {
                EXPECT_TRUE(sane(r)) << em;
            }
        }
    }
}

// Finds the bytes that lead to one glyph's image, then damages them one at a time. Damage to the
// structure of the index is expected to make the image absent, while damage to the image itself
// leaves it listed but refused.
TEST(colour_glyph, damaged_bitmap_tables_are_absent_or_their_images_refused)
{
    const std::string &font = emoji_font();
    const uint32_t glyph = hb_view(font).glyph(slight_smile);
    const size_t cblc = support::font_table(font, "CBLC"), cbdt = support::font_table(font, "CBDT");
    const size_t strike = cblc + 8, array = cblc + be32(font, strike);
    // The glyph's subtable entry, subtable, offset pair and image.
    size_t entry = 0;
    for (uint32_t k = 0; k < be32(font, strike + 8); ++k)
        if (glyph >= be16(font, array + 8 * k) && glyph <= be16(font, array + 8 * k + 2))
            entry = array + 8 * k;
    ASSERT_NE(entry, 0u);
    const size_t sub = array + be32(font, entry + 4);
    // Start of the glyph's two offsets in a format 1 subtable: its own and, 4 bytes on, the next
    // one, which marks the end of its image.
    const size_t offsets = sub + 8 + 4 * size_t{glyph - be16(font, entry)};
    const size_t image = cbdt + be32(font, sub + 4) + be32(font, offsets);
    const size_t png = image + 9;
    const uint32_t png_length = be32(font, image + 5);
    size_t cblc_dir = 0;
    // Looks for CBLC's record in the table directory: 12 bytes of header, then 16 bytes per table,
    // with the tag first and the length at byte 12.
    for (uint32_t i = 0; i < be16(font, 4); ++i)
        if (font.compare(12 + 16 * i, 4, "CBLC") == 0)
            cblc_dir = 12 + 16 * i;
    // Changes bytes seven apart: flip(at, 40) reaches from at to at + 273. XOR with a value other
    // than 0 alters each of them. The inner lambda copies its values because it is called after
    // flip has returned.
    const auto flip = [](size_t at, int bytes) {
        return [at, bytes](std::string &f) {
            for (int i = 0; i < bytes; ++i)
                f[at + size_t(i) * 7] = static_cast<char>(f[at + size_t(i) * 7] ^ 0x5a);
        };
    };
    // PNG offsets count from its signature: 8 bytes of that and 8 of chunk header put the width at
    // 16, the height at 20 and the colour type at 25, and the second chunk starts at 33. Most
    // lambdas refer to locals of this test, so they must run before it returns.
    const std::vector<mutant> mutants = {
        {"CBLC of an unknown version", [&](std::string &f) { put_be16(f, cblc, 9); }, outcome::absent},
        {"CBDT of an unknown version", [&](std::string &f) { put_be16(f, cbdt, 9); }, outcome::absent},
        {"CBLC longer than the file", [&](std::string &f) { put_be32(f, cblc_dir + 12, 0x7fffffff); }, outcome::absent},
        {"strikes past CBLC", [&](std::string &f) { put_be32(f, cblc + 4, 0xffffffff); }, outcome::absent},
        {"a subtable array past CBLC", [&](std::string &f) { put_be32(f, strike, 0xfffffff0); }, outcome::absent},
        {"more subtables than CBLC holds", [&](std::string &f) { put_be32(f, strike + 8, 0x10000000); }, outcome::absent},
        {"a subtable past CBLC", [&](std::string &f) { put_be32(f, entry + 4, 0x7ffffff0); }, outcome::absent},
        {"a subtable's glyph range reversed", [&](std::string &f) { put_be16(f, entry, glyph + 1), put_be16(f, entry + 2, glyph); }, outcome::absent},
        {"a subtable range past its offsets", [&](std::string &f) { put_be16(f, entry + 2, 0xffff); }, outcome::absent},
        {"an index format unknown", [&](std::string &f) { put_be16(f, sub, 7); }, outcome::absent},
        {"an image format unknown", [&](std::string &f) { put_be16(f, sub, 1), put_be16(f, sub + 2, 1); }, outcome::absent},
        {"image data past CBDT", [&](std::string &f) { put_be32(f, sub + 4, 0x7ff00000); }, outcome::refused},
        {"the glyph's image ending past CBDT", [&](std::string &f) { put_be32(f, offsets + 4, 0x7ff00000); }, outcome::refused},
        {"the glyph's image shorter than its header", [&](std::string &f) { put_be32(f, offsets + 4, be32(f, offsets) + 6); }, outcome::refused},
        {"a PNG length past the image", [&](std::string &f) { put_be32(f, image + 5, 0xfffffff0); }, outcome::refused},
        {"a PNG cut to half", [&](std::string &f) { put_be32(f, image + 5, png_length / 2); }, outcome::refused},
        {"a PNG cut to its signature", [&](std::string &f) { put_be32(f, image + 5, 8); }, outcome::refused},
        {"a PNG claiming 100000 x 100000", [&](std::string &f) { put_be32(f, png + 16, 100000), put_be32(f, png + 20, 100000); }, outcome::refused},
        {"a PNG claiming 1025 px wide", [&](std::string &f) { put_be32(f, png + 16, 1025); }, outcome::refused},
        {"a PNG wider than its metrics", [&](std::string &f) { put_be32(f, png + 16, be32(f, png + 16) + 1); }, outcome::refused},
        {"metrics narrower than the PNG", [&](std::string &f) { f[image + 1] = static_cast<char>(f[image + 1] - 1); }, outcome::refused},
        {"a PNG of an unknown colour type", [&](std::string &f) { f[png + 25] = 5; }, outcome::refused},
        {"a PNG without a signature", [&](std::string &f) { f[png + 1] = 'Q'; }, outcome::refused},
        {"a PNG chunk length past the image", [&](std::string &f) { put_be32(f, png + 33, 0x7fffffff); }, outcome::refused},
        {"a strike of ppem 0", [&](std::string &f) { f[strike + 44] = 0, f[strike + 45] = 0; }, outcome::refused},
        {"a strike of ppem 1, scaled far up", [&](std::string &f) { f[strike + 44] = 1, f[strike + 45] = 1; }, outcome::sane},
        {"bearings at the extremes", [&](std::string &f) { f[image + 2] = -128, f[image + 3] = 127; }, outcome::sane},
        {"a PNG's image data flipped", flip(png + 60, 40), outcome::sane},
        {"a PNG's header flipped", flip(png + 9, 3), outcome::sane},
        {"a PNG's end flipped", flip(png + png_length - 30, 4), outcome::sane},
    };
    expect_outcomes(font, glyph, mutants);

    // Bytes flipped at random through the glyph's index and image.
    std::mt19937 rng(7);
    // The generator has a fixed seed, so each run damages the same bytes in the same way and a
    // failure can be repeated.
    std::vector<mutant> random;
    for (int i = 0; i < 60; ++i) {
        // Even rounds hit the index, from the start of CBLC to 32 bytes into the glyph's subtable.
        // Odd rounds hit the image: its 9 bytes of metrics and length, or the PNG.
        const size_t at = i % 2 == 0 ? cblc + rng() % (sub + 32 - cblc) : image + rng() % (png_length + 9);
        const auto value = static_cast<char>(rng());
        // Position and value are captured by copy, since they change with each round. The outcome
        // is sane because a random byte may do no harm at all; what counts is that any image made
        // is well formed.
        random.push_back({"a random byte", [at, value](std::string &f) { f[at] = value; }, outcome::sane});
    }
    expect_outcomes(font, glyph, random);
}

// The offset of glyph's outline in a TrueType font.
size_t glyph_outline(const std::string &font, uint32_t glyph)
{
    const size_t head = support::font_table(font, "head"), loca = support::font_table(font, "loca");
    const size_t glyf = support::font_table(font, "glyf");
    // A 0 at byte 50 of head means that loca holds 16-bit entries storing half the offset: an
    // entry of 300 means 600 bytes into glyf. Otherwise the entries are 32 bits wide and hold the
    // offset itself.
    return be16(font, head + 50) == 0 ? glyf + 2 * size_t{be16(font, loca + 2 * size_t{glyph})}
                                      : glyf + be32(font, loca + 4 * size_t{glyph});
}

// The same scheme for COLR and CPAL, on the letter A. Broken headers, record ranges or palettes
// make the image absent; a bad palette index or layer glyph comes to light as the layers are drawn
// and refuses that image.
TEST(colour_glyph, damaged_layer_tables_are_absent_or_their_images_refused)
{
    const std::string font = with_layers(test_bases, test_palettes);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, bytes_of(font), 0));
    const auto glyph = static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'A'));
    const auto dot = static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, '.'));
    // The intact font must render first, or the refusals below could have some other cause.
    ASSERT_TRUE(render(font, glyph, 32, 0.5f, &info).ok);
    const size_t colr = support::font_table(font, "COLR"), cpal = support::font_table(font, "CPAL");
    const size_t bases = colr + be32(font, colr + 4), layers = colr + be32(font, colr + 8);
    size_t base = 0; // A's base record
    for (uint32_t i = 0; i < be16(font, colr + 2); ++i)
        if (be16(font, bases + 6 * i) == glyph)
            base = bases + 6 * i;
    ASSERT_NE(base, 0u);
    // A layer record is 4 bytes, glyph then palette index. So a_layers + 2 is the palette index of
    // A's first layer, and a_layers + 4 the glyph of its second, the dot.
    const size_t a_layers = layers + 4 * size_t{be16(font, base + 2)};
    const std::vector<mutant> mutants = {
        {"COLR of version 2", [&](std::string &f) { put_be16(f, colr, 2); }, outcome::absent},
        {"base records past COLR", [&](std::string &f) { put_be16(f, colr + 2, 0xffff); }, outcome::absent},
        {"base records' offset past COLR", [&](std::string &f) { put_be32(f, colr + 4, 0xfffffff0); }, outcome::absent},
        {"layer records' offset past COLR", [&](std::string &f) { put_be32(f, colr + 8, 0xfffffff0); }, outcome::absent},
        {"more layers than there are", [&](std::string &f) { put_be16(f, colr + 12, 0xffff); }, outcome::absent},
        {"a base glyph's layers past the records", [&](std::string &f) { put_be16(f, base + 2, 0xfff0); }, outcome::absent},
        {"CPAL of version 3", [&](std::string &f) { put_be16(f, cpal, 3); }, outcome::absent},
        {"no palettes", [&](std::string &f) { put_be16(f, cpal + 4, 0); }, outcome::absent},
        {"palette 0 past the colour records", [&](std::string &f) { put_be16(f, cpal + 12, 5); }, outcome::absent},
        {"colour records past CPAL", [&](std::string &f) { put_be32(f, cpal + 8, 0xfffffff0); }, outcome::absent},
        {"fewer colour records than a palette's entries", [&](std::string &f) { put_be16(f, cpal + 6, 2); }, outcome::absent},
        {"a palette index past the palette", [&](std::string &f) { put_be16(f, a_layers + 2, 3); }, outcome::refused},
        {"a layer glyph the font lacks", [&](std::string &f) { put_be16(f, a_layers + 4, 0xfff0); }, outcome::refused},
        {"a layer glyph with a damaged outline",
         [&](std::string &f) { put_be16(f, glyph_outline(f, dot) + 10, 0xfff0); }, outcome::refused},
        {"outlines that fail their check",
         [&](std::string &f) {
             // Overwrites four bytes near the start of loca with ones, so outline offsets there
             // point far beyond glyf. The layers depend on the outlines, hence the colour image is
             // expected to be absent, not merely refused.
             const size_t loca = support::font_table(f, "loca");
             put_be32(f, loca + 2, 0xffffffff);
         },
         outcome::absent},
        {"no base glyph count", [&](std::string &f) { put_be16(f, colr + 2, 0); }, outcome::absent},
        {"an empty layer list", [&](std::string &f) { put_be16(f, base + 4, 0); }, outcome::absent},
    };
    // Hands over the record made from the intact font, so the damage has to be noticed in the
    // tables and not by stb_truetype's own set-up.
    expect_outcomes(font, glyph, mutants, &info);
}

// The scale has to be positive, finite and not so large that the image passes the side limit; the
// shift has to be at least 0 and below 1. A refused call must leave the pixel pointer null, so the
// caller has nothing to free.
TEST(colour_glyph, out_of_range_arguments_are_refused)
{
    const std::string &font = emoji_font();
    const uint32_t glyph = hb_view(font).glyph(slight_smile);
    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    const float nan = std::nanf("");
    struct {
        float scale, shift;
    } cases[] = {{0, 0}, {-0.01f, 0}, {nan, 0}, {INFINITY, 0}, {300, 0}, {0.01f, -0.1f}, {0.01f, 1}, {0.01f, nan}};
    for (const auto &c : cases) {
        colour_image img{};
        EXPECT_FALSE(colour_glyph_render(&t, nullptr, static_cast<int>(glyph), c.scale, c.shift, &img))
            << c.scale << " " << c.shift;
        EXPECT_EQ(img.rgba, nullptr);
    }
    colour_image img{};
    EXPECT_FALSE(colour_glyph_render(&t, nullptr, -1, 0.01f, 0, &img));
    EXPECT_FALSE(colour_glyph_render(&t, nullptr, 0x7fffffff, 0.01f, 0, &img));
    EXPECT_FALSE(colour_glyph_has(&t, -1));
    // Glyph indices have 16 bits, so 0x10000 is the first that no font can hold.
    EXPECT_FALSE(colour_glyph_has(&t, 0x10000));
    // A huge em: the scaled image would pass the largest side.
    EXPECT_FALSE(colour_glyph_render(&t, nullptr, static_cast<int>(glyph), 1100.0f / 2048, 0, &img));
    // A lookup on no data must still return tables that can be asked and that report no colour
    // glyph.
    const colour_tables none = colour_tables_find(nullptr, 0, 0);
    EXPECT_FALSE(colour_glyph_has(&none, 1));
    EXPECT_FALSE(colour_glyph_render(&none, nullptr, 1, 0.01f, 0, &img));
}

TEST(colour_glyph, exhausted_memory_throws_and_leaks_nothing)
{
    const std::string &font = emoji_font();
    const uint32_t glyph = hb_view(font).glyph(slight_smile);
    const colour_tables t = colour_tables_find(bytes_of(font), static_cast<int>(font.size()), 0);
    colour_image img{};
    // Makes the next allocation fail, so the render is expected to throw before it hands any
    // pixels over. The 0 below ends this; without it, the setting could reach into later code.
    util_fail_allocation(1);
    EXPECT_THROW((void)colour_glyph_render(&t, nullptr, static_cast<int>(glyph), 32.0f / 2048, 0, &img), std::bad_alloc);
    util_fail_allocation(0);
    EXPECT_EQ(img.rgba, nullptr);
    // The same call works once memory is back, which shows that the failed attempt left the tables
    // usable.
    ASSERT_TRUE(colour_glyph_render(&t, nullptr, static_cast<int>(glyph), 32.0f / 2048, 0, &img));
    efree(img.rgba);
}

} // namespace
