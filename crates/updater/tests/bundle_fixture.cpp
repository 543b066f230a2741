/*
 * Builds the material for bundle tests: keys, a small bundle tree, signatures and tar archives,
 * plus a textual picture of a tree for comparing two of them. TarWriter appends header, body and
 * padding to data_ as blocks of 512 bytes, and finish adds the end marker. Its entry methods check
 * nothing about names, kinds or targets, so a test can also write archives that a reader has to
 * refuse.
 */
#include "bundle_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "kestrovane/updater/bundle_signature.hpp"
#include "openssl_owners.hpp"

namespace kestrovane::updater::testing {

namespace fs = std::filesystem;

TestKey make_test_key() {
    const PkeyOwner key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw std::runtime_error("Ed25519 key generation failed");
    TestKey out;
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    std::size_t size = out.public_key.size();
    EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &size);
    const BioOwner bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The memory belongs to the BIO, so the text is copied out before bio is destroyed.
    out.private_pem.assign(data, static_cast<std::size_t>(length));
    return out;
}

void write_file(const fs::path& path, std::string_view content, unsigned mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Set after the inner scope has closed the file, and explicitly, so the umask of the test run
    // does not matter.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Covers the cases a copy or an archive can get wrong: an executable, a private file, an empty
// folder, and links within one folder and across two. Each version changes the contents but not
// the names.
void make_bundle_tree(const fs::path& bundle, std::string_view version) {
    fs::create_directories(bundle / "usr/bin");
    fs::create_directories(bundle / "usr/lib");
    fs::create_directories(bundle / "models/empty");
    write_file(bundle / "usr/bin/kestrovane",
               "#!/bin/sh\necho 'Kestrovane " + std::string(version) + "'\n", 0755);
    write_file(bundle / "usr/lib/libkestrovane.so.1", "library " + std::string(version));
    fs::create_symlink("libkestrovane.so.1", bundle / "usr/lib/libkestrovane.so");
    fs::create_symlink("../lib/libkestrovane.so.1", bundle / "usr/bin/library-link");
    write_file(bundle / "models/detector.onnx", "model " + std::string(version), 0600);
}

void sign_with(const fs::path& bundle, const TestKey& key, std::string_view version) {
    const auto signed_id = sign_bundle(bundle, key.private_pem, version);
    if (!signed_id) throw std::runtime_error(signed_id.error().full_text());
}

namespace {

// Zero-padded octal filling the field but its last byte, which stays NUL.
void put_octal(char* field, std::size_t length, std::uint64_t value) {
    // Fills from the right, lowest three bits first: length 8 and value 0644 give "0000644" and a
    // NUL. Higher bits that do not fit are dropped.
    for (std::size_t i = length - 1; i-- > 0; value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
}

// The outer % 512 keeps data that already ends on a block boundary from gaining an extra block.
void pad(std::string& data) { data.append((512 - data.size() % 512) % 512, '\0'); }

}  // namespace

// Writes a header only for values longer than the 100-byte fields, or for short ones too when
// always is set. It calls add_header with type 'x', which does not call back here, so the
// recursion ends after one step.
void TarWriter::add_pax_header(std::string_view name, std::string_view link, bool always) {
    std::string records;
    const auto record = [&](std::string_view key, std::string_view value) {
        const std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
        // The length includes its own digits, so it is raised until it fits. A body of 98 bytes
        // starts at 99, fails at 99 and 100, and settles at 101 = 3 + 98.
        std::size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) ++length;
        records += std::to_string(length) + body;
    };
    if (always || name.size() > 100) record("path", name);
    if ((always && !link.empty()) || link.size() > 100) record("linkpath", link);
    if (records.empty()) return;
    add_header('x', "PaxHeader", records.size(), 0644, {});
    data_ += records;
    pad(data_);
}

void TarWriter::add_header(char type, std::string_view name, std::uint64_t size, unsigned mode,
                           std::string_view link) {
    if (type != 'x') add_pax_header(name, link, false);
    char block[512] = {};
    // A longer name is cut here; the pax header written just before carries it in full.
    std::copy_n(name.data(), std::min<std::size_t>(name.size(), 100), block);
    put_octal(block + 100, 8, mode);
    put_octal(block + 108, 8, 0);
    put_octal(block + 116, 8, 0);
    put_octal(block + 124, 12, size);
    put_octal(block + 136, 12, 0);
    block[156] = type;
    std::copy_n(link.data(), std::min<std::size_t>(link.size(), 100), block + 157);
    // The literal is split because "\000" in one piece would be read as a single octal escape.
    std::copy_n(
        "ustar\0"
        "00",
        8, block + 257);
    // The field has to hold spaces while the sum is taken. The largest possible sum, 512 * 255 =
    // 130560, is 377000 in octal, so six digits always suffice; the NUL follows them and the last
    // space stays.
    std::fill_n(block + 148, 8, ' ');
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    std::snprintf(block + 148, 8, "%06o", sum);
    data_.append(block, sizeof block);
}

void TarWriter::add_directory(std::string_view name, unsigned mode) {
    add_header('5', std::string(name) + "/", 0, mode, {});
}

void TarWriter::add_file(std::string_view name, std::string_view content, unsigned mode) {
    add_entry('0', name, content, mode);
}

void TarWriter::add_link(std::string_view name, std::string_view target) {
    add_header('2', name, 0, 0777, target);
}

// Takes the type and the content independently, so even kinds that normally have no body can be
// given one.
void TarWriter::add_entry(char type, std::string_view name, std::string_view content, unsigned mode,
                          std::string_view link) {
    add_header(type, name, content.size(), mode, link);
    data_ += content;
    pad(data_);
}

// Forces name and link into pax records whatever their length, which lets a test place values
// there that the plain fields would not show.
void TarWriter::add_pax_entry(char type, std::string_view name, std::string_view link,
                              std::string_view content, unsigned mode) {
    add_pax_header(name, link, true);
    // The ustar fields hold a harmless stand-in: readers take the pax values instead.
    add_header(type, "Kestrovane.app/pax-stand-in", content.size(), mode,
               link.empty() ? std::string_view{} : "pax-stand-in");
    data_ += content;
    pad(data_);
}

void TarWriter::add_tree(const fs::path& folder, std::string_view name) {
    // The iterator leaves out its starting folder, so that one is added by hand.
    std::vector<fs::path> entries{folder / name};
    for (const auto& entry : fs::recursive_directory_iterator(folder / name)) {
        entries.push_back(entry.path());
    }
    // Directory order is not defined. Sorting makes the archive repeatable and puts each folder
    // before its contents, because a path sorts before the longer paths that begin with it.
    std::ranges::sort(entries);
    for (const fs::path& path : entries) {
        const std::string entry_name = path.lexically_relative(folder).generic_string();
        struct stat info {};
        ::lstat(path.c_str(), &info);
        const unsigned mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            add_link(entry_name, fs::read_symlink(path).native());
        } else if (S_ISDIR(info.st_mode)) {
            add_directory(entry_name, mode);
        } else {
            add_file(entry_name, read_file(path), mode);
        }
    }
}

