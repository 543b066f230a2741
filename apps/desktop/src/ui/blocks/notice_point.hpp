#pragma once

// One point of a notice: an amber alert mark beside a wrapping grey text.

#include <QWidget>

class QLabel;

namespace kestrovane::ui {

class NoticePoint final : public QWidget {
    Q_OBJECT

public:
    explicit NoticePoint(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

}  // namespace kestrovane::ui
