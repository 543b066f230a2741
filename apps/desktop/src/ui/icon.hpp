#pragma once

// The embedded icons drawn in one colour: "currentColor" in the SVG becomes the colour. Pixmaps
// are cached per (name, colour, size, device pixel ratio).

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <string>
#include <string_view>

namespace kestrovane::ui {

// SVG text drawn in one colour: every "currentColor" becomes the colour, its alpha the opacity.
QPixmap tinted_svg_pixmap(std::string_view svg, const QColor& colour, int size,
                          qreal device_pixel_ratio);

// "icons/<name>.svg" at size×size logical pixels; a null pixmap for an unknown name.
QPixmap icon_pixmap(std::string_view name, const QColor& colour, int size,
                    qreal device_pixel_ratio);

// An embedded SVG drawn as it is (the product mark), size×size logical pixels; null when unknown.
QPixmap asset_pixmap(std::string_view path, int size, qreal device_pixel_ratio);

// A fixed-size widget showing one embedded SVG as it is.
class SvgView final : public QWidget {
    Q_OBJECT

public:
    SvgView(std::string path, int size, QWidget* parent = nullptr);
    [[nodiscard]] const std::string& path() const { return path_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string path_;
    int size_;
};

// A fixed-size widget showing one icon.
class IconView final : public QWidget {
    Q_OBJECT

public:
    IconView(std::string name, QColor colour, int size, QWidget* parent = nullptr);
    void set_icon(std::string name, QColor colour);
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    QColor colour_;
    int size_;
};

}  // namespace kestrovane::ui
