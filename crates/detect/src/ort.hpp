#pragma once

// Access to the ONNX Runtime function table for this component's sources, the owners of the
// runtime objects only they see, and the one way a runtime status becomes a result.

#include <onnxruntime_c_api.h>

#include "kestrovane/core/error.hpp"
#include "kestrovane/detect/ort_owner.hpp"

namespace kestrovane::detect {

const OrtApi& ort();

// A failed status becomes an error whose message is the runtime's own text; the status is released
// either way:
//   KV_TRY(ort_check(ort().CreateSessionOptions(options.out())));
[[nodiscard]] core::Result<void> ort_check(OrtStatus* status);

namespace ort_release {
void session_options(OrtSessionOptions* object) noexcept;
void type_info(OrtTypeInfo* object) noexcept;
void tensor_info(OrtTensorTypeAndShapeInfo* object) noexcept;
}  // namespace ort_release

using SessionOptionsOwner = OrtOwner<OrtSessionOptions, ort_release::session_options>;
using TypeInfoOwner = OrtOwner<OrtTypeInfo, ort_release::type_info>;
using TensorInfoOwner = OrtOwner<OrtTensorTypeAndShapeInfo, ort_release::tensor_info>;

}  // namespace kestrovane::detect
