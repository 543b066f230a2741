#include "view/form/option_group.hpp"

namespace kestrovane::view::form {

struct OptionGroup::Impl {};

OptionGroup::OptionGroup(const QString& id, std::vector<Option>, std::function<void(std::uint8_t)>,
                         QWidget* parent)
    : QWidget(parent), impl_(std::make_shared<Impl>()) {
    setObjectName(id);
}
void OptionGroup::refresh(std::uint8_t, const std::vector<QString>&) {}
void OptionGroup::refresh(std::uint8_t) {}
QWidget* OptionGroup::button(std::size_t) const { return nullptr; }
std::size_t OptionGroup::size() const { return 0; }
std::optional<std::size_t> OptionGroup::selected() const { return std::nullopt; }
int OptionGroup::heightForWidth(int) const { return 32; }

}  // namespace kestrovane::view::form
