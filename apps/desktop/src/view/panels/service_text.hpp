#pragma once

// Small helpers the service cards share: the cards refresh on every render, so a text or colour is
// only handed to Qt when it differs from what the widget shows (a relayout per render would cost
// and would jump the panel under the pointer).
//
// Thread rules: UI thread only.

#include <QLabel>
#include <QString>
#include <string_view>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"

namespace kestrovane::view::panels {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline void set_label_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

inline void set_label_colour(QLabel* label, std::string_view hex) {
    if (label->palette().color(QPalette::WindowText) != ui::color(hex))
        ui::set_text_colour(label, hex);
}

inline void set_shown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

}  // namespace kestrovane::view::panels