// Two zero blocks end a tar archive. data_ itself is unchanged, so entries can still be added
// afterwards.
std::string TarWriter::finish() const { return data_ + std::string(1024, '\0'); }

void pack_with_system_tar(const fs::path& folder, const fs::path& archive) {
    const pid_t child = ::fork();
    // execlp returns only on failure. _exit then leaves the child without running the exit
    // handlers or flushing the buffers it inherited from the test, and 127 reaches the parent as a
    // failed tar.
    if (child == 0) {
        ::execlp("tar", "tar", "-cf", archive.c_str(), "-C", folder.c_str(), "Kestrovane.app",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tar failed");
}

// Maps each relative path to its mode and content, so two trees can be compared as maps. A file
// with mode 0644 holding "abc" becomes "33188 abc", since st_mode includes the file type and is
// printed in decimal. Owners, times and root itself are left out.
std::map<std::string, std::string> tree_picture(const fs::path& root) {
    std::map<std::string, std::string> picture;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string what = std::to_string(info.st_mode) + " ";
        if (S_ISLNK(info.st_mode)) {
            what += "-> " + fs::read_symlink(entry.path()).native();
        } else if (S_ISREG(info.st_mode)) {
            what += read_file(entry.path());
        }
        picture[entry.path().lexically_relative(root).generic_string()] = what;
    }
    return picture;
}

}  // namespace kestrovane::updater::testing
