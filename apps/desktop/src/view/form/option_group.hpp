#pragma once

// A wrapping row of pill-shaped option buttons (8 px gaps both ways), the row's object name the
// group id, each button "<id>-opt<n>". The option whose value is the current one is white with
// black text, the others #2A2A2A (#333333 under the pointer) with white text. A click runs the
// handler with the option's value, also for the selected option.
//
// Thread rules: UI thread only.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovane::view::form {

struct Option {
    std::uint8_t value = 0;
    QString label;
};

class OptionGroup final : public QWidget {
    Q_OBJECT

public:
    OptionGroup(const QString& id, std::vector<Option> options,
                std::function<void(std::uint8_t value)> handler, QWidget* parent = nullptr);
    // Shows `current` as selected; relabels the buttons when the labels changed (a language
    // change). The number of options never changes.
    void refresh(std::uint8_t current, const std::vector<QString>& labels);
    void refresh(std::uint8_t current);
    // The button of option n (tests click it).
    [[nodiscard]] QWidget* button(std::size_t n) const;
    [[nodiscard]] std::size_t size() const;
    // The selected option's position, or none when no option has the current value.
    [[nodiscard]] std::optional<std::size_t> selected() const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestrovane::view::form
