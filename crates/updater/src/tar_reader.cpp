/*
 * Unpacks a tar stream in one forward pass. unpack_release opens the archive and the destination,
 * then Unpacker::run reads one 512-byte header at a time through ArchiveReader, gathers pax and
 * long-name values for the entry that follows, and hands each finished entry to unpack_entry.
 * Everything shares the read position of the archive descriptor: whoever handles an entry must
 * consume its body and its padding exactly, or the next header is read from the wrong place.
 * Folder modes are held back until the end marker, and when a run fails the bundle folder is
 * removed.
 */
#include "tar_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundle_paths.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "tree_ops.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 512;
// Caps the buffers of skip and write_file, so memory use does not follow the size a header claims.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
// pax and GNU long-name bodies only ever hold a path or a few keywords.
constexpr std::uint64_t kMaxMetaBytes = std::uint64_t{1} << 20;

using Block = std::array<unsigned char, kBlock>;

std::string os_message(int error) { return std::strerror(error); }

// A NUL would end the name at the system call while the checks above it saw the whole text ("..",
// followed by NUL, is not ".." to a comparison but is to mkdirat); the other control characters
// have no place in a release and only serve to hide a name in a listing or a log.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // char may be signed, and then the bytes of a UTF-8 letter would be negative and count as
        // below 0x20; "ü" is 0xc3 0xbc and has to pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The entry's name as an error shows it: control characters as "\xNN", so the message cannot
