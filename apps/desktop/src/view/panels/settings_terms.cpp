/*
 * Draws the own-words editor by hand and turns its clicks into calls on the view; neither widget
 * edits the word list itself. State comes in through set_state and show_words, which compare it
 * with what they already hold and return early when nothing differs. Clicks go out to
 * term_input_clicked and remove_term_clicked through a QPointer, which reads null once the view is
 * destroyed, so a late click does nothing. The input line isn't a text field: the typed text has
 * to be handed in from outside.
 */
#include "view/panels/settings_terms.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "ui/blocks/flow_layout.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_widgets.hpp"

namespace kestrovane::view::panels {

namespace {

constexpr int kInputHeight = 34;
constexpr int kInputPadding = 12;
constexpr int kChipHeight = 28;
constexpr const char* kAccent = "#8B6CFF";
// U+258F, a thin bar standing in for the text cursor.
constexpr const char* kCaret = "\u258F";

// The chip's "×": grey, white under the pointer.
class RemoveMark final : public ui::Clickable {
public:
    explicit RemoveMark(const QString& id, QWidget* parent = nullptr) : ui::Clickable(parent) {
        setObjectName(id);
        setFont(ui::font(12.5, 400));
    }
    // The glyph's advance plus 8 px, at the full chip height, so the area that takes the click is
    // larger than the drawn mark.
    [[nodiscard]] QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("×")) + 8, kChipHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(ui::color(hovered() ? "#FFFFFF" : kGrey));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("×"));
    }
};

// The pill for one word. Its layout makes the label and the mark children of the chip, so deleting
// the chip deletes both, and show_words can reach them through findChildren.
class Chip final : public QWidget {
public:
    Chip(const QString& id, const QString& word, RemoveMark* mark) {
        setObjectName(id);
        setFixedHeight(kChipHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 8, 0);
        row->setSpacing(6);
        auto* text = ui::text_label(word, 12.5, 400, "#FFFFFF");
        text->setObjectName("term-word");
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color(kInsetColour));
        // Radii of half the height give fully round ends: 14 px at the fixed height of 28.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

}  // namespace

// --- TermInput -----------------------------------------------------------------------------

TermInput::TermInput(MainView& view, QWidget* parent) : ui::Clickable(parent) {
    setObjectName("term-input");
    setFont(ui::font(13, 400));
    setCursor(Qt::IBeamCursor);
    setFixedHeight(kInputHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPointer<MainView> guard(&view);
    set_handler([guard] {
        if (guard) guard->term_input_clicked();
    });
}

// An engaged but empty string still counts as active and shows the caret alone; only nullopt shows
// the placeholder. Typing "ab" gives "ab" followed by the bar.
void TermInput::set_state(const std::optional<std::string>& typed, const QString& placeholder) {
    const bool active = typed.has_value();
    const QString text = active ? qstring(*typed) + QString::fromUtf8(kCaret) : placeholder;
    if (active == active_ && text == text_) return;
    active_ = active;
    text_ = text;
    update();
}

const char* TermInput::border_colour() const { return active_ ? kAccent : kInsetColour; }

QSize TermInput::sizeHint() const { return {120, kInputHeight}; }

void TermInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::color(border_colour()), 1.0));
    painter.setBrush(ui::color(kInsetColour));
    // Moved in by half the 1 px pen, so the whole stroke lies inside the widget and none of it is
    // cut off at the edge; the stroke's outer edge then has a radius of 8.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);

    const QRect area = rect().adjusted(kInputPadding, 0, -kInputPadding, 0);
    // Without the clip, text wider than the area would run over the padding and the border.
    painter.setClipRect(area);
    painter.setFont(font());
    if (active_) {
        // Right-aligned and clipped at the left, so the end being typed stays in view.
        painter.setPen(ui::color("#FFFFFF"));
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    } else {
        painter.setPen(ui::color(kDimGrey));
        // The placeholder keeps its start and loses its end to an ellipsis, the opposite of the
        // typed text.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
    }
}

// --- TermChips -----------------------------------------------------------------------------

TermChips::TermChips(MainView& view, QWidget* parent)
    : QWidget(parent), view_(view), flow_(new ui::FlowLayout(6, 6, this)) {
    setObjectName("term-chips");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The height depends on how many lines the chips wrap to at this width, which the flow layout
// works out.
int TermChips::heightForWidth(int width) const { return flow_->heightForWidth(width); }

// Order counts in the comparison: the same words in another order rebuild the chips, since each
// mark carries its word's position.
void TermChips::show_words(const std::vector<std::string>& words) {
    if (words == words_) return;
    // A chip's own click leads here (remove, save, render): it must outlive that click, so the
    // old chips go when the event loop next runs.
    // Their names go at once, so no one finds a stale chip in the meantime.
    for (QWidget* chip : chips_) {
        flow_->removeWidget(chip);
        chip->hide();
        chip->setObjectName({});
        for (QWidget* part : chip->findChildren<QWidget*>()) part->setObjectName({});
        chip->deleteLater();
    }
    chips_.clear();
    words_ = words;
    QPointer<MainView> guard(&view_);
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto* mark = new RemoveMark(QStringLiteral("term-x-%1").arg(i));
        // Index and word are copied into the handler, because the caller's vector may be gone or
        // changed by the time of a click. The index tells two equal words apart.
        mark->set_handler([guard, i, word = words[i]] {
            if (guard) guard->remove_term_clicked(i, word);
        });
        auto* chip = new Chip(QStringLiteral("term-%1").arg(i), qstring(words[i]), mark);
        flow_->addWidget(chip);
        chips_.push_back(chip);
    }
    // The chips may now wrap to another number of lines, so the parent layout has to ask for the
    // height again.
    updateGeometry();
}

}  // namespace kestrovane::view::panels
