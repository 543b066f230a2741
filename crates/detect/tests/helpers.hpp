#pragma once

// Shared fixtures of the detection tests: the paths of the generated and real models, and the
// test-support helpers under the names the tests use.

#include <filesystem>

#include <gtest/gtest.h>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::detect::testing {

namespace fs = std::filesystem;

using core::testing::EnvGuard;
using core::testing::LogCapture;
using core::testing::TempDir;

inline fs::path test_models() { return fs::path(KESTROVANE_TEST_MODELS); }
inline fs::path real_models() { return fs::path(KESTROVANE_SOURCE_MODELS); }

// The real text models must be installed (scripts/setup.sh); a missing one fails the test loudly.
inline void require_text_models() {
    for (const char* name : {"ocr-det.onnx", "ocr-rec.onnx"}) {
        ASSERT_TRUE(fs::is_regular_file(real_models() / name))
            << real_models() / name << " is missing: run scripts/setup.sh";
    }
}

}  // namespace kestrovane::detect::testing
