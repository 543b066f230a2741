/*
 * Looks up the ONNX Runtime function table once, turns runtime statuses into results, and supplies
 * the release functions that the owner types call. Every call here goes through ort(), which
 * panics if the runtime does not offer the API version.
 */
#include "ort.hpp"

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"

namespace kestrovane::detect {

const OrtApi& ort() {
    // The header's API version is served by every newer runtime.
    static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (api == nullptr) {
        core::panic(fmt::format("ONNX Runtime bietet API-Version {} nicht an", ORT_API_VERSION));
    }
    return *api;
}

core::Result<void> ort_check(OrtStatus* status) {
    const StatusOwner owner(status);
    // A null status is the runtime's way of reporting success.
    if (!owner) return {};
    // The message text belongs to the status, so it has to be read while owner still holds it.
    return core::fail(ort().GetErrorMessage(owner.get()));
}

namespace ort_release {
void session(OrtSession* object) noexcept { ort().ReleaseSession(object); }
void status(OrtStatus* object) noexcept { ort().ReleaseStatus(object); }
void value(OrtValue* object) noexcept { ort().ReleaseValue(object); }
void session_options(OrtSessionOptions* object) noexcept { ort().ReleaseSessionOptions(object); }
void type_info(OrtTypeInfo* object) noexcept { ort().ReleaseTypeInfo(object); }
void tensor_info(OrtTensorTypeAndShapeInfo* object) noexcept {
    ort().ReleaseTensorTypeAndShapeInfo(object);
}
}  // namespace ort_release

}  // namespace kestrovane::detect
