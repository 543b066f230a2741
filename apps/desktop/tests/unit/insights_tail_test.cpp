// The tail of a log: the line rules, the files that count as empty, and that a file much larger
// than one read block is read from its end only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "insights/tail_lines.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::insights {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// The rules read plainly off the whole text, to hold the block-wise reader against (ASCII text
// only: its cut needs no character border).
std::string reference_tail(std::string_view text, std::size_t n) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            if (lines.back().ends_with('\r')) lines.back().pop_back();
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    // What follows the last line end is a line only when it holds something.
    if (lines.back().empty()) lines.pop_back();
    std::string out;
    const std::size_t first = lines.size() > n ? lines.size() - n : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        if (lines[i].size() > kMaxLineBytes) {
            out += lines[i].substr(0, kMaxLineBytes);
            out += kCutMarker;
        } else {
            out += lines[i];
        }
    }
    return out;
}

class TailLines : public ::testing::Test {
protected:
    fs::path file(std::string_view bytes) {
        const fs::path path = dir_.path() / "test.log";
        write_bytes(path, bytes);
        return path;
    }
    core::testing::TempDir dir_{"kv-tail"};
};

struct Case {
    const char* name;
    std::string_view content;
    std::size_t n;
    std::string_view expected;
};

TEST_F(TailLines, LineRules) {
    const Case cases[] = {
        {"fewer lines than asked", "a\nb\n", 5, "a\nb"},
        {"final line end adds no empty line", "a\nb\nc\n", 2, "b\nc"},
        {"last line without a line end counts", "a\nb\nc", 2, "b\nc"},
        {"carriage return before a line end is dropped", "a\r\nb\r\nc\r\n", 2, "b\nc"},
        {"carriage return elsewhere stays", "a\rb\nc\r", 2, "a\rb\nc\r"},
        {"exactly n lines", "a\nb\nc\n", 3, "a\nb\nc"},
        {"one line", "only", 1, "only"},
        {"empty file", "", 3, ""},
        {"n = 0", "a\nb\n", 0, ""},
        {"blank lines are lines", "\n\n\n", 2, "\n"},
        {"a single line end is one empty line", "\n", 4, ""},
        {"multi-byte characters", "Grüße\n→ weiter\n", 1, "→ weiter"},
        {"invalid UTF-8 in the kept lines", "ok\nbad \xFF\n", 1, ""},
        {"invalid UTF-8 spoils only its own line", "ok\nbad \xFF\nfine\n", 3, "ok\n\nfine"},
        {"truncated sequence in the kept lines", "ok\n\xC3", 1, ""},
        // Bytes before the kept lines are never read, so they cannot spoil the tail.
        {"invalid UTF-8 before the kept lines", "bad \xFF\nok\nfine\n", 2, "ok\nfine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tail_lines(file(c.content), c.n), c.expected);
    }
}

TEST_F(TailLines, WhatCannotBeReadIsEmpty) {
    EXPECT_EQ(tail_lines(dir_.path() / "missing.log", 10), "");
    EXPECT_EQ(tail_lines(dir_.path(), 10), "");
    const fs::path fifo = dir_.path() / "pipe.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(tail_lines(fifo, 10), "");
}

// Lines longer than a block and line ends on both sides of block borders, held against the
// plain reading of the whole text for every count.
TEST_F(TailLines, LinesAcrossBlocksMatchTheWholeText) {
    std::string text;
    const std::size_t lengths[] = {3, kTailBlock - 1, 0, 2 * kTailBlock + 17, kTailBlock,
                                   5, kTailBlock - 2, 1, 3 * kTailBlock};
    char fill = 'a';
    for (const std::size_t length : lengths) {
        text += std::string(length, fill);
        // Every other line ends in "\r\n", so some "\r" fall at the end of a block.
        text += (fill % 2 == 0) ? "\r\n" : "\n";
        ++fill;
    }
    for (const bool final_end : {true, false}) {
        const std::string content = final_end ? text : text + "tail without end";
        const fs::path path = file(content);
        for (std::size_t n = 0; n <= std::size(lengths) + 2; ++n) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << ", final end " << final_end);
            EXPECT_EQ(tail_lines(path, n), reference_tail(content, n));
        }
    }
}

// A sparse file of 8 GiB whose first byte is not UTF-8: reading it whole would need 8 GiB of
// memory and would, by the UTF-8 rule, give nothing. Its tail comes back, so only the end was
// read.
TEST_F(TailLines, HugeFileIsReadFromItsEnd) {
    const fs::path path = dir_.path() / "huge.log";
    constexpr off_t kSize = off_t{8} << 30;
    const std::string_view end = "before\nlast but one\nlast\n";
    {
        core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "\xFF\n", 2, 0), 2);
        const off_t at = kSize - static_cast<off_t>(end.size());
        if (::pwrite(fd.get(), end.data(), end.size(), at) != static_cast<ssize_t>(end.size()))
            GTEST_SKIP() << "this file system holds no sparse 8 GiB file";
    }
    ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(kSize));
    EXPECT_EQ(tail_lines(path, 2), "last but one\nlast");
}

TEST_F(TailLines, ALongLineIsCutAtACharacterBorderBehindAMarker) {
    // Two-byte characters from an odd offset on: the cut at kMaxLineBytes falls inside one.
    std::string line = "x";
    while (line.size() < 3 * kMaxLineBytes) line += "é";
    const std::string cut = line.substr(0, kMaxLineBytes - 1);
    EXPECT_EQ(tail_lines(file("first\n" + line + "\nlast\n"), 3),
              "first\n" + cut + std::string(kCutMarker) + "\nlast");
    // A line of exactly the cap, with "\r\n" after it, is whole.
    const std::string whole(kMaxLineBytes, 'w');
    EXPECT_EQ(tail_lines(file(whole + "\r\n"), 1), whole);
    // Invalid bytes beyond the cut are never shown, so they spoil nothing.
    EXPECT_EQ(tail_lines(file(whole + "\xFF"), 1), whole + std::string(kCutMarker));
}

// One line of 256 MiB (sparse, so it costs no disk): only its cut start is kept. Reading it
// whole, as a log with one huge line once made the program do, would add at least that much to
// the process's peak memory.
TEST_F(TailLines, OneHugeLineCostsNoMoreThanTheCut) {
    const fs::path path = dir_.path() / "one-line.log";
    constexpr off_t kSize = off_t{256} << 20;
    {
        core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "start", 5, 0), 5);
        ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
    }
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const std::string tail = tail_lines(path, 400);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);

    EXPECT_EQ(tail, "start" + std::string(kMaxLineBytes - 5, '\0') + std::string(kCutMarker));
    // ru_maxrss is in KiB; the whole line would be 262,144 of them.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

}  // namespace
}  // namespace kestrovane::insights
