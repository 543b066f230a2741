/*
 * Ties each SettingSwitch value to one bool of the settings record and to an element id, then
 * builds a toggle from the two. Reading and writing share the lookup in field_of, so a new switch
 * needs a case there and another in switch_id. The toggle reads its setting once, when built; a
 * click changes nothing here but goes to the view.
 */
#include "view/setting_switches.hpp"

#include <QPointer>

#include "ui/blocks/toggle_switch.hpp"

namespace kestrovane::view {

namespace {

// One table for the writable and the read-only record.
template <class Record>
auto& field_of(Record& s, SettingSwitch which) {
    // The auto& return keeps the record's constness: Settings yields a bool& to assign through,
    // const Settings a const bool&.
    switch (which) {
        case SettingSwitch::ShowPreview:
            return s.show_preview;
        case SettingSwitch::VirtualCamera:
            return s.virtual_camera;
        case SettingSwitch::Nudity:
            return s.nudity_guard;
        case SettingSwitch::ScanBeforeShow:
            return s.scan_before_show;
        case SettingSwitch::Scene:
            return s.scene_guard;
        case SettingSwitch::ShowDetections:
            return s.show_detections;
        case SettingSwitch::Discord:
            return s.discord_presence;
        case SettingSwitch::AutoUpdate:
            return s.auto_update;
        case SettingSwitch::TextGuard:
            return s.text_guard;
        case SettingSwitch::TextSystem:
            return s.text_system_names;
        case SettingSwitch::TextEmail:
            return s.text_emails;
        case SettingSwitch::TextPhone:
            return s.text_phones;
    }
    return s.show_preview;  // unreachable: every switch is listed above
}

}  // namespace

// The reference points into the caller's record and must not outlive it. Assigning through it
// neither saves nor tells the engine; MainView::settings_changed does both.
bool& switch_field(core::Settings& settings, SettingSwitch which) {
    return field_of(settings, which);
}

bool switch_value(const core::Settings& settings, SettingSwitch which) {
    return field_of(settings, which);
}

const char* switch_id(SettingSwitch which) {
    switch (which) {
        case SettingSwitch::ShowPreview:
            return "show-preview";
        case SettingSwitch::VirtualCamera:
            return "vcam";
        case SettingSwitch::Nudity:
            return "nudity";
        case SettingSwitch::ScanBeforeShow:
            return "sbs";
        case SettingSwitch::Scene:
            return "scene";
        case SettingSwitch::ShowDetections:
            return "dbg";
        case SettingSwitch::Discord:
            return "discord";
        case SettingSwitch::AutoUpdate:
            return "auto-update";
        case SettingSwitch::TextGuard:
            return "text-guard";
        case SettingSwitch::TextSystem:
            return "text-system";
        case SettingSwitch::TextEmail:
            return "text-email";
        case SettingSwitch::TextPhone:
            return "text-phone";
    }
    return "";
}

// No parent is passed to the new toggle, so the caller has to give it an owner.
ui::ToggleSwitch* setting_switch(MainView& view, SettingSwitch which) {
    // A QPointer turns null when its QObject is destroyed, so the callback can outlive the view; a
    // captured reference would dangle.
    QPointer<MainView> guard(&view);
    return new ui::ToggleSwitch(switch_id(which), switch_value(view.settings(), which),
                                [guard, which](bool shown) {
                                    if (guard) guard->switch_clicked(which, shown);
                                });
}

}  // namespace kestrovane::view
