// The runtime library comes from a newer release than the headers; it must still serve the API
// version the headers ask for, or every model load would fail at start.

#include <gtest/gtest.h>

#include <onnxruntime_c_api.h>

#include <string>

namespace {

TEST(OnnxRuntime, ServesTheHeadersApiVersion) {
    const OrtApiBase* base = OrtGetApiBase();
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->GetApi(ORT_API_VERSION), nullptr);
    const std::string version = base->GetVersionString();
    EXPECT_EQ(version.rfind("1.30", 0), 0u) << version;
}

}  // namespace
