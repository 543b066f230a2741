#include "view/panels/sources_panel.hpp"

#include "view/main_view.hpp"

namespace kestrovane::view::panels {

struct SourcesPanel::Parts {};

SourcesPanel::SourcesPanel(MainView& view, QWidget* parent)
    : QWidget(parent), view_(view), parts_(std::make_unique<Parts>()) {
    setObjectName("sources");
}
SourcesPanel::~SourcesPanel() = default;
void SourcesPanel::refresh() {}
void SourcesPanel::paintEvent(QPaintEvent*) {}

}  // namespace kestrovane::view::panels
