#pragma once

// The base of the small controls: tracks hover for the hover colours and runs its handler when a
// left press is released over it.

#include <QWidget>
#include <functional>

namespace kestrovane::ui {

class Clickable : public QWidget {
    Q_OBJECT

public:
    explicit Clickable(QWidget* parent = nullptr);

    void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }
    // A control that does nothing on click keeps the arrow cursor.
    void set_clickable(bool clickable);
    [[nodiscard]] bool clickable() const { return clickable_; }
    [[nodiscard]] bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Called when the hover state changed; the default repaints.
    virtual void hover_changed();

private:
    std::function<void()> handler_;
    bool clickable_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace kestrovane::ui
