#pragma once
// A private X server whose screen shows a given picture: the engine captures it as a display
// source, so a road test can put any drawn screen through the whole engine. Xlib stays inside the
// source file; its macros (Status, None, Bool) would clash with the engine's names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrovane::engine::testing {

class DrawnDisplay {
public:
    // Starts Xvfb with one width × height screen and shows `bgra` (rows of width × 4 bytes) on
    // its root window. Nothing, with the reason in `why`, when Xvfb is missing or fails.
    static std::unique_ptr<DrawnDisplay> start(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint8_t>& bgra,
                                               std::string* why);
    ~DrawnDisplay();
    DrawnDisplay(const DrawnDisplay&) = delete;
    DrawnDisplay& operator=(const DrawnDisplay&) = delete;

    // The display's id for core::SourceId::display.
    [[nodiscard]] std::uint32_t id() const;

    struct Impl;

private:
    explicit DrawnDisplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovane::engine::testing
