/*
 * Signs a bundle folder and checks such a signature, both over one text rebuilt from the disk.
 * bundle_listing walks the tree, list_entry writes a line per entry, and signed_message adds key
 * id and version. sign_bundle signs that text and stores the result in the bundle; verify_bundle
 * reads it back, compares key ids, rebuilds the text and checks the signature against it. Both
 * sides must build the same bytes, so a change to the line format, the escaping or the sort order
 * makes earlier signatures fail. The folder must not change while a call runs.
 */
#include "kestrovane/updater/bundle_signature.hpp"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "bundle_paths.hpp"
#include "hex.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/updater/check.hpp"
#include "openssl_owners.hpp"
#include "sha256.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;

// A file from sign_bundle takes 193 bytes plus the version, so this leaves ample room while
// bounding what is read.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::string_view kHeaderLine = "kestrovane-signature 2";

std::string os_error(const fs::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// Keeps each listing line splittable at blanks and newlines whatever a file name holds: "a b"
// becomes "a%20b". The percent sign is escaped too, or a file really named "a%20b" would be listed
// like "a b". Bytes from 0x80 up pass unchanged.
std::string escape(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7f || c == '%') {
            out.push_back('%');
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

core::Result<std::string> file_sha256(const fs::path& path) {
    // list_entry saw a regular file here; O_NOFOLLOW makes the open fail if a link has taken its
    // place since.
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return core::fail(os_error(path, errno));
    Sha256 digest = KV_TRY(Sha256::start());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(os_error(path, errno));
        }
        if (got == 0) break;
        digest.update({buffer.data(), static_cast<std::size_t>(got)});
    }
    return digest.hex_digest();
}

// Four octal digits, 0755 for example; list_entry has refused the special bits by then, so the
// first digit is 0.
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

struct Line {
    std::string path;  // raw, for sorting
    std::string text;
};

// Builds one line of six columns: path, kind, mode, size, digest and link target, with "-" where a
// kind has no value. A 12-byte program starts "usr/bin/kestrovane f 0755 12", then come its digest
// and "-".
core::Result<Line> list_entry(const fs::path& bundle, const fs::path& canonical_bundle,
                              const fs::path& relative) {
    const fs::path full = relative == "." ? bundle : bundle / relative;
    struct stat info {};
    // lstat describes a link itself; stat would describe its target, and the link branch below
    // would never run.
    if (::lstat(full.c_str(), &info) != 0) return core::fail(os_error(full, errno));
    if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
        return core::fail(full.string() + ": Sonderrechte (setuid/setgid/sticky)");
    }
    const std::string path = relative.generic_string();
    std::string fields = escape(path);
    if (S_ISDIR(info.st_mode)) {
        // A folder is listed by its mode alone, so writing SIGNATURE into the bundle afterwards
        // leaves the line for "." as it was signed.
        fields += " d " + mode_text(info.st_mode) + " - - -";
    } else if (S_ISREG(info.st_mode)) {
        const std::string digest = KV_TRY(file_sha256(full));
        fields += " f " + mode_text(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                  digest + " -";
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(full, error);
        if (error) return core::fail(full.string() + ": " + error.message());
        // Counts the folders between bundle and link: "usr/lib/x.so" has the parent "usr/lib", so
        // depth 2, and its target may start with two ".." but not three.
        const std::size_t depth = static_cast<std::size_t>(
            std::distance(relative.parent_path().begin(), relative.parent_path().end()));
        // Lexically inside is not enough when other links of the tree take part in the path:
        // resolving it for real catches a chain of links that climbs out.
        bool inside = link_stays_inside(depth, target.native());
        if (inside) {
            const fs::path resolved = fs::weakly_canonical(full.parent_path() / target, error);
            // Compares whole path components, so "/opt/K.app2" does not count as inside
            // "/opt/K.app". A target that does not exist is accepted as long as its path stays
            // inside.
            const auto [end, _] = std::mismatch(canonical_bundle.begin(), canonical_bundle.end(),
                                                resolved.begin(), resolved.end());
            inside = !error && end == canonical_bundle.end();
        }
        if (!inside) return core::fail(full.string() + ": Verweis zeigt aus dem Paket");
        fields += " l 0000 - - " + escape(target.native());
    } else {
        return core::fail(full.string() + ": weder Datei, Ordner noch Verweis");
    }
    return Line{path, fields + "\n"};
}

// The exact bytes that get signed. Key id and version belong to them, so editing either in
// SIGNATURE breaks verification although that file is not listed.
std::string signed_message(const std::string& listing, const std::string& id,
                           std::string_view version) {
    return listing + "key-id " + id + "\nversion " + std::string(version) + "\n";
}

// One word of printable ASCII that reads as a version: it stands on a line of its own in the
// signed message and in SIGNATURE.
bool signable_version(std::string_view version) {
    // parse_version ignores everything from "-" or "+" on and would accept "1.2-a b"; the
    // character check refuses it.
    return parse_version(version).has_value() &&
           std::ranges::all_of(version, [](char c) { return c > 0x20 && c < 0x7f; });
}

core::Result<std::string> read_small_file(const fs::path& path) {
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return core::fail(os_error(path, errno));
    // fstat asks about the open descriptor, so the file checked is the file read even if the path
    // changes meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return core::fail(os_error(path, errno));
    if (!S_ISREG(info.st_mode)) return core::fail(path.string() + ": keine Datei");
    // One byte more than allowed: filling all 4097 proves the file too long without reading the
    // rest.
    std::string text(kMaxSignatureBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return core::fail(os_error(path, errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kMaxSignatureBytes) return core::fail(path.string() + ": zu groß");
    text.resize(filled);
    return text;
}

}  // namespace

// The first 8 bytes of the key's SHA-256 as 16 hex digits, the length parse_signature demands.
std::string key_id(const PublicKey& key) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return to_hex(digest.data(), 8);
}

