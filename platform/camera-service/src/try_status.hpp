#pragma once
// Return-on-failure for functions that answer with a Status, as core's KV_TRY is for those that
// return a Result: evaluates expr (a Status); anything but kOk is returned to the caller as it is.
//   KV_TRY_STATUS(validate_layout(layout));

#include <kestrovane/camera_service/types.hpp>

#define KV_TRY_STATUS(expr)                                                     \
    do {                                                                        \
        if (const ::kestrovane::camera_service::Status kv_try_status_ = (expr); \
            kv_try_status_ != ::kestrovane::camera_service::kOk)                \
            return kv_try_status_;                                              \
    } while (0)
