#pragma once

// The header bar's update badge: a pill with the sparkles icon and a short text.

#include <QString>
#include <string>

#include "ui/blocks/clickable.hpp"

class QLabel;

namespace kestrovane::ui {

class IconView;

struct BadgeLook {
    QString label;
    std::string background;
    std::string hover_background;  // empty: no hover look
    std::string foreground;
    bool clickable = false;
    bool operator==(const BadgeLook&) const = default;
};

class Badge final : public Clickable {
    Q_OBJECT

public:
    Badge(const QString& id, QWidget* parent = nullptr);
    void set_look(const BadgeLook& look);
    [[nodiscard]] const BadgeLook& look() const { return look_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BadgeLook look_;
    IconView* icon_;
    QLabel* label_;
};

}  // namespace kestrovane::ui
