#pragma once

// A pill-shaped button 34 px high: outlined (grey border, white when hovered) or filled with the
// accent (lighter when hovered).

#include <QString>
#include <functional>

#include "ui/blocks/clickable.hpp"

namespace kestrovane::ui {

class PillButton final : public Clickable {
    Q_OBJECT

public:
    enum class Kind { Outline, Accent };

    PillButton(const QString& id, const QString& label, Kind kind, std::function<void()> handler,
               QWidget* parent = nullptr);
    [[nodiscard]] const QString& label() const { return label_; }
    // A caption that follows state or language; a no-op when unchanged.
    void set_label(const QString& label);
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    Kind kind_;
};

PillButton* outline_button(const QString& id, const QString& label, std::function<void()> handler,
                           QWidget* parent = nullptr);
PillButton* accent_button(const QString& id, const QString& label, std::function<void()> handler,
                          QWidget* parent = nullptr);

}  // namespace kestrovane::ui
