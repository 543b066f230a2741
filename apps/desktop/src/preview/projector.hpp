#pragma once

// The output window: the censored output alone on black, as a normal top-level window that
// screen-sharing software can pick. Its preview is fixed at live, bare and without outlines.
//
// Thread rules: UI thread only. `Shared::output_on` is the one value another thread (the engine)
// reads; it is set before the window opens and cleared when the ProjectorView goes, however the
// window was closed.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "kestrovane/core/error.hpp"
#include "kestrovane/engine/shared.hpp"
#include "preview/preview.hpp"

namespace kestrovane::projector {

// The window's size at an output aspect: aspect × 720 by 720 logical pixels.
inline constexpr int kWindowHeight = 720;
inline constexpr int kMinWidth = 320;
inline constexpr int kMinHeight = 180;

// The output window's root, and the window itself: deleted when it closes.
class ProjectorView final : public QWidget {
    Q_OBJECT

public:
    ProjectorView(std::shared_ptr<engine::Shared> shared, float aspect, QWidget* parent = nullptr);
    // Clears Shared::output_on first, so the engine stops keeping frames for a window that is gone.
    ~ProjectorView() override;
    ProjectorView(const ProjectorView&) = delete;
    ProjectorView& operator=(const ProjectorView&) = delete;

    [[nodiscard]] preview::Preview* preview() const { return preview_; }

private:
    QPointer<preview::Preview> preview_;  // a child: Qt deletes it after this destructor
    std::shared_ptr<engine::Shared> shared_;
};

// Builds the output window for an output of `aspect` (width / height), centred on the primary
// screen (at the origin without one), and shows and focuses it. The caller sets
// Shared::output_on before.
core::Result<ProjectorView*> open_output_window(std::shared_ptr<engine::Shared> shared,
                                                float aspect);

}  // namespace kestrovane::projector