// carry them on into the log or the status line.
std::string printable(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// Owns the archive descriptor and only moves forward. It does not know where a body began, so
// skip_padding must be given the full body size, not what is left of it.
class ArchiveReader {
public:
    explicit ArchiveReader(core::UniqueFd fd) : fd_(std::move(fd)) {}

    // Reads exactly size bytes; the end of the file before that is a truncated archive.
    core::Result<void> read_exact(void* data, std::size_t size) {
        auto* out = static_cast<unsigned char*>(data);
        while (size > 0) {
            // read may deliver less than asked for, so the loop continues behind the bytes it
            // already has until size is used up.
            const ssize_t got = ::read(fd_.get(), out, size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return core::fail(os_message(errno));
            if (got == 0) return core::fail("Archiv unvollständig");
            out += got;
            size -= static_cast<std::size_t>(got);
        }
        return {};
    }

    // Reads the padding that fills up the last block of a body of this size.
    core::Result<void> skip_padding(std::uint64_t size) {
        Block block{};
        // A body of 700 bytes leaves rest = 188, so 324 bytes of padding follow. A multiple of
        // 512, zero included, has no padding.
        const std::size_t rest = static_cast<std::size_t>(size % kBlock);
        if (rest == 0) return {};
        return read_exact(block.data(), kBlock - rest);
    }

    // Reads the body and drops it instead of seeking: a seek beyond the end of the file would
    // succeed, and a truncated body would go unnoticed. Takes the padding along, so the next read
    // starts at a header.
    core::Result<void> skip(std::uint64_t size) {
        std::vector<unsigned char> buffer(std::min<std::uint64_t>(size, kCopyBuffer));
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            KV_TRY(read_exact(buffer.data(), piece));
            left -= piece;
        }
        return skip_padding(size);
    }

    core::Result<std::string> read_body(std::uint64_t size) {
        // Checked before the string is allocated, since size comes straight from the header.
        if (size > kMaxMetaBytes) return core::fail("Kopfdaten zu groß");
        std::string body(static_cast<std::size_t>(size), '\0');
        KV_TRY(read_exact(body.data(), body.size()));
        KV_TRY(skip_padding(size));
        return body;
    }

    int fd() const { return fd_.get(); }

private:
    core::UniqueFd fd_;
};

// A value that fills its field completely has no closing NUL, so the search for one is bounded by
// the field length.
std::string field_text(const Block& block, std::size_t offset, std::size_t length) {
    const auto* begin = reinterpret_cast<const char*>(block.data() + offset);
    return std::string(begin, strnlen(begin, length));
}

// Reads a numeric header field in either of its two forms, octal text or binary. An empty optional
// means the field has no digits, holds a foreign character, is negative or does not fit in 64
// bits; callers must not take that for zero.
std::optional<std::uint64_t> field_number(const Block& block, std::size_t offset,
                                          std::size_t length) {
    const unsigned char* field = block.data() + offset;
    if ((field[0] & 0x80) != 0) {
        // GNU base-256: big-endian, the top bit of the first byte only marks the form.
        if ((field[0] & 0x40) != 0) return std::nullopt;  // negative
        std::uint64_t value = field[0] & 0x3f;
        for (std::size_t i = 1; i < length; ++i) {
            // Tested before the shift, because the top eight bits would otherwise drop out
            // silently and a huge value would turn into a small one.
            if (value > (UINT64_MAX >> 8)) return std::nullopt;
            value = value << 8 | field[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    // Octal text may have leading spaces and ends at a NUL, a space or the end of the field:
    // "0000644" gives 6 * 64 + 4 * 8 + 4 = 420.
    std::uint64_t value = 0;
    bool any = false;
    for (; i < length && field[i] != '\0' && field[i] != ' '; ++i) {
        if (field[i] < '0' || field[i] > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value << 3 | static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

bool checksum_ok(const Block& block) {
    const std::optional<std::uint64_t> expected = field_number(block, 148, 8);
    if (!expected) return false;
    std::uint64_t sum = 0;
    // The checksum is defined with its own eight bytes counted as spaces, because it cannot
    // include itself.
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    return sum == *expected;
}

// Overrides for the next entry from pax "x" records.
struct PaxOverrides {
    // An unset value leaves the header's own field in force. An empty string is a set value and
    // still replaces it, so an empty path is later refused by split_name.
    std::optional<std::string> path;
    std::optional<std::string> link;
    std::optional<std::uint64_t> size;
};

// Each record is "length key=value\n", where the length counts the whole record including its own
// digits. For "12 path=a/b\n", space is 2, the record text starts at 3 and is 12 - 2 - 2 = 8 bytes
// long: "path=a/b". Values are added to out, so a repeated key keeps the last one.
core::Result<void> parse_pax(std::string_view body, PaxOverrides& out) {
    while (!body.empty()) {
        const std::size_t space = body.find(' ');
        if (space == std::string_view::npos || space == 0) return core::fail("pax-Kopf beschädigt");
        std::uint64_t length = 0;
        for (const char c : body.substr(0, space)) {
            // Stopping as soon as length exceeds the body keeps the multiplication below far from
            // overflow, however many digits follow.
            if (c < '0' || c > '9' || length > body.size())
                return core::fail("pax-Kopf beschädigt");
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The first test also protects the subtraction length - space - 2, which is unsigned and
        // would wrap for a length that ends at the space.
        if (length <= space + 1 || length > body.size() || body[length - 1] != '\n') {
            return core::fail("pax-Kopf beschädigt");
        }
        const std::string_view record = body.substr(space + 1, length - space - 2);
        body.remove_prefix(length);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) return core::fail("pax-Kopf beschädigt");
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        if (has_control_character(key) || has_control_character(value)) {
            return core::fail("Steuerzeichen im pax-Kopf");
        }
        if (key == "path") {
            out.path = std::string(value);
        } else if (key == "linkpath") {
            out.link = std::string(value);
        } else if (key == "size") {
            std::uint64_t size = 0;
            if (value.empty()) return core::fail("pax-Kopf beschädigt");
            for (const char c : value) {
                if (c < '0' || c > '9' || size > UINT64_MAX / 10)
                    return core::fail("pax-Kopf beschädigt");
                size = size * 10 + static_cast<std::uint64_t>(c - '0');
            }
            out.size = size;
        }
        // Times, owners and the rest do not matter to an unpacked bundle.
    }
    return {};
}

// The name split into components; empty when it is refused.
std::optional<std::vector<std::string>> split_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
        // Empty and "." components are dropped, so "Kestrovane.app//usr/./bin/" gives
        // Kestrovane.app, usr, bin. A directory entry's closing slash disappears the same way, and
        // one folder has one key in folder_modes_.
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts.emplace_back(part);
    }
    // The whole first component is compared, so "Kestrovane.app2/x" does not get through on a
    // shared beginning.
    if (parts.empty() || parts.front() != kBundleName) return std::nullopt;
    return parts;
}

// Opens the folder made of the first `count` components below root, one component at a time and
// never through a link, creating missing folders when asked.
core::Result<core::UniqueFd> open_folder(int root, const std::vector<std::string>& parts,
                                         std::size_t count, bool create) {
    // Works on a duplicate, because current is replaced at each step and the caller's root must
    // stay open. With a count of 0 the result is root itself.
    core::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return core::fail(os_message(errno));
    for (std::size_t i = 0; i < count; ++i) {
        // EEXIST is the normal case once an earlier entry made the folder. Whether the thing there
        // really is a folder is decided by the openat that follows.
        if (create && ::mkdirat(current.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            return core::fail(os_message(errno));
        }
        core::UniqueFd next(::openat(current.get(), parts[i].c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // With O_DIRECTORY and O_NOFOLLOW together a link can be reported as ELOOP or as ENOTDIR,
        // so both get the same message.
        if (!next) {
            // A link or a file on the way: writing there would land somewhere else.
            return core::fail(errno == ELOOP || errno == ENOTDIR
                                  ? "liegt unter einem Verweis oder einer Datei"
                                  : os_message(errno));
        }
        current = std::move(next);
    }
    return current;
}

// Streams exactly size bytes from the reader into a new file and then takes the padding. A failure
// leaves a partial file behind, which unpack_release removes with the rest.
core::Result<void> write_file(ArchiveReader& reader, int folder, const std::string& leaf,
                              std::uint64_t size, mode_t mode) {
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and it
    // also refuses a link already standing there.
    const core::UniqueFd out(
        ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return core::fail(errno == EEXIST ? "doppelt im Archiv" : os_message(errno));
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(size, kCopyBuffer));
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        KV_TRY(reader.read_exact(buffer.data(), piece));
        for (std::size_t done = 0; done < piece;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, piece - done);
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as a failure; retrying it could loop forever.
            if (put <= 0) return core::fail(put < 0 ? os_message(errno) : "nicht geschrieben");
            done += static_cast<std::size_t>(put);
        }
        left -= piece;
    }
    // Set through fchmod because the umask would cut bits from a mode given to openat.
    if (::fchmod(out.get(), mode) != 0) return core::fail(os_message(errno));
    return reader.skip_padding(size);
}

// Good for one run: the counters and folder modes build up over the entries and are not reset.
class Unpacker {
public:
    Unpacker(ArchiveReader& reader, int root, const UnpackLimits& limits)
        : reader_(reader), root_(root), limits_(limits) {}

    core::Result<void> run() {
        // Collects values from 'x', 'L' and 'K' headers. Several of them may precede one entry, so
        // it lives outside the loop and is cleared only when an entry uses it.
        PaxOverrides pending;
        for (;;) {
            Block block{};
            KV_TRY(reader_.read_exact(block.data(), kBlock));
            // An all-zero block marks the end. It has to be recognised before checksum_ok, which
            // would reject it, as its checksum field has no digits.
            if (std::ranges::all_of(block, [](unsigned char b) { return b == 0; })) break;
            if (!checksum_ok(block))
                return core::fail("Archiv beschädigt (Prüfsumme eines Kopfes)");
            const char type = static_cast<char>(block[156]);
            const std::optional<std::uint64_t> header_size = field_number(block, 124, 12);
            if (!header_size) return core::fail("Archiv beschädigt (Größe)");
            // header_size is the length of this header's own body here; a size already in pending
            // belongs to the coming entry.
            if (type == 'x') {
                KV_TRY(parse_pax(KV_TRY(reader_.read_body(*header_size)), pending));
                continue;
            }
            if (type == 'L' || type == 'K') {
                std::string body = KV_TRY(reader_.read_body(*header_size));
                // GNU ends the name with NUL bytes; one anywhere before them is refused below.
                while (body.ends_with('\0')) body.pop_back();
                if (has_control_character(body)) return core::fail("Steuerzeichen im Namen");
                (type == 'L' ? pending.path : pending.link) = std::move(body);
                continue;
            }
            std::string name = field_text(block, 0, 100);
            // Only POSIX ustar has the name prefix; GNU tar keeps other fields there.
            if (std::memcmp(block.data() + 257,
                            "ustar\0"
                            "00",
                            8) == 0) {
                const std::string prefix = field_text(block, 345, 155);
                if (!prefix.empty()) name = prefix + "/" + name;
            }
            // Collected values win over the header fields, which may hold a cut-off name. An
            // unreadable mode becomes UINT64_MAX, which unpack_entry refuses because it is above
            // 07777.
            Entry entry{.name = pending.path.value_or(name),
                        .link = pending.link.value_or(field_text(block, 157, 100)),
                        .size = pending.size.value_or(*header_size),
                        .type = type,
                        .mode = field_number(block, 100, 8).value_or(UINT64_MAX)};
            // Cleared as soon as the entry has its copies, or a long name would also apply to the
            // entry after it.
            pending = {};
            if (auto done = unpack_entry(entry); !done) {
                return core::fail(std::move(done.error()).context(printable(entry.name)));
            }
        }
        return apply_folder_modes();
    }

private:
    struct Entry {
        std::string name;
        std::string link;
        std::uint64_t size;
        char type;
        std::uint64_t mode;
    };

    // Name, mode, kind and size are checked before open_folder, because that call already creates
    // folders on disk.
    core::Result<void> unpack_entry(const Entry& entry) {
        if (++entries_ > limits_.max_entries) return core::fail("zu viele Einträge im Update");
        if (has_control_character(entry.name)) return core::fail("Steuerzeichen im Namen");
        if (has_control_character(entry.link)) return core::fail("Steuerzeichen im Verweisziel");
        const std::optional<std::vector<std::string>> parts = split_name(entry.name);
        if (!parts) return core::fail("liegt außerhalb von Kestrovane.app/");
        if (entry.mode > 07777) return core::fail("Rechte unlesbar");
        if ((entry.mode & 07000) != 0) return core::fail("Sonderrechte (setuid/setgid/sticky)");
        const auto mode = static_cast<mode_t>(entry.mode);
        // Old tar formats mark a regular file with a NUL instead of '0'.
        const bool regular = entry.type == '0' || entry.type == '\0';
        if (!regular && entry.type != '5' && entry.type != '2') {
            return core::fail(entry.type == '1' ? "harte Verknüpfung nicht erlaubt"
                                                : "Eintragsart nicht erlaubt");
        }
        if (regular) {
            // Written as a subtraction because total_bytes_ + entry.size could wrap. total_bytes_
            // never exceeds the limit, so the difference cannot: with a limit of 4 GiB and 3 GiB
            // used, an entry of 2 GiB is refused.
            if (entry.size > limits_.max_total_bytes - total_bytes_) {
                return core::fail("Update zu groß");
            }
            total_bytes_ += entry.size;
        }
        const core::UniqueFd folder = KV_TRY(open_folder(root_, *parts, parts->size() - 1, true));
        const std::string& leaf = parts->back();
        if (entry.type == '5') {
            // A folder may exist already, made for an earlier entry below it or by its own
            // repeated entry. Only a real directory is accepted; fstatat does not follow a link
            // here.
            if (::mkdirat(folder.get(), leaf.c_str(), 0700) != 0) {
                struct stat info {};
                if (errno != EEXIST ||
                    ::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(info.st_mode)) {
                    return core::fail(errno == EEXIST ? "doppelt im Archiv" : os_message(errno));
                }
            }
            // Only noted for apply_folder_modes. A repeated folder entry replaces the earlier
            // mode.
            folder_modes_[*parts] = mode;
            return reader_.skip(entry.size);
        }
        if (entry.type == '2') {
            // The first test keeps the bundle itself from being a link and the subtraction from
            // wrapping. "Kestrovane.app/usr/lib/x.so" has four parts and passes 2, the depth of
            // usr/lib below the bundle.
            if (parts->size() < 2 || !link_stays_inside(parts->size() - 2, entry.link)) {
                return core::fail("Verweis zeigt aus dem Paket: " + entry.link);
            }
            if (::symlinkat(entry.link.c_str(), folder.get(), leaf.c_str()) != 0) {
                return core::fail(errno == EEXIST ? "doppelt im Archiv" : os_message(errno));
            }
            return reader_.skip(entry.size);
        }
        return write_file(reader_, folder.get(), leaf, entry.size, mode);
    }

    // Folders get their own modes last, deepest first, so a read-only folder does not stop its
    // contents from being written.
    core::Result<void> apply_folder_modes() {
        std::vector<std::pair<std::vector<std::string>, mode_t>> folders(folder_modes_.begin(),
                                                                         folder_modes_.end());
        // Sorted by number of components, largest first. If a parent lost its search permission
        // first, open_folder could no longer reach the folders below it.
        std::ranges::stable_sort(folders, std::greater{},
                                 [](const auto& item) { return item.first.size(); });
        for (const auto& [parts, mode] : folders) {
            const core::UniqueFd folder = KV_TRY(open_folder(root_, parts, parts.size(), false));
            if (::fchmod(folder.get(), mode) != 0) return core::fail(os_message(errno));
        }
        return {};
    }

    // The reader and the root descriptor are borrowed from unpack_release and must outlive this
    // object.
    ArchiveReader& reader_;
    int root_;
    UnpackLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t total_bytes_ = 0;
    // Folders made without an entry of their own keep 0700 until here; those with one get its mode.
    std::map<std::vector<std::string>, mode_t> folder_modes_;
};

}  // namespace

core::Result<void> unpack_release(const fs::path& archive, const fs::path& destination,
                                  const UnpackLimits& limits) {
    core::UniqueFd archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archive_fd) return core::fail(archive.string() + ": " + os_message(errno));
    const core::UniqueFd root(
        ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return core::fail(destination.string() + ": " + os_message(errno));
    ArchiveReader reader(std::move(archive_fd));
    Unpacker unpacker(reader, root.get(), limits);
    // Only a failed run cleans up; failing to open either path returns earlier. The removal takes
    // the whole bundle path, including anything that stood there before the call.
    if (auto done = unpacker.run(); !done) {
        remove_tree(destination / kBundleName);
        return done;
    }
    return {};
}

}  // namespace kestrovane::updater
