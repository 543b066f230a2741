#pragma once

// The last lines of a text file, for the insights file's log sections.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrovane::insights {

// How much of the file one backwards read takes in.
inline constexpr std::size_t kTailBlock = 64 * 1024;

// The last n lines of the file joined with "\n", with no line end after the last one. A line ends
// at "\n" (a "\r" right before it is dropped); a last line without a line end counts; a final line
// end does not start another, empty line.
//
// The file is read from its end in blocks, so a log of several GB costs the lines kept plus one
// block of memory, never the whole file. Only the kept lines are looked at: they count as empty
// when they are not valid UTF-8; bytes before them are never read. A missing or unreadable file,
// or one that is not a regular file (a pipe cannot be read from its end), gives "".
[[nodiscard]] std::string tail_lines(const std::filesystem::path& path, std::size_t n);

}  // namespace kestrovane::insights
