#pragma once
// A fresh private folder under the system's temporary folder, removed with everything in it when
// dropped.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrovane::core::testing {

class TempDir {
public:
    // mkdtemp picks a name no other test (nor another run of this one) holds and makes the
    // folder mode 0700. The prefix only tells a left-over folder's origin.
    explicit TempDir(std::string_view prefix = "kv-test") {
        std::string templ =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kestrovane::core::testing
