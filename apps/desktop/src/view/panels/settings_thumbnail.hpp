#pragma once

// The censor picture's thumbnail: a 56 × 56 rounded box filled with the censor colour (so a
// transparent picture shows the colour behind it) holding the picture fitted into 44 × 44.
//
// Thread rules: UI thread only.

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrovane::view::panels {

class CensorThumbnail final : public QWidget {
    Q_OBJECT

public:
    explicit CensorThumbnail(QWidget* parent = nullptr);
    // Reads the file again only when the path or its modification time changed; a file that
    // cannot be read leaves only the colour.
    void show_image(const std::optional<std::filesystem::path>& image,
                    std::array<std::uint8_t, 3> colour);
    [[nodiscard]] const QImage& picture() const { return picture_; }
    [[nodiscard]] QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::filesystem::path> loaded_path_;
    std::filesystem::file_time_type loaded_time_{};
    QImage picture_;
    QColor colour_;
};

}  // namespace kestrovane::view::panels
