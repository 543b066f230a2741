#include "view/hotkey_recorder.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "hotkeys/parse.hpp"
#include "hotkeys/registry.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

// How long after a recording click its press may still arrive from the mouse watcher (the two
// travel on separate X connections).
constexpr auto kRecordedPressWindow = std::chrono::milliseconds(500);

namespace {

// The string of the settings record that a recording into `slot` replaces; none for a slot that
// names no action.
std::string* slot_string(core::Hotkeys& hotkeys, std::uint8_t slot) {
    switch (slot) {
        case 0:
            return &hotkeys.blackout;
        case 1:
            return &hotkeys.protection;
        case 2:
            return &hotkeys.dump;
        default:
            return nullptr;
    }
}

// Hears the middle and side buttons pressed on any widget of the view's window while a slot is
// armed. It filters the application's events because a press goes to the widget under the pointer
// (and a control there may take it), never to the view itself.
class RecorderMouseListener final : public QObject {
public:
    explicit RecorderMouseListener(MainView& view) : QObject(&view), view_(&view) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~RecorderMouseListener() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }
    RecorderMouseListener(const RecorderMouseListener&) = delete;
    RecorderMouseListener& operator=(const RecorderMouseListener&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        MainView* view = view_.data();
        if (!view || view->recording_slot() == kNone) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* window = view->window();
        if (!widget || (widget != window && !window->isAncestorOf(widget))) return false;
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (!recorded_mouse_button(button)) return false;
        view->record_mouse_button(button);
        // Taken: the control under the pointer never sees the button that set a hotkey.
        return true;
    }

private:
    QPointer<MainView> view_;
};

}  // namespace

std::optional<std::string> hotkey_key_token(int qt_key) {
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        return std::string("Key") + static_cast<char>('A' + (qt_key - Qt::Key_A));
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        return std::string("Digit") + static_cast<char>('0' + (qt_key - Qt::Key_0));
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35)
        return "F" + std::to_string(qt_key - Qt::Key_F1 + 1);
    switch (qt_key) {
        case Qt::Key_End:
            return "End";
        case Qt::Key_Home:
            return "Home";
        case Qt::Key_Space:
            return "Space";
        case Qt::Key_PageUp:
            return "PageUp";
        case Qt::Key_PageDown:
            return "PageDown";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> recorded_hotkey(int qt_key, Qt::KeyboardModifiers modifiers) {
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool super = modifiers.testFlag(Qt::MetaModifier);
    if (!control && !alt && !super) return std::nullopt;
    auto token = hotkey_key_token(qt_key);
    if (!token) return std::nullopt;
    std::string text;
    if (control) text += "Control+";
    if (alt) text += "Alt+";
    if (shift) text += "Shift+";
    if (super) text += "Super+";
    return text + *token;
}

std::optional<std::string> recorded_mouse_button(Qt::MouseButton button) {
    switch (button) {
        case Qt::MiddleButton:
            return "Mouse3";
        case Qt::BackButton:
            return "Mouse4";
        case Qt::ForwardButton:
            return "Mouse5";
        default:
            return std::nullopt;
    }
}

void MainView::hotkey_button_clicked(std::uint8_t slot) {
    recording_slot_ = recording_slot_ == slot ? kNone : slot;
    // Only an armed slot can record a button, so the listener is needed from the first arming on.
    if (!recorder_mouse_listener_) recorder_mouse_listener_ = new RecorderMouseListener(*this);
    // The keys arrive through the view's own key handler.
    setFocus(Qt::OtherFocusReason);
    render();
}

void MainView::record_hotkey_key(const QKeyEvent& event) {
    if (term_input_) return;
    if (recording_slot_ == kNone) return;
    if (event.key() == Qt::Key_Escape) {
        recording_slot_ = kNone;
        render();
        return;
    }
    const auto text = recorded_hotkey(event.key(), event.modifiers());
    if (!text) return;
    // A combination the hotkey service could not take keeps the slot armed for another try.
    if (!hotkeys::parse_hotkey(*text)) return;
    store_recorded_hotkey(*text);
}

void MainView::record_mouse_button(Qt::MouseButton button) {
    if (recording_slot_ == kNone) return;
    const auto text = recorded_mouse_button(button);
    if (!text) return;
    // "Mouse3" … "Mouse5": the watcher queues the same number.
    recorded_press_ = RecordedPress{static_cast<std::uint8_t>(text->back() - '0'),
                                    options_.now() + kRecordedPressWindow};
    store_recorded_hotkey(*text);
}

std::vector<std::uint8_t> MainView::take_mouse_presses() {
    std::vector<std::uint8_t> presses = hotkeys::MOUSE_QUEUE.take();
    if (!recorded_press_) return presses;
    if (options_.now() > recorded_press_->until) {
        recorded_press_.reset();
        return presses;
    }
    if (const auto recorded = std::ranges::find(presses, recorded_press_->button);
        recorded != presses.end()) {
        presses.erase(recorded);
        recorded_press_.reset();
    }
    return presses;
}

void MainView::store_recorded_hotkey(const std::string& text) {
    const std::uint8_t slot = std::exchange(recording_slot_, kNone);
    const NotedHotkeys noted = note_hotkeys();
    if (std::string* target = slot_string(settings_.hotkeys, slot)) *target = text;
    // The pipeline re-registers only when a string really changed; it saves and re-renders always.
    settings_changed(noted);
}

}  // namespace kestrovane::view
