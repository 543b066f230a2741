/*
 * Turns settings, engine status and statistics, the updater's state and the source list into the
 * texts, colours and flags that the main view shows. main_model is the entry point: it looks up
 * the selected source once, hands it to the title and the info line, and gathers the badge,
 * header, buttons and figures from the other functions. Nothing is stored between calls, but the
 * texts and the terms address depend on the current language, so a language change needs a new
 * model. Where several conditions hold at once, the order of the tests decides what is shown.
 */
#include "view/main_model.hpp"

#include <spdlog/fmt/fmt.h>

#include "hotkeys/label.hpp"
#include "kestrovane/core/i18n.hpp"

namespace kestrovane::view {

using core::i18n::tr;

namespace {

// A missing error and an empty one count the same.
bool no_error(const std::optional<std::string>& error) { return !error || error->empty(); }

// Rounds to the nearest whole number: 29.7 gives "30".
std::string whole(float value) { return fmt::format("{:.0f}", value); }

std::string model_name(core::DetectorModel model) {
    switch (model) {
        case core::DetectorModel::Fast:
            return std::string(tr("Fast", "Schnell"));
        case core::DetectorModel::Accurate:
            return std::string(tr("Accurate", "Genau"));
        case core::DetectorModel::Max:
            break;
    }
    // Max leaves the switch to end here, as would a value outside the enum; the name is the same
    // in both languages.
    return "Max";
}

// The site address without a path: the privacy page's address minus its language and page.
std::string site_url() {
    std::string url = core::legal::privacy_url();
    constexpr std::string_view kPage = "/privacy";
    // An address with another ending is kept whole at this step.
    if (url.ends_with(kPage)) url.resize(url.size() - kPage.size());
    const core::Language lang = core::i18n::current_language();
    // For these two the privacy address is taken to have no language segment, so cutting at the
    // last slash would remove too much.
    if (lang != core::Language::English && lang != core::Language::Auto) {
        const std::size_t slash = url.rfind('/');
        // The second slash of "://" sits at find + 2. Only a later slash is cut, so an address
        // without a path keeps its host: with "://" at index 5, the last slash must lie beyond 7.
        if (slash != std::string::npos && slash > url.find("://") + 2) url.resize(slash);
    }
    return url;
}

}  // namespace

// The result points into `sources`, so it is valid only until that vector changes or goes away.
// Null means either that no source is chosen or that the chosen one is not in the list; if an id
// occurs twice, the first entry is returned.
const core::SourceInfo* selected_entry(const std::optional<core::SourceId>& source,
                                       const std::vector<core::SourceInfo>& sources) {
    if (!source) return nullptr;
    for (const auto& entry : sources) {
        if (entry.id == *source) return &entry;
    }
    return nullptr;
}

bool source_present(const core::Settings& settings, const std::vector<core::SourceInfo>& sources) {
    // A stored source that is missing from the current list counts as absent.
    return selected_entry(settings.source, sources) != nullptr;
}

bool text_check_active(const core::Settings& s) {
    // The main switch alone is not enough: with no category on and no own terms there is nothing
    // to look for, and the check counts as off.
    return s.text_guard &&
           (s.text_system_names || s.text_emails || s.text_phones || !s.text_terms.empty());
}

std::string delay_label(std::uint32_t ms) {
    // Below one second the label reads as off, since whole seconds are all it can show.
    if (ms <= 999) return std::string(tr("Off", "Aus"));
    if (ms < 60000) return fmt::format("+{} s", ms / 1000);
    // Fractions of a second are cut and seconds padded to two digits: 59999 ms reads "+59 s",
    // 60000 ms "+1:00 min" and 125900 ms "+2:05 min". There is no hour part, so minutes run on
    // past 59.
    return fmt::format("+{}:{:02} min", ms / 60000, (ms / 1000) % 60);
}

std::string terms_url() {
    const bool german = core::i18n::current_language() == core::Language::German;
    // site_url has already dropped any language segment, so German is added back here; every other
    // language gets the page without one.
    return site_url() + (german ? "/de/terms" : "/terms");
}

// No badge for the idle, checking and up-to-date states. The visitor has one overload per state
// and no catch-all, so a state added to the variant does not compile until it is handled here.
std::optional<UpdateBadgeModel> update_badge_model(const updater::UpdateState& state,
                                                   bool has_last_update_check) {
    constexpr const char* kTint = "#8B6CFF2E";
    struct Visitor {
        bool has_last_check;
        std::optional<UpdateBadgeModel> operator()(const updater::Idle&) const { return {}; }
        std::optional<UpdateBadgeModel> operator()(const updater::Checking&) const { return {}; }
        std::optional<UpdateBadgeModel> operator()(const updater::UpToDate&) const { return {}; }
        std::optional<UpdateBadgeModel> operator()(const updater::Available& a) const {
            std::string label(
                tr("Update {} – install & restart", "Update {} – installieren & neu starten"));
            // The search resumes behind the inserted version, so a version that itself contained
            // "{}" could not keep the loop running forever.
            for (std::size_t at = label.find("{}"); at != std::string::npos;
                 at = label.find("{}", at + a.info.version.size())) {
                label.replace(at, 2, a.info.version);
            }
            // The only badge with the last flag set and a third text that is not empty; the later
            // states merely report.
            return UpdateBadgeModel{std::move(label), "#8B6CFF", "#A58DFF", "#FFFFFF", true};
        }
        std::optional<UpdateBadgeModel> operator()(const updater::Downloading& d) const {
            std::string label(tr("Downloading update…", "Update wird geladen…"));
            // Progress is a fraction: 0.456 reads "46%".
            label += " " + whole(d.progress * 100.0f) + "%";
            return UpdateBadgeModel{std::move(label), kTint, "", "#FFFFFF", false};
        }
        std::optional<UpdateBadgeModel> operator()(const updater::Installing&) const {
            return UpdateBadgeModel{
                std::string(tr("Installing update…", "Update wird installiert…")), kTint, "",
                "#FFFFFF", false};
        }
        std::optional<UpdateBadgeModel> operator()(const updater::Restarting&) const {
            return UpdateBadgeModel{std::string(tr("Restarting…", "Neustart…")), kTint, "",
                                    "#FFFFFF", false};
        }
        std::optional<UpdateBadgeModel> operator()(const updater::Failed&) const {
            // Without a last check the failure shows no badge at all, just like the idle state.
            if (!has_last_check) return {};
            return UpdateBadgeModel{std::string(tr("Update failed – details in Settings",
                                                   "Update fehlgeschlagen – Details in den "
                                                   "Einstellungen")),
                                    "#FFB54724", "", "#FFB547", false};
        }
    };
    return std::visit(Visitor{has_last_update_check}, state);
}

std::string source_title(const core::SourceInfo* entry) {
    return entry ? entry->name : std::string(tr("No source", "Keine Quelle"));
}

std::string info_line(const core::Settings& s, const core::SourceInfo* entry,
                      float delay_buffered_s, bool delay_live) {
    // With no entry the line is only the hint, and the remaining settings are not looked at.
    if (!entry) {
        return std::string(tr("Pick a display, window or camera in Sources",
                              "Wähle links einen Bildschirm, ein Fenster oder eine Kamera"));
    }
    // The table holds four widths followed by their four heights, so a height is 4 places after
    // its width. The remainder keeps an unexpected value inside the table: 5 would read as 1.
    const auto index = static_cast<std::size_t>(s.resolution) % 4;
    const auto width = static_cast<int>(core::kResolutionSizes[index]);
    const auto height = static_cast<int>(core::kResolutionSizes[index + 4]);
    const int fps = s.frame_rate == core::FrameRate::Fps30 ? 30 : 60;
    std::string line =
        fmt::format("Live · {}×{} · {} fps · {}", width, height, fps, model_name(s.model));
    if (s.stream_delay_ms == 0) return line;
    // Tested before the buffer: while the stream runs live, neither the set delay nor the fill
    // level is shown.
    if (delay_live) {
        line += " · ";
        line += tr("Stream live (delay discarded)", "Stream live (Verzögerung verworfen)");
        return line;
    }
    line += " · ";
    line += tr("Stream", "Stream");
    line += " " + delay_label(s.stream_delay_ms);
    const float delay_s = static_cast<float>(s.stream_delay_ms) / 1000.0f;
    // The half second hides the note once the buffer is about full. With a 10 s delay, 9.4 s still
    // shows "9/10 s", while 9.5 s would round to "10/10 s" and shows nothing.
    if (delay_buffered_s + 0.5f < delay_s) {
        line += " (";
        line += tr("buffering", "puffert");
        line += " " + whole(delay_buffered_s) + "/" + whole(delay_s) + " s)";
    }
    return line;
}

bool still_loading(const core::Settings& s, const engine::Status& st) {
    // The scene check counts as loading only while it has no error, so a failed one cannot hold
    // the header at "Starting". The detector has no such exception: until it is ready, the nudity
    // guard keeps this true.
    const bool nudity_loading =
        s.nudity_guard &&
        (!st.detector_ready || (s.scene_guard && !st.scene_ready && no_error(st.scene_error)));
    // As with the scene check, an error ends the wait.
    const bool text_loading = text_check_active(s) && !st.text_ready && no_error(st.text_error);
    return nudity_loading || text_loading;
}

// The first matching row wins, so the order of the tests is the priority, and each test may rely
// on the earlier ones having failed. The row number is stored with the state.
HeaderState header_state(const ViewInputs& in) {
    const auto& s = in.settings;
    auto make = [](int row, std::string_view title, std::string_view subtitle, const char* icon,
                   const char* accent, const char* badge) {
        return HeaderState{row, std::string(title), std::string(subtitle), icon, accent, badge};
    };
    // Comes first because a blackout hides the picture whatever the protection settings are.
    if (in.blackout) {
        return make(1, tr("Blackout", "Blackout"),
                    tr("Your stream shows a black screen", "Dein Stream zeigt ein schwarzes Bild"),
                    "eye-off", "#FF4D5E", "#FF4D5E29");
    }
    if (!s.protection_enabled) {
        return make(2, tr("Unprotected", "Ungeschützt"),
                    tr("Nothing is being censored", "Es wird nichts zensiert"), "shield-off",
                    "#FFB547", "#FFB54724");
    }
    // Tested before loading, so without a source the header asks for one even if the models are
    // not ready.
    if (!source_present(s, in.sources)) {
        return make(3, tr("Ready", "Bereit"),
                    tr("Pick a source to start", "Wähle eine Quelle zum Starten"), "shield",
                    "#B3B3B3", "#1F1F1FFF");
    }
    // Tested before the censoring row, so nsfw_active has no effect on the header while anything
    // is still loading.
    if (still_loading(s, in.status)) {
        return make(
            4, tr("Starting", "Startet"),
            tr("Loading the AI – picture stays hidden", "KI wird geladen – Bild bleibt verdeckt"),
            "sparkles", "#A58DFF", "#8B6CFF2E");
    }
    if (in.stats.nsfw_active) {
        // The subtitle follows the setting, not what was found: with the nudity guard on, hidden
        // personal info is also announced as NSFW content.
        return make(5, tr("Censoring", "Zensiert"),
                    s.nudity_guard ? tr("NSFW content is hidden right now",
                                        "NSFW-Inhalte werden gerade verdeckt")
                                   : tr("Personal info is hidden right now",
                                        "Persönliche Daten werden gerade verdeckt"),
                    "shield", "#A58DFF", "#8B6CFF2E");
    }
    // Protection is switched on here but has nothing to check, so the title matches the
    // switched-off case and only the subtitle differs.
    if (!s.nudity_guard && !text_check_active(s)) {
        return make(
            6, tr("Unprotected", "Ungeschützt"),
            tr("Nudity and personal info checks are off", "Nacktheits- und Datenprüfung sind aus"),
            "shield-off", "#FFB547", "#FFB54724");
    }
    return make(
        7, tr("Protected", "Geschützt"),
        tr("Every frame is scanned before output", "Jedes Bild wird vor der Ausgabe geprüft"),
        "shield", "#1ED760", "#1ED76024");
}

std::string ai_figure(const core::Settings& s, const engine::Stats& stats,
                      const engine::Status& st) {
    if (!s.protection_enabled) return "off";
    // With both checks on, only the detector's time is shown; the text check's time appears when
    // the nudity guard is off. Until the model in question is ready, an ellipsis takes the place
    // of a number.
    if (s.nudity_guard) return st.detector_ready ? whole(stats.inference_ms) + " ms" : "…";
    if (text_check_active(s)) return st.text_ready ? whole(stats.text_ms) + " ms" : "…";
    return "off";
}

Figure camera_figure(engine::VcamState vcam) {
    const std::string label(tr("Camera", "Kamera"));
    switch (vcam) {
        case engine::VcamState::NotInstalled:
            return {label, std::string(tr("Not installed", "Nicht installiert")), "#FFB547"};
        case engine::VcamState::Connected:
            return {label, std::string(tr("Live", "Live")), "#1ED760"};
        case engine::VcamState::Off:
            break;
    }
    // Off leaves the switch to end here, together with any value outside the enum.
    return {label, std::string(tr("Off", "Aus")), "#B3B3B3"};
}

std::vector<Figure> status_figures(const ViewInputs& in) {
    return {
        {std::string(tr("Output", "Ausgabe")), whole(in.stats.output_fps) + " fps", "#FFFFFF"},
        {std::string(tr("AI", "KI")), ai_figure(in.settings, in.stats, in.status), "#FFFFFF"},
        {std::string(tr("Latency", "Latenz")), whole(in.stats.latency_ms) + " ms", "#FFFFFF"},
        camera_figure(in.status.vcam),
    };
}

// Two buttons are always present; the third, for the delay, exists only while a delay is set.
// Callers must therefore expect two or three entries, in this order.
std::vector<HeaderButtonModel> status_buttons(const ViewInputs& in) {
    const auto& s = in.settings;
    auto on_off = [](bool on) { return std::string(on ? tr("On", "An") : tr("Off", "Aus")); };
    std::vector<HeaderButtonModel> out;
    out.push_back({"btn-protection", s.protection_enabled ? "shield" : "shield-off",
                   std::string(tr("Protection", "Schutz")), on_off(s.protection_enabled),
                   hotkeys::hotkey_label(s.hotkeys.protection), s.protection_enabled, "#1ED760"});
    out.push_back({"btn-blackout", "eye-off", std::string(tr("Blackout", "Blackout")),
                   on_off(in.blackout), hotkeys::hotkey_label(s.hotkeys.blackout), in.blackout,
                   "#FF4D5E"});
    if (s.stream_delay_ms != 0) {
        const bool live = in.status.delay_live;
        // With the delay discarded the button offers to rebuild it; otherwise it offers to discard
        // and shows the fill level, so 3.6 s reads "4 s buffered".
        std::string state = live ? std::string(tr("Live – no delay", "Live – ohne Verzögerung"))
                                 : whole(in.stats.delay_buffered_s) + " s " +
                                       std::string(tr("buffered", "im Puffer"));
        out.push_back(
            {"btn-dump", "refresh",
             std::string(live ? tr("Rebuild delay", "Neu aufbauen") : tr("Discard", "Verwerfen")),
             std::move(state), hotkeys::hotkey_label(s.hotkeys.dump), live, "#FFB547"});
    }
    return out;
}

MainModel main_model(const ViewInputs& in, const updater::UpdateState& update,
                     bool has_last_update_check) {
    const core::SourceInfo* entry = selected_entry(in.settings.source, in.sources);
    // The values are matched to the fields by position, so their order must follow the declaration
    // of MainModel. `entry` points into in.sources and is used only during this call. The last
    // field is true as long as the stored accepted_terms is 0.
    return MainModel{
        update_badge_model(update, has_last_update_check),
        source_title(entry),
        info_line(in.settings, entry, in.stats.delay_buffered_s, in.status.delay_live),
        header_state(in),
        status_buttons(in),
        status_figures(in),
        in.settings.accepted_terms == 0,
    };
}

}  // namespace kestrovane::view
