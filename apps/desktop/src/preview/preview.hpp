#pragma once

// The picture of the censored output: the main window's preview card and the output window both
// show one. It reads the engine's last frame and detection rectangles from Shared at each paint.
//
// Thread rules: UI thread only. The engine writes the frame and the rectangles under their own
// mutexes; a paint holds each only to retain the frame or copy the rectangles. In the off and
// paused modes with a source it touches neither (nothing to show, and the engine keeps no frames
// then unless the output window is open).

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrovane/engine/shared.hpp"
#include "preview/picture.hpp"

class QPainter;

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

// What fills the frame box.
enum class Content : std::uint8_t {
    Black,    // nothing (the output window before the first frame)
    Picture,  // the frame
    Off,      // "Preview off"
    Paused,   // "Preview paused"
    Nothing,  // "Nothing to stream yet"
};

// The box's content for a look, given whether a picture is there to show.
Content choose_content(const Look& look, bool picture);

// The placeholder's title and text in the current language; empty for Black and Picture.
struct PlaceholderTexts {
    std::string_view title;
    std::string_view text;
};
PlaceholderTexts placeholder_texts(Content content);

class Preview final : public QWidget {
    Q_OBJECT

public:
    Preview(std::shared_ptr<engine::Shared> shared, Look look, QWidget* parent = nullptr);
    ~Preview() override;

    [[nodiscard]] const Look& look() const { return look_; }
    // Takes the new look and repaints when it differs.
    void set_look(const Look& look);

    // What the last paint drew, in widget coordinates (for tests and diagnostics).
    struct Painted {
        Content content = Content::Black;
        QRectF box;
        std::vector<QRectF> outlines;
    };
    [[nodiscard]] const Painted& last_painted() const { return painted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint_placeholder(QPainter& painter, const QRectF& box, Content content) const;
    const QImage& shadow(QSize box, qreal device_pixel_ratio);

    std::shared_ptr<engine::Shared> shared_;
    Look look_;
    Picture picture_;
    std::vector<core::CensorRect> rects_;  // copy of the engine's list, reused across paints
    QImage shadow_;  // the two drop shadows around a box of shadow_box_, drawn once per size
    QSize shadow_box_;
    qreal shadow_ratio_ = 0;
    Painted painted_;
};

}  // namespace kestrovane::preview
