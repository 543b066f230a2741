/*
 * Maps a source's variant to its tab and its icon name with one lambda per alternative, so a new
 * alternative has to be handled in both functions before they compile.
 */
#include "view/panels/source_kind.hpp"

#include <variant>

#include "view/main_view.hpp"

namespace kestrovane::view::panels {

namespace {

// Merges several lambdas into one callable for std::visit. The using line puts their call
// operators into one overload set; without it the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::uint8_t source_kind(const core::SourceId& id) {
    return std::visit(Overloaded{
                          [](const core::SourceId::Display&) { return kTabDisplays; },
                          [](const core::SourceId::Window&) { return kTabWindows; },
                          [](const core::SourceId::Camera&) { return kTabCameras; },
                          [](const core::SourceId::TestPattern&) { return kTabDisplays; },
                      },
                      id.value);
}

// The views refer to string literals, so they stay valid after the id is gone.
std::string_view source_icon(const core::SourceId& id) {
    return std::visit(
        Overloaded{
            [](const core::SourceId::Display&) { return std::string_view("monitor"); },
            [](const core::SourceId::Window&) { return std::string_view("window"); },
            [](const core::SourceId::Camera&) { return std::string_view("camera"); },
            [](const core::SourceId::TestPattern&) { return std::string_view("sparkles"); },
        },
        id.value);
}

}  // namespace kestrovane::view::panels
