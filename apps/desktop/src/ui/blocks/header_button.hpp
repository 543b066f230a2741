#pragma once

// A switch of the status header: icon, label over state text, and the hotkey's key cap when it
// has one. On, it is tinted with its colour.

#include <QString>
#include <string>

#include "ui/blocks/clickable.hpp"

class QLabel;
class QHBoxLayout;

namespace kestrovane::ui {

class IconView;
class KeyCap;

struct HeaderButtonLook {
    std::string icon;
    QString label;
    QString state_text;
    QString key_cap;  // empty: none
    bool on = false;
    std::string on_colour;  // "#RRGGBB"
    bool operator==(const HeaderButtonLook&) const = default;
};

class HeaderButton final : public Clickable {
    Q_OBJECT

public:
    HeaderButton(const QString& id, const HeaderButtonLook& look, QWidget* parent = nullptr);
    void set_look(const HeaderButtonLook& look);
    [[nodiscard]] const HeaderButtonLook& look() const { return look_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] QLabel* state_label() const { return state_; }
    [[nodiscard]] KeyCap* key_cap() const { return key_cap_; }
    [[nodiscard]] IconView* icon() const { return icon_; }
    // The fill at the current look and hover state.
    [[nodiscard]] QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeaderButtonLook look_;
    bool applied_ = false;
    QHBoxLayout* row_;
    IconView* icon_;
    QLabel* label_;
    QLabel* state_;
    KeyCap* key_cap_;
};

}  // namespace kestrovane::ui
