/*
 * Builds the insights report, writes it to disk and records the outcome for the view. One clock
 * reading serves both the crash log's age in the header and the file name. The header comes first
 * because the report takes it as input. The result of the write then decides between opening the
 * folder and keeping the error text.
 */
#include <QString>
#include <QUrl>
#include <chrono>

#include "insights/header.hpp"
#include "insights/output_file.hpp"
#include "kestrovane/core/atomic_file.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/engine/insights/report.hpp"
#include "kestrovane/updater/work_dir.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::save_insights() {
    const auto now = std::chrono::system_clock::now();
    const std::filesystem::path settings_dir = core::Settings::dir();
    const insights::HeaderInputs inputs{
        .window_active = window_active_,
        .show_preview = settings_.show_preview,
        .visible_in_captures = visible_in_captures_,
        .settings_dir = settings_dir,
        .update_dir = updater::work_dir_path(),
        .now = now,
    };
    const std::string header = insights::header_text(inputs);
    const std::string content = engine::insights::report(*shared(), settings_, header);

    // Kept apart from the full path because the folder alone is opened after a successful write.
    const std::filesystem::path folder = insights::output_folder(core::home_folder(), settings_dir);
    const std::filesystem::path file = folder / insights::file_name(now);
    if (auto written = core::write_file_atomically(file, content)) {
        // No file manager here selects a file the way a reveal would; opening its folder is the
        // closest common ground.
        options_.open_url(QUrl::fromLocalFile(QString::fromStdString(folder.string()))
                              .toString(QUrl::FullyEncoded)
                              .toStdString());
        insights_status_.emplace(
            std::string(core::i18n::tr("Saved:", "Gespeichert:")) + " " + file.string(), true);
    } else {
        insights_status_.emplace(
            std::string(core::i18n::tr("Could not save", "Speichern fehlgeschlagen")) + ": " +
                written.error().full_text(),
            false);
    }
    // Comes after both branches, so a failed save is rendered with its status just as a successful
    // one is.
    render();
}

}  // namespace kestrovane::view
