#include "view/panels/service_sections.hpp"

#include "view/main_view.hpp"

namespace kestrovane::view::panels {

std::vector<PanelSection> service_sections(MainView&) { return {}; }

}  // namespace kestrovane::view::panels
