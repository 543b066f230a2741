#pragma once

// Lays its items left to right and starts a new line where the next one would not fit, with
// `across` pixels between items and `down` between lines. Hidden items take no place. The height
// follows the width (height for width), so a narrow column grows with its lines.

#include <QLayout>
#include <QList>

namespace kestrovane::ui {

class FlowLayout final : public QLayout {
public:
    FlowLayout(int across, int down, QWidget* parent = nullptr);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    // One line when nothing limits the width.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;

private:
    // The height the items take in `rect`'s width; places them when `place`.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int across_;
    int down_;
};

}  // namespace kestrovane::ui
