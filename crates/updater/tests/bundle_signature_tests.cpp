/*
 * Builds a small bundle on disk, signs it with a key made at run time, then changes the tree, the
 * SIGNATURE file or the key and looks at the answers of verification, listing and signing. The
 * fixture signs before each test, so a test starts from a bundle that verifies and does its own
 * damage. Failures are told apart by their German texts: a readable signature that does not match,
 * an unreadable one and a foreign key id each have their own. One test runs the signing program as
 * a child process.
 */
#include "kestrovane/updater/bundle_signature.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "bundle_fixture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_bundle_tree;
using testing::make_test_key;
using testing::read_file;
using testing::sign_with;
using testing::TestKey;
using testing::write_file;

class BundleSignatureTest : public ::testing::Test {
protected:
    // Runs for each parameter of the derived suite too, so one tampering never reaches the next
    // case. The bundle path must not exist beforehand, which is why it is a child of the temporary
    // folder and not the folder itself.
    void SetUp() override {
        make_bundle_tree(bundle_, "2.0.0");
        sign_with(bundle_, key_, "2.0.0");
    }

    // Members are initialised in this order: the folder has to exist before the bundle path is
    // formed from it.
    core::testing::TempDir dir_{"kv-signature"};
    fs::path bundle_ = dir_.path() / "Kestrovane.app";
    TestKey key_ = make_test_key();
};

