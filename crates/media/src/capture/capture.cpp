/*
 * Starts the capture backend that serves a source id and builds the list such ids are picked from.
 * Starting checks the id's kind, hands the frame sink to exactly one backend and wraps the result
 * in a Capture, so callers handle all kinds alike. The list holds displays, then eligible windows,
 * cameras and the test pattern, and a failed screen query costs only the display and window
 * entries.
 */
#include <algorithm>
#include <string>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/media/capture/capture.hpp"
#include "kestrovane/media/capture/sources.hpp"

namespace kestrovane::media {

namespace {
constexpr const char* kTarget = "kestrovane_media::mac::capture";
}

core::Result<Capture> Capture::start(const core::SourceId& source, const CaptureConfig& config,
                                     FrameSink sink) {
    if (source.is<core::SourceId::Display>() || source.is<core::SourceId::Window>()) {
        auto screen = KV_TRY(ScreenCapture::start(source, config, std::move(sink)));
        return Capture(Source(std::in_place_type<ScreenCapture>, std::move(screen)));
    }
    if (const auto* camera = source.get_if<core::SourceId::Camera>()) {
        auto cam = KV_TRY(CameraCapture::start(camera->unique_id, std::move(sink)));
        return Capture(Source(std::in_place_type<CameraCapture>, std::move(cam)));
    }
    // Whatever is not a display, window or camera lands here, so a new kind of id would start the
    // pattern instead of failing until it gets its own branch.
    auto pattern = KV_TRY(PatternCapture::start(config, std::move(sink)));
    return Capture(Source(std::in_place_type<PatternCapture>, std::move(pattern)));
}

namespace detail {

std::vector<core::SourceInfo> build_source_list(const core::Result<ShareableContent>& content,
                                                const std::vector<CameraDevice>& cameras) {
    using core::i18n::tr;
    std::vector<core::SourceInfo> list;
    if (!content) {
        KV_WARN(kTarget, "Bildschirm-Quellen nicht verfügbar: {}", content.error().message());
    } else {
        for (std::size_t i = 0; i < content->displays.size(); ++i) {
            const DisplayInfo& display = content->displays[i];
            const auto [w, h] = display_pixel_size(display);
            // The first display in the reported order counts as the main one and gets no number,
            // so the second entry reads "Display 2".
            std::string name =
                i == 0 ? std::string(tr("Main display", "Hauptbildschirm"))
                       : std::string(tr("Display", "Bildschirm")) + " " + std::to_string(i + 1);
            list.push_back({core::SourceId::display(display.id), std::move(name),
                            std::to_string(w) + " \u00d7 " + std::to_string(h)});
        }
        std::vector<core::SourceInfo> windows;
        for (const WindowInfo& window : content->windows) {
            if (!window_eligible(window)) continue;
            // A window without a title is listed under its app's name, so name and detail are then
            // equal.
            windows.push_back({core::SourceId::window(window.id, window.app, window.title),
                               window.title.empty() ? window.app : window.title, window.app});
        }
        // Byte-wise comparison: no locale, upper case before lower case.
        std::stable_sort(windows.begin(), windows.end(),
                         [](const core::SourceInfo& a, const core::SourceInfo& b) {
                             // Detail holds the app name, so an app's windows stay together and
                             // are ordered by title within it.
                             if (a.detail != b.detail) return a.detail < b.detail;
                             return a.name < b.name;
                         });
        for (auto& w : windows) list.push_back(std::move(w));
    }
    for (const CameraDevice& camera : cameras) {
        list.push_back(
            {core::SourceId::camera(camera.unique_id), camera.name, camera.manufacturer});
    }
    // Added without any condition, so the list is never empty, even with no screen access and no
    // camera.
    list.push_back({core::SourceId::test_pattern(), std::string(tr("Test pattern", "Testbild")),
                    std::string(tr("Animated bars · no permission needed",
                                   "Animierte Balken · keine Berechtigung nötig"))});
    return list;
}

}  // namespace detail

std::vector<core::SourceInfo> list_sources() {
    return detail::build_source_list(shareable_content(), camera_devices());
}

}  // namespace kestrovane::media
