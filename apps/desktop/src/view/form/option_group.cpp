/*
 * Shows a set of mutually exclusive options as pill buttons that wrap onto further lines when
 * space runs out. One flow routine both measures the height for a given width and places the
 * buttons, so the layout's answer and the real arrangement agree. A click only passes the option's
 * value to the handler; the highlight moves when the owner calls refresh() with the current value.
 * Options and buttons share one index.
 */
#include "view/form/option_group.hpp"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "ui/blocks/clickable.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"
#include "view/form/palette.hpp"

namespace kestrovane::view::form {

namespace {

constexpr int kHeight = 32;
constexpr int kPadding = 14;
constexpr int kGap = 8;

class OptionButton final : public ui::Clickable {
public:
    // The font is set before resize() because sizeHint() measures the label with it.
    OptionButton(const QString& id, const QString& label, QWidget* parent)
        : ui::Clickable(parent), label_(label) {
        setObjectName(id);
        setFont(ui::font(13, 500));
        setFocusPolicy(Qt::NoFocus);
        setFixedHeight(kHeight);
        resize(sizeHint());
    }

    // Only this button's own size changes here; the group has to run its flow again to move the
    // neighbours.
    void set_label(const QString& label) {
        if (label == label_) return;
        label_ = label;
        resize(sizeHint());
        update();
    }
    void set_selected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }
    [[nodiscard]] bool selected() const { return selected_; }
    [[nodiscard]] QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(label_) + 2 * kPadding, kHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Selection wins over hover, so a selected button looks the same under the pointer.
        const char* background = selected_ ? kWhite : (hovered() ? kInsetHover : kInset);
        painter.setBrush(ui::color(background));
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setPen(ui::color(selected_ ? kBlack : kWhite));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, label_);
    }

private:
    QString label_;
    bool selected_ = false;
};

}  // namespace

struct OptionGroup::Impl {
    std::vector<Option> options;
    std::vector<OptionButton*> buttons;
    std::optional<std::size_t> selected;

    // Lays the buttons out left to right, starting a new line where the next one does not fit
    // (a line always takes at least one button); returns the height used.
    int flow(int width, bool place) const {
        int x = 0;
        int y = 0;
        for (OptionButton* button : buttons) {
            const int w = button->sizeHint().width();
            // With width 200 and buttons of 80, 90 and 60, the second starts at 88 and ends at
            // 178. The third would run from 186 to 246, so it moves to x 0, y 40, and the height
            // is 72. The test for `x > 0` keeps a button wider than the line from leaving an empty
            // line above it.
            if (x > 0 && x + w > width) {
                x = 0;
                y += kHeight + kGap;
            }
            // With `place` false nothing moves, so a layout can ask for heights without side
            // effects.
            if (place) button->setGeometry(x, y, w, kHeight);
            x += w + kGap;
        }
        return buttons.empty() ? 0 : y + kHeight;
    }
};

OptionGroup::OptionGroup(const QString& id, std::vector<Option> options,
                         std::function<void(std::uint8_t)> handler, QWidget* parent)
    : QWidget(parent), impl_(std::make_shared<Impl>()) {
    setObjectName(id);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the layout would not ask heightForWidth(), and wrapped lines would get no
    // room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    impl_->options = std::move(options);
    // The buttons share one handler object instead of a copy each; an empty handler makes clicks
    // do nothing.
    auto shared_handler = std::make_shared<std::function<void(std::uint8_t)>>(std::move(handler));
    for (std::size_t n = 0; n < impl_->options.size(); ++n) {
        const Option& option = impl_->options[n];
        auto* button = new OptionButton(id + "-opt" + QString::number(n), option.label, this);
        button->set_handler([shared_handler, value = option.value] {
            if (*shared_handler) (*shared_handler)(value);
        });
        impl_->buttons.push_back(button);
    }
    impl_->flow(width(), true);
}

// Labels match options by position. Surplus labels are ignored, and options without a new label
// keep their text.
void OptionGroup::refresh(std::uint8_t current, const std::vector<QString>& labels) {
    bool relabelled = false;
    for (std::size_t n = 0; n < impl_->buttons.size() && n < labels.size(); ++n) {
        if (impl_->options[n].label == labels[n]) continue;
        impl_->options[n].label = labels[n];
        impl_->buttons[n]->set_label(labels[n]);
        relabelled = true;
    }
    if (relabelled) {
        // New text can change the number of lines, so the parent layout is told. The buttons are
        // also placed at once, since an unchanged group size brings no resize event.
        updateGeometry();
        impl_->flow(width(), true);
    }
    refresh(current);
}

void OptionGroup::refresh(std::uint8_t current) {
    impl_->selected.reset();
    for (std::size_t n = 0; n < impl_->buttons.size(); ++n) {
        // The first matching option wins, so duplicate values never highlight two buttons. With no
        // match nothing is selected.
        const bool selected = !impl_->selected && impl_->options[n].value == current;
        if (selected) impl_->selected = n;
        impl_->buttons[n]->set_selected(selected);
    }
}

QWidget* OptionGroup::button(std::size_t n) const {
    return n < impl_->buttons.size() ? impl_->buttons[n] : nullptr;
}

std::size_t OptionGroup::size() const { return impl_->buttons.size(); }

std::optional<std::size_t> OptionGroup::selected() const { return impl_->selected; }

int OptionGroup::heightForWidth(int width) const { return impl_->flow(width, false); }

// The preferred size is a single line: widths 50 and 60 give 58 + 68 - 8 = 118. The clamp turns
// the -8 of an empty group into 0.
QSize OptionGroup::sizeHint() const {
    int width = 0;
    for (const OptionButton* button : impl_->buttons) width += button->sizeHint().width() + kGap;
    return {std::max(0, width - kGap), impl_->buttons.empty() ? 0 : kHeight};
}

// The widest button sets the minimum, since flow() can wrap between buttons but not inside one.
QSize OptionGroup::minimumSizeHint() const {
    int widest = 0;
    for (const OptionButton* button : impl_->buttons)
        widest = std::max(widest, button->sizeHint().width());
    return {widest, impl_->buttons.empty() ? 0 : kHeight};
}

void OptionGroup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    impl_->flow(event->size().width(), true);
}

}  // namespace kestrovane::view::form
