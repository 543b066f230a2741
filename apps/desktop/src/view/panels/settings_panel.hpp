#pragma once

// The settings column at the right of the main window's body (360 px, scrolls vertically, id
// "settings"): the title, Output, Detection, Personal info, Censor, Categories, the service
// sections (Hotkeys, Discord when configured, Language, Updates, Legal, Debug) and the engine
// notices. Built once; refresh() brings every card in line with the view and the language in
// effect (MainView::render calls it on every render).
//
// Thread rules: UI thread only.

#include <QScrollArea>
#include <memory>

class QLabel;

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

class SettingsPanel final : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsPanel(MainView& view, QWidget* parent = nullptr);
    ~SettingsPanel() override;
    void refresh();
    // The scrolled column holding the title, the cards and the notices, in order.
    [[nodiscard]] QWidget* column() const;

protected:
    bool event(QEvent* event) override;

private:
    struct Parts;
    MainView& view_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kestrovane::view::panels
