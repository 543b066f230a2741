#pragma once

// An on/off switch 40×22. A click hands the value it showed to the handler; the handler stores
// the negation and the next render shows the new value.

#include <QString>
#include <functional>

#include "ui/blocks/clickable.hpp"

namespace kestrovane::ui {

class ToggleSwitch final : public Clickable {
    Q_OBJECT

public:
    ToggleSwitch(const QString& id, bool on, std::function<void(bool shown)> handler,
                 QWidget* parent = nullptr);
    void set_on(bool on);
    [[nodiscard]] bool on() const { return on_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
};

}  // namespace kestrovane::ui
