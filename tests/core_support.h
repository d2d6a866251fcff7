// Test support without a display: scratch run directories, file contents, UTF-8 of
// code points and font bytes. What the core's tests need; support.h adds X, GL and
// child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

// A fresh directory under $TMPDIR (or /tmp) holding the demo's resources (font and shaders,
// copied from the staged run directory), removed when the object dies.
struct run_dir {
    std::string path;
    run_dir();
    ~run_dir();
    run_dir(const run_dir &) = delete;
    run_dir &operator=(const run_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    void write(const std::string &name, const std::string &text) const;
};

std::string read_file(const std::string &path);

// The UTF-8 bytes of code points (surrogates too, encoded as if they were characters).
std::string utf8(const std::vector<unsigned int> &code_points);

// GL_MAX_TEXTURE_SIZE of Mesa's llvmpipe, the driver the tests run on: the largest
// texture side the tests that load fonts without a context pass.
constexpr int max_texture_side = 16384;

// Font bytes: big-endian loads and stores, and the offset and length of table tag
// in the directory (0 when absent).
uint32_t be32(const std::string &font, size_t at);
void put_be16(std::string &font, size_t at, int v);
void put_be32(std::string &font, size_t at, uint32_t v);
size_t font_table(const std::string &font, const char *tag);
uint32_t font_table_length(const std::string &font, const char *tag);
// The font with tables added, replaced or (given as empty) removed: a new directory in
// tag order, each table 4-byte aligned, checksums left 0 (nothing reads them).
std::string font_with_tables(const std::string &font, const std::map<std::string, std::string> &changes);

} // namespace support
