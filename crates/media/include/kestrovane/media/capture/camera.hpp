#pragma once
// Camera capture through V4L2.
//
// Cameras are the /dev/video* nodes that can capture video by streaming, except the program's
// own virtual camera ("Kestrovane Camera"). Frames in YUYV, MJPEG or NV12 are converted to BGRA
// and pushed into the engine's sink at the camera's own size and rate. Camera "permission" on
// Linux is whether the device nodes can be opened: EACCES is the denied state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

/// The name the program's own virtual camera carries; never offered as a source.
inline constexpr const char* kOwnCameraName = "Kestrovane Camera";

struct CameraDevice {
    std::filesystem::path path;  ///< /dev/videoN
    std::string name;            ///< the driver's card name
    std::string manufacturer;    ///< driver and bus, e.g. "uvcvideo (usb-0000:00:14.0-1)"
    std::string unique_id;       ///< bus info and card name, stable while the device stays plugged
                                 ///< into the same port
};

/// Capture-capable cameras in /dev, ordered by node number, without the own virtual camera.
std::vector<CameraDevice> camera_devices();
/// The same for another device folder (tests).
std::vector<CameraDevice> camera_devices_in(const std::filesystem::path& dev_dir);

/// The camera authorisation status in AVFoundation's numbering: 3 authorised; 2 denied (every
/// video node refuses us with EACCES or EPERM). No video node at all counts as authorised.
enum class CameraAuthorization : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3
};
CameraAuthorization camera_authorization_status();
CameraAuthorization camera_authorization_status_in(const std::filesystem::path& dev_dir);

/// Logs "Kamera-Zugriff: true" or "…false" at info level and returns; it neither blocks nor
/// fails. Nothing keeps the answer: callers ask `camera_authorization_status` again.
void request_camera_permission();

/// One running camera, read by the thread "kestrovane-camera".
class CameraCapture {
public:
    /// Opens the camera whose unique id equals `unique_id` (byte for byte). Tries 3840×2160, then
    /// 1920×1080, then the largest size the device lists (its current format when it lists none).
    /// Errors: "Kamera nicht gefunden", "Kamera: " + the system's reason (EACCES: permission
    /// denied), "Kamera kann nicht verwendet werden" (no usable format), "Kamera-Ausgabe nicht
    /// möglich" (streaming cannot start).
    static core::Result<CameraCapture> start(const std::string& unique_id, FrameSink sink);
    /// The same, searching another device folder (tests).
    static core::Result<CameraCapture> start_in(const std::filesystem::path& dev_dir,
                                                const std::string& unique_id, FrameSink sink);

    CameraCapture(CameraCapture&&) noexcept = default;
    CameraCapture& operator=(CameraCapture&& other) noexcept;
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;
    /// Stops streaming (once), joins the thread and closes the device.
    ~CameraCapture();

    struct Device;

private:
    CameraCapture() = default;
    void stop();
    std::shared_ptr<Device> device_;
    core::NamedThread thread_;
};

}  // namespace kestrovane::media
