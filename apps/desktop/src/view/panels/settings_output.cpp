// The Output card: resolution, frame rate, live preview, the output window, the virtual camera
// with its set-up box, and the stream delay with its audio note.

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <initializer_list>

#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/surfaces.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/form/option_group.hpp"
#include "view/form/slider.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_widgets.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view::panels {

namespace {

// Texts are looked up on every refresh so a language change shows at once.
QString title() { return tr_text("Output", "Ausgabe"); }
// These captions name the rows; the size and rate options themselves read the same in both
// languages and are written directly into their groups below.
QString resolution_label() { return tr_text("Resolution", "Auflösung"); }
QString fps_label() { return tr_text("Frame rate", "Bildrate"); }
QString preview_label() { return tr_text("Live preview", "Live-Vorschau"); }
QString preview_hint() {
    return tr_text("Pauses in the background to save GPU", "Pausiert im Hintergrund, spart GPU");
}
QString projector_label() { return tr_text("Output window", "Ausgabefenster"); }
QString projector_hint() {
    return tr_text(
        "The censored picture as a window – pick it in Discord, Zoom or browser screen sharing",
        "Das zensierte Bild als Fenster – in Discord, Zoom oder im Browser als Fenster teilen");
}
QString vcam_label() { return tr_text("Virtual camera", "Virtuelle Kamera"); }
QString vcam_hint() {
    return tr_text("Shows up as “Kestrovane Camera”", "Erscheint als „Kestrovane Camera“");
}
QString delay_label() { return tr_text("Stream delay", "Stream-Verzögerung"); }
QString delay_hint() { return tr_text("Viewers see it later", "Zuschauer sehen es später"); }
// The camera is set up through v4l2loopback on this system, not through a system extension.
QString install_explanation() {
    return tr_text(
        "Set up the camera once via v4l2loopback. Linux asks for your password.",
        "Richte die Kamera einmalig über v4l2loopback ein. Linux fragt nach deinem Passwort.");
}
QString install_caption() {
    return tr_text("Install virtual camera", "Virtuelle Kamera installieren");
}

}  // namespace

