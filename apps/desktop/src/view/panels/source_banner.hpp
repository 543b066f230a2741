#pragma once

// The permission banner above the sources list: an amber tint (#FFB54724, rounded 8 px) holding
// the alert icon with the title, the body and the button. Its texts change with the language, so
// they are set on every refresh; the button keeps its id and handler.
//
// Thread rules: UI thread only.

#include <QString>
#include <QWidget>

class QLabel;

namespace kestrovane::ui {
class PillButton;
}

namespace kestrovane::view::panels {

class SourceBanner final : public QWidget {
    Q_OBJECT

public:
    SourceBanner(const QString& title, const QString& body, ui::PillButton* button,
                 QWidget* parent = nullptr);
    // Changes only what differs.
    void set_texts(const QString& title, const QString& body);
    [[nodiscard]] QLabel* title() const { return title_; }
    [[nodiscard]] QLabel* body() const { return body_; }
    [[nodiscard]] ui::PillButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* body_;
    ui::PillButton* button_;
};

// A banner with the title, the body and the button (which it takes over).
SourceBanner* banner(const QString& title, const QString& body, ui::PillButton* button);

}  // namespace kestrovane::view::panels
