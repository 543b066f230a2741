#pragma once

// The one owner of an ONNX Runtime object: every object the runtime hands out with a release
// function is kept in an OrtOwner for that function, so no error path can leak or double-release
// it. The release functions are this component's own, so the runtime's header stays out of the
// public ones.

#include <utility>

struct OrtSession;
struct OrtStatus;
struct OrtValue;

namespace kestrovane::detect {

template <class T, void (*Release)(T*) noexcept>
class OrtOwner {
public:
    OrtOwner() = default;
    explicit OrtOwner(T* object) : object_(object) {}
    OrtOwner(OrtOwner&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OrtOwner& operator=(OrtOwner&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    OrtOwner(const OrtOwner&) = delete;
    OrtOwner& operator=(const OrtOwner&) = delete;
    ~OrtOwner() { reset(); }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Releases the held object (if any) and holds object instead.
    void reset(T* object = nullptr) {
        if (object_ != nullptr) Release(object_);
        object_ = object;
    }
    // For the runtime's out-parameters: releases the held object and lets the call fill in the
    // next one.
    [[nodiscard]] T** out() {
        reset();
        return &object_;
    }

private:
    T* object_ = nullptr;
};

namespace ort_release {
void session(OrtSession* object) noexcept;
void status(OrtStatus* object) noexcept;
void value(OrtValue* object) noexcept;
}  // namespace ort_release

using SessionOwner = OrtOwner<OrtSession, ort_release::session>;
using StatusOwner = OrtOwner<OrtStatus, ort_release::status>;

}  // namespace kestrovane::detect
