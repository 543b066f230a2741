#pragma once

// The Personal info card: the text check's master switch, its three kinds of personal text (the
// machine's own names listed as the engine will look for them), and the own-words editor: the
// words as removable chips over a one-line input with its Add button. The input shows the view's
// editor state; the keys themselves reach the editor through the main view.
//
// Thread rules: UI thread only. The first look-up of the machine's names may wait for the host
// and user database once per process.

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "view/panels/panel_section.hpp"

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

// Where the card gets the machine's names on each refresh (the engine's list by default; tests
// hand their own, since the engine's is fixed for the life of the process).
using NamesSource = std::function<std::vector<std::string>()>;

// The names joined with ", ", or "None found" in the language in effect when that is empty.
[[nodiscard]] QString system_names_line(const std::vector<std::string>& names);

[[nodiscard]] PanelSection personal_info_section(MainView& view, NamesSource names = {});

}  // namespace kestrovane::view::panels
