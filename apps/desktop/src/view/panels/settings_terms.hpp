#pragma once

// The own-words editor's widgets: the chips of the stored words and the input line.
//
// Thread rules: UI thread only.

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/blocks/clickable.hpp"

class QLabel;

namespace kestrovane::ui {
class FlowLayout;
}

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

// The input line ("term-input"): the placeholder while the editor is closed, the typed text with
// a caret while it is open, and a click opens it.
class TermInput final : public ui::Clickable {
    Q_OBJECT

public:
    explicit TermInput(MainView& view, QWidget* parent = nullptr);
    void set_state(const std::optional<std::string>& typed, const QString& placeholder);
    [[nodiscard]] bool active() const { return active_; }
    // What the line shows: the placeholder, or the typed text followed by the caret.
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] const char* border_colour() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
    QString text_;
};

// One chip per word ("term-<i>") with its remove mark ("term-x-<i>"), wrapping onto further
// lines. The chips are made anew only when the words differ from those on screen, and each
// remove mark hands the view the index and the word it was drawn for.
class TermChips final : public QWidget {
    Q_OBJECT

public:
    explicit TermChips(MainView& view, QWidget* parent = nullptr);
    void show_words(const std::vector<std::string>& words);
    [[nodiscard]] const std::vector<std::string>& words() const { return words_; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

private:
    MainView& view_;
    ui::FlowLayout* flow_;
    std::vector<std::string> words_;
    std::vector<QWidget*> chips_;
};

}  // namespace kestrovane::view::panels
