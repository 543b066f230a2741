#pragma once

// Access to the ONNX Runtime function table for this component's sources.

#include <optional>
#include <string>

#include <onnxruntime_c_api.h>

#include "kestrovane/core/error.hpp"

namespace kestrovane::detect {

const OrtApi& ort();
// Turns a failed status into an error with the runtime's message and releases it.
std::optional<core::Error> status_error(OrtStatus* status);
// The runtime's message of a failed status; releases it.
std::string status_message(OrtStatus* status);

}  // namespace kestrovane::detect
