/*
 * Builds a column of labelled switches from a fixed list of categories and mirrors the view's
 * settings in them. A click goes to the view, which edits the label list; refresh() then reads
 * that list back into the switches. Categories, rows and switches share one index, so the three
 * vectors must keep the same order and length.
 */
#include "view/form/label_checkboxes.hpp"

#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/toggle_switch.hpp"

namespace kestrovane::view::form {

namespace {

// The rows sit in the section card's column, which spaces its children 14 px apart.
constexpr int kRowGap = 14;

QString label_text(core::Label label) {
    const std::string_view text = core::label(label);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool listed(const core::Settings& settings, core::Label label) {
    return std::find(settings.labels.begin(), settings.labels.end(), label) !=
           settings.labels.end();
}

}  // namespace

// The loop reads `categories_` because the parameter has already been moved from.
LabelCheckboxes::LabelCheckboxes(MainView& view, std::vector<core::Label> categories,
                                 QWidget* parent)
    : QWidget(parent), view_(view), categories_(std::move(categories)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    // The callbacks hold a guarded pointer, which turns null when the view is destroyed, so a late
    // click does nothing.
    QPointer<MainView> guard(&view);
    for (const core::Label label : categories_) {
        const std::string_view name = core::name(label);
        auto* toggle = new ui::ToggleSwitch(
            QStringLiteral("label-") +
                QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            listed(view.settings(), label), [guard, label](bool shown) {
                // `shown` is the state before the click: true removes the label from the settings,
                // false adds it.
                if (guard) guard->category_clicked(label, shown);
            });
        toggle->setFocusPolicy(Qt::NoFocus);
        auto* row = new ui::SettingRow(label_text(label), std::nullopt, toggle);
        column->addWidget(row);
        rows_.push_back(row);
        switches_.push_back(toggle);
    }
}

void LabelCheckboxes::refresh() {
    for (std::size_t n = 0; n < categories_.size(); ++n) {
        switches_[n]->set_on(listed(view_.settings(), categories_[n]));
        rows_[n]->set_label(label_text(categories_[n]));
    }
}

// Null for a label outside the categories given at construction.
ui::ToggleSwitch* LabelCheckboxes::toggle(core::Label label) const {
    const auto it = std::find(categories_.begin(), categories_.end(), label);
    return it == categories_.end() ? nullptr
                                   : switches_[static_cast<std::size_t>(it - categories_.begin())];
}

}  // namespace kestrovane::view::form
