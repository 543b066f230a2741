#pragma once

// The picture of the censored output: the main window's preview card and the output window both
// show one. It reads the engine's last frame and detection rectangles from Shared at each paint.
//
// Thread rules: UI thread only. The engine writes the frame and the rectangles under their own
// mutexes; a paint holds each only to retain the frame or copy the rectangles. In the off and
// paused modes with a source it touches neither (nothing to show, and the engine keeps no frames
// then unless the output window is open).

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "kestrovane/engine/shared.hpp"

namespace kestrovane::preview {

// Preview modes: 2 live, 1 turned off in the settings, 0 paused (the window is in the background).
inline constexpr std::uint8_t kModePaused = 0;
inline constexpr std::uint8_t kModeOff = 1;
inline constexpr std::uint8_t kModeLive = 2;

struct Look {
    float aspect = 16.0f / 9.0f;  // width / height of the output
    std::uint8_t mode = kModeLive;
    bool show_detections = false;  // outline what the checks found
    bool has_source = false;       // a source is chosen
    bool bare = false;             // the output window's form: no rounding, shadow or placeholders
    bool operator==(const Look&) const = default;
};

class Preview final : public QWidget {
    Q_OBJECT

public:
    Preview(std::shared_ptr<engine::Shared> shared, Look look, QWidget* parent = nullptr);
    ~Preview() override;

    [[nodiscard]] const Look& look() const { return look_; }
    // Takes the new look and repaints when it differs.
    void set_look(const Look& look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<engine::Shared> shared_;
    Look look_;
};

}  // namespace kestrovane::preview
