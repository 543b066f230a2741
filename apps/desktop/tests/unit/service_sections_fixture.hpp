#pragma once

// The service cards of a real main view, laid out in a panel of their own (360 px wide, shown on
// the offscreen platform), so the tests click and read them without depending on where the
// settings panel puts them.

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "ui/blocks/panel_rows.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_sections.hpp"

namespace kestrovane::view::testing {

class ServiceCards {
public:
    explicit ServiceCards(MainView& view) : sections_(panels::service_sections(view)) {
        auto* column = new QVBoxLayout(&panel_);
        column->setSpacing(12);
        for (const auto& section : sections_) column->addWidget(section.widget);
        panel_.resize(360, 1600);
        panel_.show();
        QApplication::processEvents();
    }

    // What the settings panel does on every render.
    void refresh() {
        for (auto& section : sections_) section.refresh();
        QApplication::processEvents();
    }

    template <class T = QWidget>
    T* find(const char* id) const {
        return panel_.findChild<T*>(id);
    }

    // The card titles in order.
    [[nodiscard]] std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& section : sections_)
            out.push_back(static_cast<ui::SectionCard*>(section.widget)->title()->text());
        return out;
    }

    void click(const char* id) {
        QWidget* target = find(id);
        ASSERT_NE(target, nullptr) << id;
        QTest::mouseClick(target, Qt::LeftButton);
        QApplication::processEvents();
    }

    [[nodiscard]] QWidget& panel() { return panel_; }
    [[nodiscard]] const std::vector<panels::PanelSection>& sections() const { return sections_; }

private:
    QWidget panel_;
    std::vector<panels::PanelSection> sections_;
};

}  // namespace kestrovane::view::testing
