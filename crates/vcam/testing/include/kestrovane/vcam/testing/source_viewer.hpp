#pragma once
// Watches the virtual camera's source stream the way a streaming program does: it finds the
// device, starts the source stream, and does both again whenever the camera program went away.
// Test and benchmark support only; no program links it. One thread at a time.

#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/vcam/virtual_camera.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace kestrovane::vcam::testing {

class SourceViewer {
public:
    // The next frame within `timeout`; none when none came, also while the camera program is
    // away (the wait is then a short pause before the next try).
    std::optional<camera_service::SourceFrame> next(std::chrono::milliseconds timeout) {
        if (!client_ || !client_->connected()) {
            client_.reset();
            if (!subscribe()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return std::nullopt;
            }
        }
        auto frame = client_->receive_frame(timeout);
        if (!frame || !frame->image) return std::nullopt;
        return frame;
    }

private:
    bool subscribe() {
        namespace cs = camera_service;
        std::shared_ptr<cs::Client> client;
        if (cs::Client::connect(client) != cs::kOk) return false;
        auto device = find_camera_device();
        if (!device) return false;
        auto streams = cmio_id_list_property(*device, cs::property::kStreams);
        if (streams.empty() || client->start_stream(*device, streams[0]) != cs::kOk) return false;
        client_ = std::move(client);
        return true;
    }

    std::shared_ptr<camera_service::Client> client_;
};

}  // namespace kestrovane::vcam::testing
