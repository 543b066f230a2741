// The engine's failures at the end of the panel. They only inform: no control is blocked by them.

#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_widgets.hpp"

namespace kestrovane::view::panels {

namespace {

// Gives each notice box its own id, independent of language. A value without a case gets an empty
// one.
const char* notice_id(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Detector:
            return "notice-detector";
        case NoticeKind::Scene:
            return "notice-scene";
        case NoticeKind::Text:
            return "notice-text";
        case NoticeKind::Capture:
            return "notice-capture";
    }
    return "";
}

}  // namespace

// Makes one box for each entry of kNoticeOrder, in that order, whether or not there is an error;
// refreshes only fill, show and hide them.
std::vector<PanelSection> engine_notices(MainView& view) {
    std::vector<PanelSection> notices;
    for (const NoticeKind kind : kNoticeOrder) {
        const NoticeLook look = notice_look(kind);
        auto* box = new NoticeBox(notice_id(kind), look.text_colour, look.background);
        // Hidden until a refresh finds a text, so an empty box does not show first.
        box->hide();
        // The kind is copied, since the loop variable is gone when this runs.
        notices.push_back({box, [&view, box, kind] {
                               const auto text = notice_text(kind, view.settings(), view.status());
                               // The text goes in before the box is shown, so an old message does
                               // not flash up.
                               if (text) box->set_text(*text);
                               set_shown(box, text.has_value());
                           }});
    }
    return notices;
}

}  // namespace kestrovane::view::panels
