#pragma once

// The censor colour swatches: one 26 × 26 circle per palette colour ("color-<n>"), a 2 px border
// that is white on the swatch equal to censor_color and transparent elsewhere. A click runs
// MainView::swatch_clicked with the swatch's colour. The caller lays them in its row.
//
// Thread rules: UI thread only.

#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "view/main_view.hpp"

namespace kestrovane::view::form {

using Rgb = std::array<std::uint8_t, 3>;

class ColorSwatch final : public QWidget {
    Q_OBJECT

public:
    ColorSwatch(MainView& view, std::size_t position, Rgb colour, QWidget* parent = nullptr);
    void refresh(const Rgb& current);
    [[nodiscard]] bool marked() const { return marked_; }
    [[nodiscard]] const Rgb& colour() const { return colour_; }
    [[nodiscard]] QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MainView& view_;
    Rgb colour_;
    bool marked_ = false;
};

// One swatch per palette colour, in palette order.
[[nodiscard]] std::vector<ColorSwatch*> color_swatches(MainView& view,
                                                       const std::vector<Rgb>& palette);

}  // namespace kestrovane::view::form
