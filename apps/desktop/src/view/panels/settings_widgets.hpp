#pragma once

// Small pieces the settings panel's sections share: cheap re-texting, a row that wraps its items
// onto further lines, and the tinted notice box.
//
// Thread rules: UI thread only.

#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

class QLabel;

namespace kestrovane::view::panels {

// setText only when the text differs: a refresh runs on every render and must not relayout.
void set_text(QLabel* label, const QString& text);
// The text colour of a label made by ui::text_label, changed only when it differs.
void set_colour(QLabel* label, std::string_view hex);
// Shows or hides only on a change (a hidden piece takes no space and no gap in its column).
void set_shown(QWidget* widget, bool shown);
// A label that wraps inside the panel's width.
[[nodiscard]] QLabel* wrapping_label(const QString& text, double px, int weight,
                                     std::string_view hex);

// A rounded box in a tint holding one wrapping text: the engine's notices.
class NoticeBox final : public QWidget {
    Q_OBJECT

public:
    NoticeBox(const QString& id, std::string text_colour, std::string background,
              QWidget* parent = nullptr);
    void set_text(const QString& text);
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] const std::string& background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string background_;
    QLabel* label_;
};

}  // namespace kestrovane::view::panels
