// The own-words editor: the keys it takes while open, and the list of words it feeds.

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QString>
#include <algorithm>

#include "kestrovane/core/utf8.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

namespace {

// Typing stops here; a paste may go beyond it.
constexpr std::size_t kMaxTypedChars = 80;
// A shorter word would hide every short match on screen.
constexpr std::size_t kShortestTerm = 3;

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Drops the last character whole (all bytes of its UTF-8 sequence).
void drop_last_char(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty()) text.pop_back();
}

bool has_control_char(const QString& text) {
    const auto points = text.toUcs4();
    return std::ranges::any_of(points, [](auto c) { return c < 32 || (c >= 127 && c <= 159); });
}

std::size_t visible_chars(std::string_view text) {
    const auto points =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    return static_cast<std::size_t>(std::ranges::count_if(
        points, [](auto c) { return !QChar::isSpace(static_cast<char32_t>(c)); }));
}

// The clipboard's first line, without a carriage return that ends it.
std::string first_line(const QString& clipboard) {
    QString line = clipboard.left(clipboard.indexOf(QLatin1Char('\n')));
    if (line.size() != clipboard.size() && line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return line.toStdString();
}

QString lower_case(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

}  // namespace

void MainView::term_editor_key(const QKeyEvent& event) {
    if (!term_input_) return;
    // Command on this system is the Super key.
    const bool command = event.modifiers().testAnyFlags(Qt::ControlModifier | Qt::MetaModifier);
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            add_text_term();
            break;
        case Qt::Key_Escape:
            term_input_.reset();
            break;
        case Qt::Key_Backspace:
            drop_last_char(*term_input_);
            break;
        default:
            if (event.key() == Qt::Key_V && command) {
                if (const QClipboard* clipboard = QGuiApplication::clipboard())
                    *term_input_ += first_line(clipboard->text());
            } else if (!command) {
                const QString typed = event.text();
                if (!typed.isEmpty() && !has_control_char(typed) &&
                    code_points(*term_input_) < kMaxTypedChars)
                    *term_input_ += typed.toStdString();
            }
            break;
    }
    render();
}

void MainView::add_text_term() {
    if (!term_input_) return;
    const std::string_view trimmed = core::utf8::trim_whitespace(*term_input_);
    if (trimmed.empty() || visible_chars(trimmed) < kShortestTerm) return;
    std::string word(trimmed);
    term_input_->clear();

    const QString key = lower_case(word);
    const bool listed = std::ranges::any_of(
        settings_.text_terms, [&](const std::string& term) { return lower_case(term) == key; });
    if (listed) {
        render();
        return;
    }
    const NotedHotkeys noted = note_hotkeys();
    settings_.text_terms.push_back(std::move(word));
    settings_changed(noted);
}

void MainView::term_input_clicked() {
    // Typing into the editor must not also record a hotkey.
    recording_slot_ = kNone;
    if (!term_input_) term_input_.emplace();
    render();
}

void MainView::term_add_clicked() {
    const bool opened = !term_input_;
    if (opened) term_input_.emplace();
    add_text_term();
    // An editor that just opened holds nothing to add; show it open.
    if (opened) render();
}

void MainView::remove_term_clicked(std::size_t index, const std::string& word) {
    // The list may have changed since the chip was drawn: remove the word the chip showed, at its
    // place when it is still there, else its first copy, else nothing.
    const NotedHotkeys noted = note_hotkeys();
    auto& terms = settings_.text_terms;
    if (index < terms.size() && terms[index] == word) {
        terms.erase(terms.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (const auto found = std::ranges::find(terms, word); found != terms.end()) {
        terms.erase(found);
    }
    settings_changed(noted);
}

}  // namespace kestrovane::view
