#pragma once

// Release bundles for the installation tests: a bundle tree, a signer's key made at run time, a
// tar writer of our own (so tests can write entries no real packer would), the system's tar for
// archives as they come from the real tool, and a byte-exact picture of a tree.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "kestrovane/updater/install.hpp"

namespace kestrovane::updater::testing {

struct TestKey {
    std::string private_pem;
    PublicKey public_key{};
};

// A fresh Ed25519 key pair.
[[nodiscard]] TestKey make_test_key();

// Writes a bundle tree at bundle (which must not exist): usr/bin/kestrovane (a small shell script
// printing the version), a library with a versioned link to it, a model file and a folder.
void make_bundle_tree(const std::filesystem::path& bundle, std::string_view version);

// Signs the bundle with the key as release `version`; throws on failure.
void sign_with(const std::filesystem::path& bundle, const TestKey& key, std::string_view version);

void write_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// A ustar archive written entry by entry; names longer than 100 bytes get a pax header.
class TarWriter {
public:
    void add_directory(std::string_view name, unsigned mode = 0755);
    void add_file(std::string_view name, std::string_view content, unsigned mode = 0644);
    void add_link(std::string_view name, std::string_view target);
    // Any entry kind, e.g. '1' hard link, '3' character device, '6' FIFO.
    void add_entry(char type, std::string_view name, std::string_view content = {},
                   unsigned mode = 0644, std::string_view link = {});
    // An entry whose name and link target (when not empty) come only from a pax header, so they
    // may hold any byte, NUL included.
    void add_pax_entry(char type, std::string_view name, std::string_view link = {},
                       std::string_view content = {}, unsigned mode = 0644);
    // Adds the tree below folder/name (name is the entry name of its top), sorted.
    void add_tree(const std::filesystem::path& folder, std::string_view name);
    // The archive with its end marker.
    [[nodiscard]] std::string finish() const;
    // Without the end marker (and whatever was added last cut short by the caller).
    [[nodiscard]] const std::string& bytes() const { return data_; }

private:
    void add_pax_header(std::string_view name, std::string_view link, bool always);
    void add_header(char type, std::string_view name, std::uint64_t size, unsigned mode,
                    std::string_view link);
    std::string data_;
};

// Packs folder/Kestrovane.app with the system's tar program into archive.
void pack_with_system_tar(const std::filesystem::path& folder,
                          const std::filesystem::path& archive);

// Every entry below root by relative path: its kind, mode, and content or link target.
[[nodiscard]] std::map<std::string, std::string> tree_picture(const std::filesystem::path& root);

}  // namespace kestrovane::updater::testing
