// Signs a release bundle as the given release version: writes its SIGNATURE with an Ed25519
// private key and prints the key id. The version must be the one latest.json will offer.
//   kestrovane-sign-release <Kestrovane.app folder> <private key .pem> <version>
// A key is made with: openssl genpkey -algorithm ed25519 -out release-key.pem

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kestrovane/updater/bundle_signature.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <Kestrovane.app folder> <private key .pem> <version>\n",
                     argv[0]);
        return 2;
    }
    std::ifstream key_file(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(key_file)),
                          std::istreambuf_iterator<char>());
    if (!key_file) {
        std::fprintf(stderr, "%s: cannot read\n", argv[2]);
        return 1;
    }
    const auto id = kestrovane::updater::sign_bundle(argv[1], pem, argv[3]);
    if (!id) {
        std::fprintf(stderr, "%s\n", id.error().full_text().c_str());
        return 1;
    }
    std::printf("%s\n", id->c_str());
    return 0;
}
