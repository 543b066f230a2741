#pragma once

// One row of the sources list: the kind's icon in a 48 px square, the name and the detail line
// (each cut with "…"). The selected row is #2A2A2A with a violet square; another row turns
// #1F1F1F under the pointer.
//
// The panel keeps a pool of rows and re-uses them render after render (a row under the pointer
// keeps its hover). A row holds the id it was last shown with; a click hands that id on, so the
// click acts on what the user saw even when the list changed since.
//
// Thread rules: UI thread only.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <string_view>

#include "kestrovane/core/types.hpp"
#include "ui/blocks/clickable.hpp"
#include "view/panels/source_list.hpp"

namespace kestrovane::ui {
class ElidedLabel;
class IconView;
}  // namespace kestrovane::ui

namespace kestrovane::view::panels {

// The 48 px rounded square behind a row's icon.
class SourceIconSquare final : public QWidget {
    Q_OBJECT

public:
    explicit SourceIconSquare(QWidget* parent = nullptr);
    void set(std::string_view icon, bool selected);
    [[nodiscard]] ui::IconView* icon() const { return icon_; }
    [[nodiscard]] bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::IconView* icon_;
    bool selected_ = false;
};

class SourceRow final : public ui::Clickable {
    Q_OBJECT

public:
    // The row at `number` of the list: its id is "source-<number>" for good.
    SourceRow(std::size_t number, std::function<void(const core::SourceId& id)> handler,
              QWidget* parent = nullptr);
    // Shows the model (of the same number); changes only what differs.
    void set(const SourceRowModel& model);
    [[nodiscard]] const core::SourceId& id() const { return id_; }
    [[nodiscard]] bool selected() const { return selected_; }
    [[nodiscard]] SourceIconSquare* square() const { return square_; }
    [[nodiscard]] ui::ElidedLabel* name() const { return name_; }
    [[nodiscard]] ui::ElidedLabel* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    core::SourceId id_;
    bool selected_ = false;
    SourceIconSquare* square_;
    ui::ElidedLabel* name_;
    ui::ElidedLabel* detail_;
};

}  // namespace kestrovane::view::panels
