#pragma once

// The sources column at the left of the main window's body (300 px): title and refresh button,
// the kind tabs, the permission banner when one applies, and the list of the current tab's
// sources with the selected one marked. Built once; refresh() brings it in line with the view
// (MainView::render calls it on every render). It keeps nothing of its own: the tab, the listing
// flag, the list and the selection live in the view and its settings.
//
// Thread rules: UI thread only.

#include <QWidget>
#include <memory>
#include <vector>

class QLabel;

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

class SourceBanner;
class SourceRow;

class SourcesPanel final : public QWidget {
    Q_OBJECT

public:
    explicit SourcesPanel(MainView& view, QWidget* parent = nullptr);
    ~SourcesPanel() override;
    void refresh();

    // --- the parts tests look at (the controls themselves are found by their ids) -----------
    [[nodiscard]] QLabel* empty_text() const;
    [[nodiscard]] SourceBanner* screen_banner() const;
    [[nodiscard]] SourceBanner* camera_banner() const;
    // The rows the current tab shows, in list order.
    [[nodiscard]] std::vector<SourceRow*> shown_rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts;
    MainView& view_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kestrovane::view::panels
