#pragma once

// The main window's widget tree, built once by MainView::build_ui; MainView::render brings it in
// line with the view state.

namespace kestrovane::view {

class MainWindowUi {
public:
    virtual ~MainWindowUi() = default;
};

}  // namespace kestrovane::view
