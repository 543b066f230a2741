#pragma once

// The settings panels' building blocks: a titled card, a row with the control at the right, and
// a field with the control below its label.

#include <QString>
#include <optional>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kestrovane::ui {

// A rounded dark card: a title, then the bodies added with add_body.
class SectionCard final : public QWidget {
    Q_OBJECT

public:
    explicit SectionCard(const QString& title, QWidget* parent = nullptr);
    void add_body(QWidget* body);
    [[nodiscard]] QLabel* title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
    QLabel* title_;
};

// Label (and hint) at the left, the control at its natural size at the right. The text column
// gives way when the row is narrow; the control never does.
class SettingRow final : public QWidget {
    Q_OBJECT

public:
    SettingRow(const QString& label, const std::optional<QString>& hint, QWidget* control,
               QWidget* parent = nullptr);
    [[nodiscard]] QWidget* text_column() const { return text_column_; }
    [[nodiscard]] QWidget* control() const { return control_; }
    [[nodiscard]] QLabel* hint() const { return hint_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    // Re-texting after a language change or a state the hint describes; no-ops when unchanged.
    // set_hint needs a row built with a hint.
    void set_label(const QString& text);
    void set_hint(const QString& text);

private:
    QWidget* text_column_;
    QWidget* control_;
    QLabel* hint_ = nullptr;
    QLabel* label_ = nullptr;
};

// Label, the hint when it is not empty, then the control below.
class SettingField final : public QWidget {
    Q_OBJECT

public:
    SettingField(const QString& label, const QString& hint, QWidget* control,
                 QWidget* parent = nullptr);
    [[nodiscard]] QLabel* hint() const { return hint_; }
    [[nodiscard]] QWidget* control() const { return control_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    // As SettingRow's; set_hint needs a field built with a hint.
    void set_label(const QString& text);
    void set_hint(const QString& text);

private:
    QWidget* control_;
    QLabel* hint_ = nullptr;
    QLabel* label_ = nullptr;
};

}  // namespace kestrovane::ui
