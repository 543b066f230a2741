#pragma once

// One figure of the status header: a small grey label over a bold value.

#include <QWidget>
#include <string_view>

class QLabel;

namespace kestrovane::ui {

class StatusRow final : public QWidget {
    Q_OBJECT

public:
    StatusRow(const QString& label, const QString& value, std::string_view hex,
              QWidget* parent = nullptr);
    void set(const QString& label, const QString& value, std::string_view hex);
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] QLabel* value() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
};

}  // namespace kestrovane::ui