TEST_F(BundleSignatureTest, SignedBundleVerifiesAndNamesItsKey) {
    EXPECT_TRUE(verify_bundle(bundle_, key_.public_key).has_value());
    const auto signature = read_signature(bundle_);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->key_id, key_id(key_.public_key));
    EXPECT_EQ(signature->key_id.size(), 16u);
    // Together with the length of 16 this fixes the written form: lower-case hex digits only, so
    // ids can be compared as plain text.
    EXPECT_EQ(signature->key_id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(BundleSignatureTest, ListingIsSortedAndCoversEveryKindButTheSignature) {
    const auto listing = bundle_listing(bundle_);
    ASSERT_TRUE(listing.has_value()) << listing.error().full_text();
    // The signature covers the listing and is itself stored in the bundle, so listing it would
    // change the very text it signs.
    EXPECT_EQ(listing->find("SIGNATURE"), std::string::npos);
    // The top folder is an entry too, named ".". A line holds path, kind, mode, size, one more
    // field and link target, with "-" where a field does not apply.
    EXPECT_TRUE(listing->starts_with(". d 0755 - - -\n"));
    // Linux reports mode 0777 for a symbolic link, so the 0000 here is a fixed value; what
    // identifies a link is its target in the last field.
    EXPECT_NE(listing->find("usr/lib/libkestrovane.so l 0000 - - libkestrovane.so.1\n"),
              std::string::npos);
    EXPECT_NE(listing->find("usr/bin/kestrovane f 0755 "), std::string::npos);
    // Mode 0600 and size 11 come from the model file the fixture writes; changing that file means
    // changing this line.
    EXPECT_NE(listing->find("models/detector.onnx f 0600 11 "), std::string::npos);
}

TEST_F(BundleSignatureTest, NamesWithSpacesAndNewlinesCannotForgeLines) {
    // A name that looks like a whole listing line must still be one escaped field.
    write_file(bundle_ / "a b\nc d 0644 1 x -", "x");
    const auto listing = bundle_listing(bundle_);
    ASSERT_TRUE(listing.has_value());
    // A space becomes %20 and a newline %0A, so the name stays one field, followed by the real
    // mode 0644 and size 1. Unescaped, the newline would end the line, and "c d 0644 1 x -" would
    // read as a folder named c.
    EXPECT_NE(listing->find("a%20b%0Ac%20d%200644%201%20x%20- f 0644 1 "), std::string::npos);
}

// Every change to a signed tree after signing must fail the check.
struct Tampering {
    // Also used as the test's name suffix, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::function<void(const fs::path&)> change;
};

class TamperedBundleTest : public BundleSignatureTest,
                           public ::testing::WithParamInterface<Tampering> {};

// SIGNATURE and key stay as they were. The exact text matters: an unreadable signature or a
// refused link would also fail, but for another reason than the changed content.
TEST_P(TamperedBundleTest, FailsVerification) {
    GetParam().change(bundle_);
    const auto verified = verify_bundle(bundle_, key_.public_key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().full_text(), "Inhalt passt nicht zur Signatur");
}

// The two folder cases involve empty folders, which a listing of files alone would miss.
INSTANTIATE_TEST_SUITE_P(
    Changes, TamperedBundleTest,
    ::testing::Values(
        Tampering{"ExtraFile", [](const fs::path& b) { write_file(b / "usr/bin/extra", "x"); }},
        Tampering{"ExtraFolder", [](const fs::path& b) { fs::create_directory(b / "plugins"); }},
        Tampering{"MissingFile", [](const fs::path& b) { fs::remove(b / "models/detector.onnx"); }},
        Tampering{"MissingFolder", [](const fs::path& b) { fs::remove(b / "models/empty"); }},
        Tampering{"ChangedContent",
                  [](const fs::path& b) {
                      write_file(b / "usr/bin/kestrovane", "#!/bin/sh\nrm -rf ~\n", 0755);
                  }},
        Tampering{"SameSizeContent",
                  [](const fs::path& b) {
                      // The text has to stay as long as the one the fixture writes, so that the
                      // size field agrees and only the content can give the change away.
                      write_file(b / "usr/lib/libkestrovane.so.1", "library 6.6.6");
                  }},
        Tampering{"ChangedMode",
                  [](const fs::path& b) {
                      fs::permissions(b / "usr/lib/libkestrovane.so.1", fs::perms(0755));
                  }},
        Tampering{"ChangedFolderMode",
                  [](const fs::path& b) { fs::permissions(b / "usr", fs::perms(0700)); }},
        Tampering{"ChangedLinkTarget",
                  [](const fs::path& b) {
                      // A link cannot be created over an existing path, so the old one goes first.
                      // The new target, usr/lib/../bin/kestrovane, is still inside the bundle;
                      // otherwise the link rule would refuse the tree and the expected text would
                      // differ.
                      fs::remove(b / "usr/lib/libkestrovane.so");
                      fs::create_symlink("../bin/kestrovane", b / "usr/lib/libkestrovane.so");
                  }},
        Tampering{"FileReplacedByLink",
                  [](const fs::path& b) {
                      // The entry changes its kind from f to l; the target again stays inside the
                      // bundle, so the signature is what fails.
                      fs::remove(b / "models/detector.onnx");
                      fs::create_symlink("../usr/lib/libkestrovane.so.1",
                                         b / "models/detector.onnx");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleSignatureTest, DamagedSignatureFileFails) {
    const fs::path file = bundle_ / "SIGNATURE";
    std::string text = read_file(file);
    // 8 is the length of "ed25519 ", so this is the first character of the signature value.
    const std::size_t at = text.find("ed25519 ") + 8;

    std::string flipped = text;
    // One digit is exchanged for another, '0' for '1' and anything else for '0'. The value always
    // changes but the file stays readable, which leads to the mismatch text and not to the
    // unreadable one.
    flipped[at] = flipped[at] == '0' ? '1' : '0';
    write_file(file, flipped);
    auto verified = verify_bundle(bundle_, key_.public_key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().full_text(), "Inhalt passt nicht zur Signatur");

    // A different format number, the good text without its last byte, the good text with a line
    // added, and an empty file. They start from the undamaged text, so the layout alone is at
    // fault.
    for (const std::string& garbage :
         {std::string("kestrovane-signature 2\n"), text.substr(0, text.size() - 1),
          text + "extra\n", std::string{}}) {
        write_file(file, garbage);
        verified = verify_bundle(bundle_, key_.public_key);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error().full_text(), "SIGNATURE unlesbar");
    }

    fs::remove(file);
    EXPECT_FALSE(verify_bundle(bundle_, key_.public_key).has_value());
}

TEST_F(BundleSignatureTest, AnotherSignersKeyFails) {
    const TestKey other = make_test_key();
    // The file is intact, so the answer comes from comparing key ids, and the message names both.
    auto verified = verify_bundle(bundle_, other.public_key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().full_text(), "signiert mit Schlüssel " + key_id(key_.public_key) +
                                                ", erwartet " + key_id(other.public_key));

    // Re-signed by the other key: the original key no longer verifies it.
    sign_with(bundle_, other, "2.0.0");
    // Signing again over an existing SIGNATURE works because the listing leaves that file out.
    EXPECT_TRUE(verify_bundle(bundle_, other.public_key).has_value());
    EXPECT_FALSE(verify_bundle(bundle_, key_.public_key).has_value());
}

TEST_F(BundleSignatureTest, SignatureCopiedFromAnotherKeyIdFails) {
    // The key id line is part of the signed message: relabelling a signature breaks it.
    const TestKey other = make_test_key();
    const fs::path file = bundle_ / "SIGNATURE";
    std::string text = read_file(file);
    const std::string id = key_id(key_.public_key);
    // After the exchange the label agrees with the key passed in, so comparing ids no longer stops
    // the check and the signature itself has to fail.
    text.replace(text.find(id), id.size(), key_id(other.public_key));
    write_file(file, text);
    EXPECT_FALSE(verify_bundle(bundle_, other.public_key).has_value());
}

TEST_F(BundleSignatureTest, TheVersionIsSignedAndGivenBack) {
    // Comparing the result with a string holds only if verification succeeded and returned exactly
    // this version.
    EXPECT_EQ(verify_bundle(bundle_, key_.public_key), "2.0.0");
    EXPECT_EQ(read_signature(bundle_)->version, "2.0.0");

    // An older release relabelled as a newer one: the version line is part of the signed message.
    const fs::path file = bundle_ / "SIGNATURE";
    std::string text = read_file(file);
    // 13 is the length of "version 2.0.0".
    text.replace(text.find("version 2.0.0"), 13, "version 9.0.0");
    write_file(file, text);
    const auto verified = verify_bundle(bundle_, key_.public_key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().full_text(), "Inhalt passt nicht zur Signatur");
}

TEST_F(BundleSignatureTest, OnlyAVersionCanBeSigned) {
    // Empty, not starting with a digit, with a space, with a newline, and with a control
    // character. The version becomes a line of SIGNATURE, where a newline would start another one.
    for (const char* bad : {"", "x1.0", "1.0 beta", "1.0\n", "1.\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sign_bundle(bundle_, key_.private_pem, bad).has_value());
    }
}

// Trees that may not be signed nor verified at all.
TEST_F(BundleSignatureTest, UnsafeTreesHaveNoListing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // From usr/x, the first ".." of "../../outside" reaches the bundle's top and the second leaves
    // it. The path that leaves and re-enters is refused although it ends inside, since it holds
    // only while the bundle folder keeps its name.
    const Case cases[] = {
        {"setuid", [](const fs::path& b) { ::chmod((b / "usr/bin/kestrovane").c_str(), 04755); },
         "Sonderrechte"},
        {"setgid folder", [](const fs::path& b) { ::chmod((b / "usr").c_str(), 02755); },
         "Sonderrechte"},
        {"absolute link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "x"); },
         "Verweis zeigt aus dem Paket"},
        {"climbing link",
         [](const fs::path& b) { fs::create_symlink("../../outside", b / "usr/x"); },
         "Verweis zeigt aus dem Paket"},
        {"leave and re-enter",
         [](const fs::path& b) { fs::create_symlink("../Kestrovane.app/usr", b / "x"); },
         "Verweis zeigt aus dem Paket"},
        // Each link alone stays inside; followed through the first, the second climbs out.
        {"chain of links",
         [](const fs::path& b) {
             fs::create_directories(b / "a/b");
             fs::create_symlink("../..", b / "a/b/up");
             // Read as text, up/../x is a/b/x and looks harmless. Followed on disk, up leads to
             // the bundle's top, and the ".." after it goes one folder above.
             fs::create_symlink("up/../x", b / "a/b/c");
         },
         "Verweis zeigt aus dem Paket"},
        {"fifo", [](const fs::path& b) { ::mkfifo((b / "pipe").c_str(), 0644); },
         "weder Datei, Ordner noch Verweis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, since the changes are not undone; of the fixture only the
        // key is used.
        core::testing::TempDir dir("kv-unsafe");
        const fs::path bundle = dir.path() / "Kestrovane.app";
        make_bundle_tree(bundle, "1");
        c.make(bundle);
        const auto listing = bundle_listing(bundle);
        ASSERT_FALSE(listing.has_value());
        EXPECT_NE(listing.error().full_text().find(c.reason), std::string::npos)
            << listing.error().full_text();
        // Signing refuses the same trees, so no signature comes into being for a bundle that could
        // not be listed when verified.
        EXPECT_FALSE(sign_bundle(bundle, key_.private_pem, "1").has_value());
    }
}

TEST_F(BundleSignatureTest, SigningToolWritesTheSignatureAndPrintsTheKeyId) {
    const TestKey other = make_test_key();
    // The key lies beside the bundle; inside, it would become one of the signed files.
    const fs::path pem = dir_.path() / "key.pem";
    write_file(pem, other.private_pem, 0600);
    const std::string command = std::string(KESTROVANE_SIGN_RELEASE) + " '" + bundle_.string() +
                                "' '" + pem.string() + "' 2.1.0";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    // The result is kept and asserted only after pclose, so the pipe is closed and the child
    // waited for even when nothing was printed.
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(::pclose(pipe), 0);
    ASSERT_TRUE(got);
    // popen captures standard output only, so this is all the program may print there first: the
    // id and a newline.
    EXPECT_EQ(std::string(line), key_id(other.public_key) + "\n");
    EXPECT_EQ(verify_bundle(bundle_, other.public_key), "2.1.0");

    // The command is reused with the same key path, now holding text that is no key; a non-zero
    // status is the program's report of failure.
    write_file(pem, "not a key");
    EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace kestrovane::updater
