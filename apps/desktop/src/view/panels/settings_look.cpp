/*
 * Turns settings and engine status into what the panel displays: texts, colours and yes-or-no
 * answers about which pieces appear. The functions keep no state and touch no widget, so the same
 * input in the same language gives the same answer. User-facing wording passes through tr_text,
 * which picks the language and converts to QString through qstring; error messages from the engine
 * and file names go to qstring directly and stay untranslated.
 */
#include "view/panels/settings_look.hpp"

#include "kestrovane/core/i18n.hpp"

namespace kestrovane::view::panels {

// The length is passed explicitly because a string_view need not end in a null byte. The bytes are
// decoded into a new QString, so the result does not depend on how long the source text lives.
QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString tr_text(std::string_view english, std::string_view german) {
    return qstring(core::i18n::tr(english, german));
}

bool shows_delay_note(const core::Settings& settings) { return settings.stream_delay_ms != 0; }

QString delay_note_text() {
    return tr_text(
        "Delay your game audio in OBS by the same amount (Advanced Audio Properties → Sync "
        "Offset). Discard drops everything viewers haven't seen yet and goes live; Rebuild brings "
        "the delay back (viewers see black meanwhile).",
        "Verzögere den Spielton in OBS genauso (Erweiterte Audioeigenschaften → Sync-Versatz). "
        "„Verwerfen“ löscht alles, was die Zuschauer noch nicht gesehen haben, und geht live; „Neu "
        "aufbauen“ holt die Verzögerung zurück (Zuschauer sehen solange Schwarz).");
}

// Both conditions count: with virtual_camera off the box stays away even if the camera is not
// connected, and with it on any state other than Connected brings the box up.
bool shows_install_box(const core::Settings& settings, const engine::Status& status) {
    return settings.virtual_camera && status.vcam != engine::VcamState::Connected;
}

const char* install_status_colour(bool ok) { return ok ? kGreen : kAmber; }

QString output_window_caption(bool open) {
    return open ? tr_text("Close", "Schließen") : tr_text("Open", "Öffnen");
}

QString nudity_hint(bool on) {
    return on ? tr_text("Body parts and whole scenes", "Körperteile und ganze Szenen")
              : tr_text("Off – only personal info is hidden",
                        "Aus – nur persönliche Daten werden verdeckt");
}

// The switch has no default, so a compiler that checks enum coverage can point out a model added
// later without a hint.
QString model_hint(core::DetectorModel model) {
    switch (model) {
        case core::DetectorModel::Fast:
            return tr_text("640 px scan · lowest load", "640-px-Scan · geringste Last");
        case core::DetectorModel::Accurate:
            return tr_text("1024 px scan · recommended", "1024-px-Scan · empfohlen");
        case core::DetectorModel::Max:
            return tr_text("1280 px scan · small thumbnails",
                           "1280-px-Scan · kleine Vorschaubilder");
    }
    // Reached only for a value outside the named models; the hint is then empty.
    return {};
}

// The tests run in order of weight: the switch first, then whether the engine has finished with
// the scene check, and preparing as what remains.
QString scene_hint(const core::Settings& settings, const engine::Status& status) {
    // Off wins over any status, so a check that is ready or has failed still reads as off while
    // its switch is off.
    if (!settings.scene_guard)
        return tr_text("Off – only body parts are found (much weaker)",
                       "Aus – nur Körperteile werden erkannt (deutlich schwächer)");
    // An error counts as finished. Without it a failed check would read "Preparing" for as long as
    // the error stands.
    if (status.scene_ready || status.scene_error)
        return tr_text("Recommended · finds whole scenes", "Empfohlen · erkennt ganze Szenen");
    return tr_text("Preparing · first start ~1 min", "Wird vorbereitet · erster Start ~1 Min.");
}

// Color needs only the swatches and Image needs the picture controls as well. Blur and Pixelate
// leave the switch and share the None below with any value that has no case.
CensorBlock censor_block(core::CensorStyle style) {
    switch (style) {
        case core::CensorStyle::Color:
            return CensorBlock::Swatches;
        case core::CensorStyle::Image:
            return CensorBlock::ImageAndSwatches;
        case core::CensorStyle::Blur:
        case core::CensorStyle::Pixelate:
            break;
    }
    return CensorBlock::None;
}

// True for the same two styles that get no block from censor_block, so a style offers either a
// strength or a colour choice, not both. A new style has to be placed in both functions.
bool shows_strength(core::CensorStyle style) {
    return style == core::CensorStyle::Blur || style == core::CensorStyle::Pixelate;
}

// "/pics/logo.png" gives "logo.png". "/pics/" ends in a separator, so its last component is empty
// and so is the result.
QString image_file_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // "." and ".." step through folders; they name no file.
    if (name.empty() || name == "." || name == "..") return {};
    // native() hands over the path's own bytes, which qstring decodes as UTF-8.
    return qstring(name.native());
}

// Two kinds of nothing differ here: no path at all gives the invitation to choose a picture, while
// a path that names no file gives an empty line.
QString image_name_line(const std::optional<std::filesystem::path>& image) {
    if (image) return image_file_name(*image);
    return tr_text("No image yet – e.g. your channel logo",
                   "Noch kein Bild – z. B. dein Kanal-Logo");
}

QString pick_image_caption(bool has_image) {
    return has_image ? tr_text("Change…", "Ändern…") : tr_text("Choose image…", "Bild wählen…");
}

NoticeLook notice_look(NoticeKind kind) {
    if (kind == NoticeKind::Detector) return {kRed, kRedTint};
    return {kAmber, kAmberTint};
}

// An empty optional means the notice should be hidden, which the caller tells apart from a text.
// Detector and capture errors are passed on whatever the settings say, while scene and text errors
// also need their own switch to be on.
std::optional<QString> notice_text(NoticeKind kind, const core::Settings& settings,
                                   const engine::Status& status) {
    switch (kind) {
        case NoticeKind::Detector:
            if (status.detector_error) return qstring(*status.detector_error);
            break;
        case NoticeKind::Scene:
            // The translated lead-in tells which check failed; the engine's message follows it as
            // it came.
            if (status.scene_error && settings.scene_guard)
                return tr_text("Scene check unavailable", "Szenen-Check nicht verfügbar") + ": " +
                       qstring(*status.scene_error);
            break;
        case NoticeKind::Text:
            if (status.text_error && settings.text_guard)
                return tr_text("Text check unavailable", "Text-Prüfung nicht verfügbar") + ": " +
                       qstring(*status.text_error);
            break;
        case NoticeKind::Capture:
            if (status.capture_error) return qstring(*status.capture_error);
            break;
    }
    return std::nullopt;
}

}  // namespace kestrovane::view::panels
