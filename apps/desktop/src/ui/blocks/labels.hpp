#pragma once

// Text pieces: a plain label in a palette colour and font, and a one-line label that elides.

#include <QLabel>
#include <QWidget>
#include <string_view>

namespace kestrovane::ui {

// A QLabel in the UI font at `px`/`weight` and the colour `hex`; plain text only.
QLabel* text_label(const QString& text, double px, int weight, std::string_view hex,
                   QWidget* parent = nullptr);
// Lets the label be narrower than its text: it wraps into the width it gets, and its height
// follows its lines (height for width), so the row or column holding it grows with them.
QLabel* wrapping(QLabel* label);
// Sets the text colour of a label made by text_label.
void set_text_colour(QLabel* label, std::string_view hex);

// One line that ends in "…" when it does not fit; it may be squeezed to nothing.
class ElidedLabel final : public QWidget {
    Q_OBJECT

public:
    ElidedLabel(const QString& text, double px, int weight, std::string_view hex,
                QWidget* parent = nullptr);
    void set_text(const QString& text);
    void set_colour(std::string_view hex);
    [[nodiscard]] const QString& text() const { return text_; }
    // The text as painted at the current width.
    [[nodiscard]] QString shown_text() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

}  // namespace kestrovane::ui
