#pragma once

// One row of the Hotkeys card: the action's name at the left and, at the right, the clickable key
// cap "hk-<slot>" showing the slot's hotkey, or the prompt while this slot is being recorded. A
// click arms the slot, or disarms it when it is the armed one (MainView::hotkey_button_clicked).
//
// Thread rules: UI thread only.

#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;

namespace kestrovane::ui {
class Clickable;
class KeyCap;
}  // namespace kestrovane::ui

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

class HotkeyButton final : public QWidget {
    Q_OBJECT

public:
    HotkeyButton(MainView& view, std::uint8_t slot, QWidget* parent = nullptr);

    // `recording` is the slot the view is recording (kNone for none); `hotkey` the slot's string.
    void refresh(std::uint8_t recording, const QString& name, const std::string& hotkey);

    [[nodiscard]] std::uint8_t slot() const { return slot_; }
    [[nodiscard]] QLabel* name() const { return name_; }
    [[nodiscard]] ui::Clickable* button() const { return button_; }
    [[nodiscard]] ui::KeyCap* cap() const { return cap_; }
    // Whether the cap shows the prompt rather than the hotkey.
    [[nodiscard]] bool prompting() const { return prompting_; }

private:
    std::uint8_t slot_;
    QLabel* name_;
    ui::Clickable* button_;
    ui::KeyCap* cap_;
    bool prompting_ = false;
};

}  // namespace kestrovane::view::panels
