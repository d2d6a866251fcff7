// Test support without a display: see core_support.h.
#include "core_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace support {

run_dir::run_dir()
{
    const char *tmp = getenv("TMPDIR");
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
    std::error_code ec;
    fs::remove_all(path, ec);
}

void run_dir::write(const std::string &name, const std::string &text) const
{
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
}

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
    for (size_t i = 0; i < count && 12 + 16 * i + 16 <= font.size(); ++i)
        if (font.compare(12 + 16 * i, 4, tag) == 0)
            return 12 + 16 * i;
    return std::string::npos;
}

size_t font_table(const std::string &font, const char *tag)
{
    size_t rec = table_record(font, tag);
    return rec == std::string::npos ? 0 : be32(font, rec + 8);
}

uint32_t font_table_length(const std::string &font, const char *tag)
{
    size_t rec = table_record(font, tag);
    return rec == std::string::npos ? 0 : be32(font, rec + 12);
}

} // namespace support
