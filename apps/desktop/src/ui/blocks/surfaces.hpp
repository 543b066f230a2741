#pragma once

// Painted backgrounds of the main window: a rounded fill, the preview card's gradient, and the
// status header's tinted state square.

#include <QWidget>
#include <string>

namespace kestrovane::ui {

class IconView;

// Fills itself with one colour, rounded.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(std::string hex, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string hex_;
    qreal radius_;
};

// The preview card's background: violet at the top fading into the dark by 45 % of its height.
class PreviewCard final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 48×48 rounded square in a tint holding a 22 px icon in the accent.
class StateSquare final : public QWidget {
    Q_OBJECT

public:
    explicit StateSquare(QWidget* parent = nullptr);
    void set(const std::string& icon, const std::string& accent, const std::string& tint);
    [[nodiscard]] const std::string& tint() const { return tint_; }
    [[nodiscard]] IconView* icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconView* icon_;
    std::string tint_ = "#1F1F1FFF";
};

}  // namespace kestrovane::ui
