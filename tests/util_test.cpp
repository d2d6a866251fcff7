// util: the fatal error line, whole-file reading, mapping and the byte printer.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_support.h"
#include "util.h"

namespace {

// A regex that matches stderr ending in exactly this one line (a sanitizer may
// warn before it when an allocation fails).
std::string whole_line(const std::string &text)
{
    std::string re = "(^|\n)";
    for (char c : text) {
        if (strchr(".[]{}()\\*+?|^$", c) != nullptr)
            re += '\\';
        re += c;
    }
    return re + "\n$";
}

const std::string program = "util_test: ";

} // namespace

TEST(util_death, fatal_errors_print_one_line_and_exit_1)
{
    support::run_dir dir;
    dir.write("empty", "");
    const std::string missing = dir.file("missing");
    const std::string empty = dir.file("empty");
    char *buf = nullptr;
    const unsigned char *map = nullptr;
    int len = 0;
    const size_t impossible = size_t{1} << 62;

    EXPECT_EXIT(dump_file(nullptr, nullptr, nullptr), testing::ExitedWithCode(1),
                whole_line(program + "NULL filename: Invalid argument"));
    EXPECT_EXIT(dump_file(empty.c_str(), nullptr, &len), testing::ExitedWithCode(1),
                whole_line(program + "No buffer specified: Invalid argument"));
    EXPECT_EXIT(dump_file(missing.c_str(), &buf, &len), testing::ExitedWithCode(1),
                whole_line(program + "Cannot open file " + missing + ": No such file or directory"));
    EXPECT_EXIT(dump_file(dir.path.c_str(), &buf, &len), testing::ExitedWithCode(1),
                whole_line(program + "Cannot open file " + dir.path + ": Is a directory"));
    // A FIFO with no writer would block the open or the read forever.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EXIT(dump_file(fifo.c_str(), &buf, &len), testing::ExitedWithCode(1),
                whole_line(program + "Cannot open file " + fifo + ": Invalid argument"));
    EXPECT_EXIT(map_file(&map, &len, nullptr), testing::ExitedWithCode(1),
                whole_line(program + "NULL filename: Invalid argument"));
    EXPECT_EXIT(map_file(&map, &len, missing.c_str()), testing::ExitedWithCode(1),
                whole_line(program + "Cannot open file " + missing + ": No such file or directory"));
    EXPECT_EXIT(map_file(&map, &len, empty.c_str()), testing::ExitedWithCode(1),
                whole_line(program + "mmap() failed: Invalid argument"));
    // A sparse file of 2^31 bytes: its length does not fit the int both readers use.
    const std::string huge = dir.file("huge");
    ASSERT_EQ(truncate((dir.write("huge", ""), huge.c_str()), off_t{1} << 31), 0);
    EXPECT_EXIT(dump_file(huge.c_str(), &buf, &len), testing::ExitedWithCode(1),
                whole_line(program + "File " + huge + " is 2^31 bytes or more: File too large"));
    EXPECT_EXIT(map_file(&map, &len, huge.c_str()), testing::ExitedWithCode(1),
                whole_line(program + "File " + huge + " is 2^31 bytes or more: File too large"));
    EXPECT_EXIT((void)emalloc(impossible), testing::ExitedWithCode(1),
                whole_line(program + "malloc() of size 4611686018427387904: Cannot allocate memory"));
    // The element size comes before the element count.
    EXPECT_EXIT((void)ecalloc(3, impossible), testing::ExitedWithCode(1),
                whole_line(program +
                           "calloc() of size 4611686018427387904, nmemb 3: Cannot allocate memory"));
}

TEST(util, dump_file_reads_whole_files_and_adds_one_zero_byte)
{
    support::run_dir dir;
    const std::string cases[] = {
        "",                          // empty: length 0, only the zero byte
        "line one\nline two\n",      // ends with a line break
        "no final line break",       // the last byte still arrives
        std::string("a\0b\0c", 5),   // zero bytes inside are data, counted in the length
        std::string(100000, 'x'),    // one read of the whole length
    };
    for (const std::string &text : cases) {
        dir.write("f", text);
        char *buf = nullptr;
        int len = -7;
        dump_file(dir.file("f").c_str(), &buf, &len);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(len, static_cast<int>(text.size()));
        EXPECT_EQ(std::string(buf, text.size()), text);
        EXPECT_EQ(buf[text.size()], '\0');
        efree(buf);

        // Without a length pointer the buffer is filled all the same.
        buf = nullptr;
        dump_file(dir.file("f").c_str(), &buf, nullptr);
        EXPECT_EQ(std::string(buf, text.size()), text);
        EXPECT_EQ(buf[text.size()], '\0');
        efree(buf);
    }
}

TEST(util, map_file_maps_the_whole_file)
{
    support::run_dir dir;
    dir.write("f", "mapped bytes");
    const unsigned char *map = nullptr;
    int len = 0;
    map_file(&map, &len, dir.file("f").c_str());
    ASSERT_EQ(len, 12);
    EXPECT_EQ(memcmp(map, "mapped bytes", 12), 0);
    munmap(const_cast<unsigned char *>(map), 12);
}

TEST(util, print_byte_prints_eight_digits_without_newline)
{
    const std::pair<unsigned char, const char *> cases[] = {
        {0x00, "00000000"}, {0xff, "11111111"}, {0xa5, "10100101"}, {0x01, "00000001"}, {0x80, "10000000"},
    };
    for (auto [byte, text] : cases) {
        testing::internal::CaptureStdout();
        print_byte(byte);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
    }
}

TEST(util, efree_ignores_null)
{
    efree(nullptr);
    void *p = emalloc(0); // a zero-byte request still gives a pointer to free
    efree(p);
}

// Anything but a regular file is refused at once, by errno: a FIFO nobody writes
// to (or, for writing, nobody reads) would otherwise block, a device never ends.
TEST(util, only_regular_files_are_read_or_opened_for_writing)
{
    support::run_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        const char *what;
        std::string path;
        int read_errno, write_errno;
    } cases[] = {
        {"a FIFO", fifo, EINVAL, ENXIO},
        {"a character device", "/dev/zero", EINVAL, EINVAL},
        {"a directory", dir.path, EISDIR, EISDIR},
    };
    for (const auto &c : cases) {
        char *buf = reinterpret_cast<char *>(&dir);
        int len = -7;
        errno = 0;
        EXPECT_EQ(read_file(c.path.c_str(), &buf, &len), -1) << c.what;
        EXPECT_EQ(errno, c.read_errno) << c.what;
        EXPECT_EQ(buf, nullptr) << c.what;
        errno = 0;
        EXPECT_EQ(open_for_writing(c.path.c_str()), -1) << c.what;
        EXPECT_EQ(errno, c.write_errno) << c.what;
    }
    // A regular file is emptied and written; the mode is the usual one.
    dir.write("file", "old contents");
    const int fd = open_for_writing(dir.file("file").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(support::read_file(dir.file("file")), "new");
    EXPECT_EQ(open_for_writing(nullptr), -1);
}
