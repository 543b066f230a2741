#pragma once

// The last lines of a text file, for the insights file's log sections.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::insights {

// How much of the file one backwards read takes in.
inline constexpr std::size_t kTailBlock = 64 * 1024;

// How much of one kept line is shown; the rest of it is cut behind kCutMarker.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
inline constexpr std::string_view kCutMarker = " [… gekürzt]";

// The last n lines of the file joined with "\n", with no line end after the last one. A line ends
// at "\n" (a "\r" right before it is dropped); a last line without a line end counts; a final line
// end does not start another, empty line.
//
// The file is read from its end in blocks and each kept line holds at most kMaxLineBytes (cut at
// a character border, then kCutMarker), so a log of several GB, even one of a single line, costs
// n short lines plus one block of memory. A kept line that is not valid UTF-8 counts as empty;
// the others are unaffected, and bytes before the kept lines are never read. A missing or
// unreadable file, or one that is not a regular file (a pipe cannot be read from its end),
// gives "".
[[nodiscard]] std::string tail_lines(const std::filesystem::path& path, std::size_t n);

// The same for a file already open for reading.
[[nodiscard]] std::string tail_lines_of(const core::UniqueFd& file, std::size_t n);

}  // namespace kestrovane::insights
