#pragma once

// A hotkey's label on a small dark key.

#include <QColor>
#include <QWidget>
#include <string_view>

namespace kestrovane::ui {

class KeyCap final : public QWidget {
    Q_OBJECT

public:
    explicit KeyCap(const QString& text, QWidget* parent = nullptr);
    void set_text(const QString& text);
    // The cap's fill and text colours ("#RRGGBB" or "#RRGGBBAA"); the default is the dark key.
    void set_colours(std::string_view background, std::string_view text);
    [[nodiscard]] const QColor& background() const { return background_; }
    [[nodiscard]] const QColor& text_colour() const { return text_colour_; }
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor background_;
    QColor text_colour_;
};

}  // namespace kestrovane::ui
