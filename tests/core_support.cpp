// Test support without a display: see core_support.h.
#include "core_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace support {

run_dir::run_dir()
{
    const char *tmp = getenv("TMPDIR");
    // mkdtemp replaces the X's inside templ itself, so the name must be a writable string. An
    // empty TMPDIR counts as unset.
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ren-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    path = templ;
    for (const char *name : {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"})
        fs::copy_file(fs::path(REN_RUN_DIR) / name, fs::path(path) / name);
}

run_dir::~run_dir()
{
    // With an error_code, remove_all reports failure there instead of throwing, which would end
    // the process from a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

void run_dir::write(const std::string &name, const std::string &text) const
{
    // The temporary stream closes at the end of the statement, so the text is flushed before write
    // returns.
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
}

// The lead byte carries the top bits and each following byte six more: 0x1f642 takes the last
// branch and gives f0 9f 99 82.
std::string utf8(const std::vector<unsigned int> &code_points)
{
    std::string s;
    for (unsigned int c : code_points) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xc0 | c >> 6);
            s += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xe0 | c >> 12);
            s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | c >> 18);
            s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return s;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint32_t be32(const std::string &font, size_t at)
{
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
    // higher bits.
    auto b = [&](size_t i) { return uint32_t{static_cast<unsigned char>(font[at + i])}; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void put_be16(std::string &font, size_t at, int v)
{
    font[at] = static_cast<char>((v >> 8) & 0xff);
    font[at + 1] = static_cast<char>(v & 0xff);
}

void put_be32(std::string &font, size_t at, uint32_t v)
{
    put_be16(font, at, static_cast<int>(v >> 16));
    put_be16(font, at + 2, static_cast<int>(v & 0xffff));
}

// The directory record of tag, or npos.
static size_t table_record(const std::string &font, const char *tag)
{
    size_t count = static_cast<size_t>(static_cast<unsigned char>(font[4]) << 8 |
                                       static_cast<unsigned char>(font[5]));
    // Records are 16 bytes each after a 12-byte header. The size check ends the search at a
    // directory cut short, and a tag matches only if it is exactly four characters long.
    for (size_t i = 0; i < count && 12 + 16 * i + 16 <= font.size(); ++i)
        if (font.compare(12 + 16 * i, 4, tag) == 0)
            return 12 + 16 * i;
    return std::string::npos;
}

size_t font_table(const std::string &font, const char *tag)
{
    size_t rec = table_record(font, tag);
    // 0 can stand for an absent table because the header occupies that offset.
    return rec == std::string::npos ? 0 : be32(font, rec + 8);
}

uint32_t font_table_length(const std::string &font, const char *tag)
{
    size_t rec = table_record(font, tag);
    // An absent table and an empty one both give 0.
    return rec == std::string::npos ? 0 : be32(font, rec + 12);
}

namespace {

void add16(std::string &s, uint32_t v)
{
    s += static_cast<char>(v >> 8 & 0xff);
    s += static_cast<char>(v & 0xff);
}

void add32(std::string &s, uint32_t v)
{
    add16(s, v >> 16);
    add16(s, v & 0xffff);
}

uint32_t be16(const std::string &s, size_t at)
{
    return uint32_t{static_cast<unsigned char>(s[at])} << 8 | static_cast<unsigned char>(s[at + 1]);
}

} // namespace

// The font with tables added, replaced or (given as empty) removed: a new directory in
// tag order, each table 4-byte aligned, checksums left 0 (nothing here reads them).
std::string font_with_tables(const std::string &font, const std::map<std::string, std::string> &changes)
{
    // The map keeps tags in byte order, which the new directory needs, and lets a change replace a
    // table by key.
    std::map<std::string, std::string> tables;
    const uint32_t count = be16(font, 4);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t rec = 12 + 16 * size_t{i};
        tables[font.substr(rec, 4)] = font.substr(be32(font, rec + 8), be32(font, rec + 12));
    }
    for (const auto &[tag, data] : changes) {
        if (data.empty())
            tables.erase(tag);
        else
            tables[tag] = data;
    }
    const auto n = static_cast<uint32_t>(tables.size());
    uint32_t selector = 0;
    // Ends with the largest power of two not above n: 19 tables give selector 4, so the header
    // fields are 256, 4 and 19 * 16 - 256 = 48.
    while ((2u << selector) <= n)
        ++selector;
    std::string out = font.substr(0, 4);
    add16(out, n);
    add16(out, 16u << selector);
    add16(out, selector);
    add16(out, n * 16 - (16u << selector));
    // Offsets count from the start of the file, so data begins after the whole directory: 12 + 16
    // * 19 = 316 for 19 tables.
    size_t at = 12 + 16 * size_t{n};
    std::string body;
    for (const auto &[tag, data] : tables) {
        out += tag;
        add32(out, 0);
        // Taken before the data is appended, body.size() is where this table starts.
        add32(out, static_cast<uint32_t>(at + body.size()));
        // The recorded length leaves out the padding added below.
        add32(out, static_cast<uint32_t>(data.size()));
        body += data;
        // Rounds up to a multiple of four, 5 bytes to 8. The directory's own size is also such a
        // multiple, so tables are aligned in the file as well as in body.
        body.resize((body.size() + 3) & ~size_t{3}, '\0');
    }
    return out + body;
}

} // namespace support
