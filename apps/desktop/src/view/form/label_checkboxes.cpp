#include "view/form/label_checkboxes.hpp"

namespace kestrovane::view::form {

LabelCheckboxes::LabelCheckboxes(MainView& view, std::vector<core::Label> categories,
                                 QWidget* parent)
    : QWidget(parent), view_(view), categories_(std::move(categories)) {}
void LabelCheckboxes::refresh() {}
ui::ToggleSwitch* LabelCheckboxes::toggle(core::Label) const { return nullptr; }

}  // namespace kestrovane::view::form
