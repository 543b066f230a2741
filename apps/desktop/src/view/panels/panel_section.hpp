#pragma once

// One card of the settings panel as the panel holds it: the widget it places, and how the card
// brings itself in line with the view (values, texts in the language in effect, what shows).

#include <QWidget>
#include <functional>

namespace kestrovane::view::panels {

struct PanelSection {
    QWidget* widget = nullptr;
    std::function<void()> refresh;
};

}  // namespace kestrovane::view::panels