// Builds the card once and returns it with the closure that brings it up to date. User actions
// travel the other way: the option groups and buttons call the view, and the rows change when
// refresh next reads the view's state.
PanelSection output_section(MainView& view) {
    // Shared by the four callbacks below. It becomes null when the view is destroyed, and each
    // callback tests it before calling in, so a late click does nothing.
    QPointer<MainView> guard(&view);
    auto* card = new ui::SectionCard(title());
    card->setObjectName("output-card");

    // The number is the option's value, not a size: choosing "1440p" reports 2. Refresh casts
    // settings.resolution to the same kind of number to mark the current option, so these values
    // have to stay in step with that enum.
    auto* resolution = new form::OptionGroup(
        "res", {{0, "720p"}, {1, "1080p"}, {2, "1440p"}, {3, "4K"}}, [guard](std::uint8_t value) {
            if (guard) guard->option_chosen(SettingGroup::Resolution, value);
        });
    // The empty second argument leaves this row without a hint, and refresh sets none either.
    auto* resolution_field = new ui::SettingField(resolution_label(), {}, resolution);
    resolution_field->setObjectName("res-row");

    auto* fps =
        new form::OptionGroup("fps", {{0, "30 FPS"}, {1, "60 FPS"}}, [guard](std::uint8_t value) {
            if (guard) guard->option_chosen(SettingGroup::FrameRate, value);
        });
    auto* fps_field = new ui::SettingField(fps_label(), {}, fps);
    fps_field->setObjectName("fps-row");

    auto* preview = setting_switch(view, SettingSwitch::ShowPreview);
    auto* preview_row = new ui::SettingRow(preview_label(), preview_hint(), preview);
    preview_row->setObjectName("show-preview-row");

    // The caption starts as if no window were open; refresh corrects it from the view's actual
    // output window.
    auto* projector = ui::outline_button("projector", output_window_caption(false), [guard] {
        if (guard) guard->open_output_window();
    });
    auto* projector_row = new ui::SettingRow(projector_label(), projector_hint(), projector);
    projector_row->setObjectName("projector-row");

    auto* vcam = setting_switch(view, SettingSwitch::VirtualCamera);
    auto* vcam_row = new ui::SettingRow(vcam_label(), vcam_hint(), vcam);
    vcam_row->setObjectName("vcam-row");

    auto* delay = new form::Slider(view, SliderKind::Delay);
    auto* delay_field = new ui::SettingField(delay_label(), delay_hint(), delay);
    delay_field->setObjectName("delay-row");

    // Added to the card as a row of its own below the delay slider, so it can be hidden without
    // touching the slider.
    auto* delay_note = wrapping_label(delay_note_text(), 11.5, 400, kDimGrey);
    delay_note->setObjectName("delay-note");

    auto* install_box = new ui::RoundedPanel(kInsetColour, 8);
    install_box->setObjectName("install-box");
    // Passing the box to the layout's constructor installs the layout on it, and widgets added to
    // the layout become the box's children. Hiding the box therefore hides the explanation, the
    // button and the status together.
    auto* install_column = new QVBoxLayout(install_box);
    install_column->setContentsMargins(14, 14, 14, 14);
    install_column->setSpacing(12);
    auto* explanation = wrapping_label(install_explanation(), 12.5, 400, kGrey);
    explanation->setObjectName("install-text");
    install_column->addWidget(explanation);
    // The click only passes the request to the view. Progress comes back through the install
    // status that refresh reads.
    auto* install_button = ui::accent_button("install-vcam", install_caption(), [guard] {
        if (guard) guard->request_camera_install();
    });
    // Left alignment keeps the button at its natural width; without it the column would stretch it
    // across the box.
    install_column->addWidget(install_button, 0, Qt::AlignLeft);
    // Starts empty, and its amber is only a placeholder: refresh sets text and colour together
    // once there is progress to report.
    auto* install_status = wrapping_label({}, 11, 400, kAmber);
    install_status->setObjectName("install-status");
    install_column->addWidget(install_status);

    // The order here is the order on the card. The note follows the delay row and the set-up box
    // comes last, so either can appear without pushing the settings above it around.
    for (QWidget* child :
         std::initializer_list<QWidget*>{resolution_field, fps_field, preview_row, projector_row,
                                         vcam_row, delay_field, delay_note, install_box})
        card->add_body(child);

    // Holds the view by reference and the widgets by pointer, so it must not outlive them. It can
    // run any number of times, since it sets values and adds nothing.
    auto refresh = [&view, card, resolution, resolution_field, fps, fps_field, preview, preview_row,
                    projector, projector_row, vcam, vcam_row, delay, delay_field, delay_note,
                    install_box, explanation, install_button, install_status] {
        // The render's one lock: the install status, copied and let go at once.
        const install::InstallStatus::Copy progress = view.install_status()->copy();
        // Taken from the view on every run, so a changed setting shows without rebuilding the
        // card.
        const core::Settings& settings = view.settings();

        set_text(card->title(), title());
        resolution_field->set_label(resolution_label());
        // Only the value is passed, unlike the model group on the Detection card, because these
        // captions need no translation.
        resolution->refresh(static_cast<std::uint8_t>(settings.resolution));
        fps_field->set_label(fps_label());
        fps->refresh(static_cast<std::uint8_t>(settings.frame_rate));

        preview_row->set_label(preview_label());
        preview_row->set_hint(preview_hint());
        preview->set_on(settings.show_preview);

        projector_row->set_label(projector_label());
        projector_row->set_hint(projector_hint());
        // The caption follows whether a window exists now: a null pointer reads "Open", anything
        // else "Close". A window closed by other means is thus picked up at the next refresh.
        projector->set_label(output_window_caption(view.output_window() != nullptr));

        vcam_row->set_label(vcam_label());
        vcam_row->set_hint(vcam_hint());
        vcam->set_on(settings.virtual_camera);

        delay_field->set_label(delay_label());
        delay_field->set_hint(delay_hint());
        delay->refresh();
        // A delay of 0 hides the note and any other value shows it. Its text is set either way, so
        // it is in the right language when it reappears.
        set_shown(delay_note, shows_delay_note(settings));
        set_text(delay_note, delay_note_text());

        // Kept in a variable because the answer decides on both the box and the status line inside
        // it.
        const bool box = shows_install_box(settings, view.status());
        set_shown(install_box, box);
        set_text(explanation, install_explanation());
        install_button->set_label(install_caption());
        // Needs both the box and a message. Once the camera is connected the box closes, and a
        // leftover message from the installation does not keep the line visible.
        set_shown(install_status, box && progress.text.has_value());
        // Without a message the label keeps its old text and colour, which does no harm because
        // the line above has just hidden it.
        if (progress.text) {
            set_text(install_status, qstring(*progress.text));
            // Text and colour come from the same copy, so a message is not paired with the outcome
            // of a different one: green when ok is set, amber otherwise.
            set_colour(install_status, install_status_colour(progress.ok));
        }
    };
    return {card, std::move(refresh)};
}

}  // namespace kestrovane::view::panels