core::Result<std::string> bundle_listing(const fs::path& bundle) {
    std::error_code error;
    // list_entry compares this with resolved link targets; if the bundle's own path ran through a
    // link, the unresolved form would make inner links look outside.
    const fs::path canonical_bundle = fs::canonical(bundle, error);
    if (error) return core::fail(bundle.string() + ": " + error.message());
    std::vector<Line> lines;
    lines.push_back(KV_TRY(list_entry(bundle, canonical_bundle, ".")));
    // Escaping leaves no blanks within a column, so " d " can only be the kind.
    if (lines.front().text.find(" d ") == std::string::npos) {
        return core::fail(bundle.string() + ": kein Ordner");
    }
    fs::recursive_directory_iterator it(bundle, error);
    // Links to folders are listed but not entered, which is the iterator's default. A failed step
    // ends the loop as well, so the error is tested after it; otherwise a partial listing would
    // pass for the whole.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(bundle);
        // Only the file at the top is left out, since it cannot hold a signature over itself; one
        // of the same name deeper down is listed.
        if (relative == kSignatureFileName) continue;
        lines.push_back(KV_TRY(list_entry(bundle, canonical_bundle, relative)));
    }
    if (error) return core::fail(bundle.string() + ": " + error.message());
    // The order in which a folder is read is unspecified, but the signed text must be the same
    // everywhere.
    std::ranges::sort(lines, {}, &Line::path);
    std::string listing;
    for (const Line& line : lines) listing += line.text;
    return listing;
}

core::Result<BundleSignature> parse_signature(std::string_view text) {
    const auto bad = [] { return core::fail("SIGNATURE unlesbar"); };
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Each line must end in a newline, so a file cut off within its last line is refused.
        if (end == std::string_view::npos) return bad();
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    constexpr std::string_view kKeyId = "key-id ";
    constexpr std::string_view kVersion = "version ";
    constexpr std::string_view kEd25519 = "ed25519 ";
    if (lines.size() != 4 || lines[0] != kHeaderLine || !lines[1].starts_with(kKeyId) ||
        !lines[2].starts_with(kVersion) || !lines[3].starts_with(kEd25519)) {
        return bad();
    }
    BundleSignature parsed;
    parsed.key_id = std::string(lines[1].substr(kKeyId.size()));
    parsed.version = std::string(lines[2].substr(kVersion.size()));
    const std::string_view hex = lines[3].substr(kEd25519.size());
    if (parsed.key_id.size() != 16 || !signable_version(parsed.version) ||
        !std::ranges::all_of(parsed.key_id,
                             [](char c) { return hex_value(c, HexCase::LowerOnly) >= 0; }) ||
        !from_hex(hex, parsed.signature, HexCase::LowerOnly)) {
        return bad();
    }
    return parsed;
}

core::Result<BundleSignature> read_signature(const fs::path& bundle) {
    const std::string text = KV_TRY(read_small_file(bundle / kSignatureFileName));
    return parse_signature(text);
}

// The listing skips an existing SIGNATURE, so a bundle can be signed again and the old file is
// overwritten. Returns the signer's key id.
core::Result<std::string> sign_bundle(const fs::path& bundle, std::string_view private_key_pem,
                                      std::string_view version) {
    if (!signable_version(version)) return core::fail("keine Version: " + std::string(version));
    // OpenSSL reads this buffer in place, so private_key_pem must outlive bio.
    const BioOwner bio(
        BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
    if (!bio) return core::fail("Speicher");
    const PkeyOwner key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return core::fail("kein Ed25519-Schlüssel");
    }
    PublicKey public_key{};
    std::size_t public_size = public_key.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_size) != 1) {
        return core::fail("kein Ed25519-Schlüssel");
    }
    const std::string id = key_id(public_key);
    const std::string message = signed_message(KV_TRY(bundle_listing(bundle)), id, version);

    const MdCtxOwner ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> signature{};
    std::size_t signature_size = signature.size();
    // No digest is named because Ed25519 does its own hashing; the whole message therefore goes in
    // with one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &signature_size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return core::fail("Signieren fehlgeschlagen");
    }
    const fs::path file = bundle / kSignatureFileName;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kHeaderLine << "\nkey-id " << id << "\nversion " << version << "\ned25519 "
        << to_hex(signature.data(), signature_size) << "\n";
    // Closing flushes the buffer, so a full disk may show only now; the stream is tested
    // afterwards.
    out.close();
    if (!out) return core::fail(file.string() + ": nicht geschrieben");
    return id;
}

// Returns the version from SIGNATURE, but only once the signature over it has matched.
core::Result<std::string> verify_bundle(const fs::path& bundle, const PublicKey& key) {
    const BundleSignature signature = KV_TRY(read_signature(bundle));
    const std::string id = key_id(key);
    // Compared before the tree is hashed, so another signer's bundle is refused early, with both
    // ids in the message.
    if (signature.key_id != id) {
        return core::fail("signiert mit Schlüssel " + signature.key_id + ", erwartet " + id);
    }
    const std::string message =
        signed_message(KV_TRY(bundle_listing(bundle)), id, signature.version);
    const PkeyOwner public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const MdCtxOwner ctx(EVP_MD_CTX_new());
    if (!public_key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return core::fail("Schlüssel unbrauchbar");
    }
    if (EVP_DigestVerify(ctx.get(), signature.signature.data(), signature.signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) != 1) {
        return core::fail("Inhalt passt nicht zur Signatur");
    }
    return signature.version;
}

}  // namespace kestrovane::updater
