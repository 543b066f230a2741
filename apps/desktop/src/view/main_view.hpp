#pragma once

// The main window's root: the controller that owns the engine, the settings record, the preview
// and the view state, and renders the main window from them.
//
// Thread rules: everything here runs on the UI thread. Other threads meet the view only through
// the engine's Shared record and command channel, the engine's wake-up (Waker), and the shared
// InstallStatus and update state, each behind its own mutex; no lock is held across a call into
// another component.
//
// Release order matters: the destructor drops the settings, then the engine (stop and join: the
// capture and the camera stream end before anything else goes), then the preview, the hotkey
// registry (manager first), and the rest. Qt children (timers, widgets) die after that.

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discord/discord_thread.hpp"
#include "discord/presence.hpp"
#include "hotkeys/registry.hpp"
#include "install/install_status.hpp"
#include "kestrovane/camera_service/activation.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/command.hpp"
#include "kestrovane/engine/shared.hpp"
#include "kestrovane/media/capture/camera.hpp"
#include "kestrovane/updater/update_state.hpp"
#include "preview/preview.hpp"

class QFileDialog;
class QKeyEvent;
class QTimer;

namespace kestrovane::engine {
class Engine;
}
namespace kestrovane::ui {
class Waker;
}

namespace kestrovane::view {

class MainWindowUi;

// The five sliders of the settings panel.
enum class SliderKind : std::uint8_t { Threshold, Strength, Hold, Padding, Delay };

// Stream delay steps in seconds; the delay slider picks one of the 14.
inline constexpr std::array<std::uint32_t, 14> DELAY_STEPS{0,  1,  2,  3,  5,  10, 15,
                                                           20, 30, 45, 60, 75, 90, 120};

// The last laid-out bounds of a slider's track, in the main view's coordinates (pixels). The
// slider writes them after each layout; the drag handlers map the pointer onto them.
struct TrackBounds {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The settings panel's on/off switches, one per setting they flip.
enum class SettingSwitch : std::uint8_t {
    ShowPreview,     // "show-preview": show_preview
    VirtualCamera,   // "vcam": virtual_camera
    Nudity,          // "nudity": nudity_guard
    ScanBeforeShow,  // "sbs": scan_before_show
    Scene,           // "scene": scene_guard
    ShowDetections,  // "dbg": show_detections
    Discord,         // "discord": discord_presence
    AutoUpdate,      // "auto-update": auto_update
    TextGuard,       // "text-guard": text_guard
    TextSystem,      // "text-system": text_system_names
    TextEmail,       // "text-email": text_emails
    TextPhone,       // "text-phone": text_phones
};

// The settings panel's option groups; an option's value is its variant's index in the setting's
// enumeration.
enum class SettingGroup : std::uint8_t {
    Resolution,  // "res"
    FrameRate,   // "fps"
    Model,       // "model"
    Style,       // "style"
    Scope,       // "scope"
    Language,    // "language"
};

// The three hotkey strings as they were before a change; settings_changed re-registers the
// hotkeys only when one of them differs.
struct NotedHotkeys {
    std::string blackout;
    std::string protection;
    std::string dump;
};

// Source tab numbers.
inline constexpr std::uint8_t kTabDisplays = 0;
inline constexpr std::uint8_t kTabWindows = 1;
inline constexpr std::uint8_t kTabCameras = 2;
inline constexpr std::uint8_t kNone = 255;  // recording_slot / dragging_slider: nothing

// The tick's period and how many passes lie between two status refreshes (about 240 ms).
inline constexpr int kTickMs = 16;
inline constexpr std::uint32_t kStatusEvery = 15;

// The sources tab that shows the stored source: displays (also for the test pattern and no
// source), windows or cameras.
[[nodiscard]] std::uint8_t source_tab_for(const std::optional<core::SourceId>& source);

// Rounds to the nearest integer, halves away from zero (0.5 → 1, -0.5 → -1).
[[nodiscard]] double round_half_away(double value);

// Whether the tick starts an automatic update check: auto_update on, the state Idle, UpToDate or
// Failed, and more than 5 s since `started` (before the first check) or more than 6 h since the
// last check. A clock reading earlier than its reference counts as no time elapsed.
[[nodiscard]] bool auto_check_due(const updater::UpdateState& state, bool auto_update,
                                  core::Instant now, core::Instant started,
                                  std::optional<core::Instant> last_check);

class MainView final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // The clock the tick reads (tests move it forward).
        std::function<core::Instant()> now = [] { return core::Clock::now(); };
        // Where the camera activation (the install button's and the quiet one after an update)
        // looks and what it runs (tests point it at stand-ins); the defaults are the installed
        // program's.
        camera_service::ActivationOptions activation{};
        // Discord presence: the client id in place of the build's (tests set one), and where the
        // thread looks for Discord and how long it waits (default: the program's own values).
        std::optional<std::string> discord_client_id;
        std::optional<discord::DiscordOptions> discord;
        // Opens an address in the user's browser or a folder in the file manager (tests record
        // instead of starting a program); the default hands it to the desktop.
        std::function<void(const std::string& url)> open_url;

        // --- sources panel: the listing and the two permission questions behind the banners.
        // Tests answer in their place; empty asks the real thing (media's listing, whether an X
        // display opens, whether the video devices open). The listing runs on Qt's pool, so
        // what answers it must be safe to call from there.
        std::function<std::vector<core::SourceInfo>()> list_sources;
        std::function<bool()> screen_access;
        std::function<media::CameraAuthorization()> camera_authorization;
        // --- censor image picker ----------------------------------------------------------
        // Called with the file panel right after it opened (tests answer it); without one the
        // user does.
        std::function<void(QFileDialog& panel)> file_panel_opened;
    };

    explicit MainView(QWidget* parent = nullptr);
    MainView(Options options, QWidget* parent);
    ~MainView() override;
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    // --- view state (read by the render and the tests) ----------------------------------------
    [[nodiscard]] const core::Settings& settings() const { return settings_; }
    [[nodiscard]] const std::vector<core::SourceInfo>& sources() const { return sources_; }
    [[nodiscard]] const engine::Stats& stats() const { return stats_; }
    [[nodiscard]] const engine::Status& status() const { return status_; }
    [[nodiscard]] bool blackout() const { return blackout_; }
    [[nodiscard]] bool listing_sources() const { return listing_sources_; }
    [[nodiscard]] bool window_active() const { return window_active_; }
    [[nodiscard]] std::uint8_t source_tab() const { return source_tab_; }
    [[nodiscard]] std::uint32_t tick_counter() const { return tick_counter_; }
    [[nodiscard]] std::optional<core::Instant> last_update_check() const {
        return last_update_check_;
    }
    [[nodiscard]] core::Instant started() const { return started_; }
    // A deep copy taken under the update state's lock.
    [[nodiscard]] updater::UpdateState update_snapshot() const { return update_->clone(); }
    [[nodiscard]] const std::shared_ptr<updater::SharedUpdateState>& update_state() const {
        return update_;
    }
    [[nodiscard]] const std::shared_ptr<install::InstallStatus>& install_status() const {
        return install_;
    }
    [[nodiscard]] const hotkeys::HotkeyRegistry& hotkey_registry() const { return hotkeys_; }
    [[nodiscard]] std::shared_ptr<engine::Shared> shared() const;
    [[nodiscard]] preview::Preview* preview() const { return preview_; }
    // The output window while it is open (as far as the view knows: a window closed by the user is
    // forgotten at the next status refresh).
    [[nodiscard]] QWidget* output_window() const { return output_window_.window; }
    [[nodiscard]] MainWindowUi* ui() const { return ui_.get(); }
    // Discord presence: whether a channel to the Discord thread exists, and what went into it last.
    // Whether this build (or the test's options) has a Discord application id.
    [[nodiscard]] bool discord_configured() const { return !discord_id_.empty(); }
    [[nodiscard]] bool has_presence_channel() const { return presence_tx_.has_value(); }
    [[nodiscard]] const discord::SentPresence& last_presence() const { return last_presence_; }

    // --- the settings-change pipeline ---------------------------------------------------------
    [[nodiscard]] NotedHotkeys note_hotkeys() const;
    // Mutable access for a handler; the handler notes the hotkeys first and calls
    // settings_changed afterwards.
    core::Settings& edit_settings() { return settings_; }
    // Re-registers changed hotkeys, configures the engine, saves the file (a failure is logged),
    // updates the presence, syncs the preview and re-renders.
    void settings_changed(const NotedHotkeys& noted);
    void set_slider(SliderKind kind, float p);
    // Sends a command to the engine; a failed send is ignored.
    void send(engine::Command command);

    // --- controller steps ---------------------------------------------------------------------
    // One pass of the 16 ms tick (the timer calls it; tests call it directly).
    void tick_pass();
    // One pass of the engine's wake-up: repaint the previews.
    void engine_notify_pass();
    void on_window_activation(bool active);
    void sync_preview();
    void refresh_sources();
    // Brings the widgets in line with the view state.
    void render();
    // Opens the output window, or closes it when it is open.
    void open_output_window();

    // --- handlers of the main window's controls -----------------------------------------------
    void toggle_protection(bool shown);
    void toggle_blackout(bool shown);
    void dump_delay();
    void accept_terms();

    // --- later services (hotkeys, presence) -------------------------------------------------
    void register_hotkeys(const NotedHotkeys& strings);
    void update_presence();

    // --- updates ------------------------------------------------------------------------------
    // Starts a check on the update thread (automatic: manual false). Accepted only while the
    // state is Idle, UpToDate or Failed, so a running check, download or installation keeps its
    // outcome.
    void check_for_update(bool manual);
    // From Available: downloads and installs on the update thread, or opens the release page
    // when this program is not an installed bundle.
    void install_update();

    // --- insights file ------------------------------------------------------------------------
    // Writes the insights file (Desktop folder, else the settings folder), shows it in the file
    // manager and sets the status line.
    void save_insights();
    [[nodiscard]] const std::optional<std::pair<std::string, bool>>& insights_status() const {
        return insights_status_;
    }

    // --- settings panel controls --------------------------------------------------------------
    // Each stores the opposite of what the switch showed (or the chosen value) and runs
    // settings_changed; the language option first hands the language to i18n::set_language.
    void switch_clicked(SettingSwitch which, bool shown);
    void option_chosen(SettingGroup group, std::uint8_t value);
    void swatch_clicked(std::array<std::uint8_t, 3> colour);
    // Removes every entry of the label, then appends it once when the switch showed off.
    void category_clicked(core::Label label, bool shown);
    void remove_image_clicked();
    // Opens the file panel; its answer goes to import_censor_image.
    void pick_image_clicked();
    // check_for_update(true), then a re-render.
    void check_update_clicked();

    // --- slider drags -------------------------------------------------------------------------
    // A left press on a track starts the drag and stores the position under the pointer; moves
    // with the left button held keep storing; a move without it or the release ends the drag.
    void slider_pressed(SliderKind kind, float view_x);
    void slider_dragged(float view_x, bool left_held);
    void slider_released();
    [[nodiscard]] std::uint8_t dragging_slider() const { return dragging_slider_; }
    [[nodiscard]] TrackBounds& slider_track(SliderKind kind) {
        return slider_tracks_[static_cast<std::size_t>(kind)];
    }

    // --- sources panel ------------------------------------------------------------------------
    // The kind tab: stores the tab and starts a listing; the settings are not touched.
    void source_tab_chosen(std::uint8_t tab);
    // Selects the row's source, or clears the selection when it is the selected one.
    void source_row_clicked(const core::SourceId& id);
    // The permission banners' buttons: check again and list again (nothing to ask the system).
    void grant_screen_clicked();
    void grant_camera_clicked();
    // The permission answers as last asked (when a listing started or a banner's button was
    // clicked); the banners show these.
    [[nodiscard]] bool screen_access() const { return source_permissions_.screen; }
    [[nodiscard]] bool camera_access() const { return source_permissions_.camera; }

    // --- personal info: the own-words editor --------------------------------------------------
    [[nodiscard]] const std::optional<std::string>& term_input() const { return term_input_; }
    // A key press while the editor is open.
    void term_editor_key(const QKeyEvent& event);
    // Takes the editor's text into text_terms (the rules of the own-words list).
    void add_text_term();
    void term_input_clicked();
    void term_add_clicked();
    // The chip's "×": removes the word the chip was drawn for.
    void remove_term_clicked(std::size_t index, const std::string& word);

    // --- hotkey recorder ----------------------------------------------------------------------
    [[nodiscard]] std::uint8_t recording_slot() const { return recording_slot_; }
    // Arms the slot, or disarms it when it is the armed one; focus goes to the view.
    void hotkey_button_clicked(std::uint8_t slot);
    // A key press while a slot is armed.
    void record_hotkey_key(const QKeyEvent& event);
    // The middle, back or forward button pressed over the window while a slot is armed.
    void record_mouse_button(Qt::MouseButton button);

    // --- camera set-up ------------------------------------------------------------------------
    // The "install-vcam" button's handler: shows "Requesting…" and submits the camera activation
    // request, whose outcome lands in install_status() from the request's own thread.
    void request_camera_install();

    // --- censor image import ------------------------------------------------------------------
    // Takes the file panel's answer (a cancel or an error of the panel is an empty list; of
    // several paths only the first counts). The picture is checked and copied into the settings
    // folder on Qt's pool; back on the UI thread it becomes `censor_image` with the style Image.
    // Returns at once; a refused picture or a failed copy is only logged.
    void import_censor_image(std::vector<std::filesystem::path> chosen);

protected:
    // Follows the window's activation (Qt hands it down to the visible children of the window).
    bool event(QEvent* event) override;
    // Key presses of the main window: the own-words editor takes them while it is open, else the
    // hotkey recorder while a slot is armed.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Builds the widget tree once (the preview is already made); render() keeps it current.
    void build_ui();
    void arm_tick();
    void version_step();
    void refresh_status();
    void perform(hotkeys::HotkeyAction action);
    void on_sources_listed(std::vector<core::SourceInfo> sources);

    // The background listing's result, handed to the UI thread under `mutex` with a wake-up.
    struct ListingHandOff;

    Options options_;

    // Resources, released in this order by the destructor.
    core::Settings settings_;
    std::unique_ptr<engine::Engine> engine_;
    QPointer<preview::Preview> preview_;
    hotkeys::HotkeyRegistry hotkeys_;
    std::vector<core::SourceInfo> sources_;
    engine::Stats stats_;
    engine::Status status_;
    std::array<TrackBounds, 5> slider_tracks_{};
    std::optional<std::string> term_input_;
    struct OutputWindow {
        QPointer<QWidget> window;
        QPointer<preview::Preview> preview;
    } output_window_;
    std::optional<std::pair<std::string, bool>> insights_status_;
    std::shared_ptr<install::InstallStatus> install_;
    std::shared_ptr<updater::SharedUpdateState> update_;
    // The one update thread (a check or a download with its installation); the state machine
    // lets at most one run at a time.
    core::NamedThread update_thread_;
    // The presence sender and the last presence sent join here with the Discord presence; the
    // trimmed client id decides whether there is one (empty: never).
    std::string discord_id_;
    // --- Discord presence (UI thread only; the thread meets the view only through the channel)
    std::optional<discord::PresenceSender> presence_tx_;
    discord::SentPresence last_presence_;
    core::NamedThread discord_thread_;
    // Creates the channel and starts the thread when there is a client id.
    void start_discord();

    // Plain view state.
    core::Instant started_{};
    std::optional<core::Instant> last_update_check_;
    bool blackout_ = false;
    bool listing_sources_ = false;
    bool visible_in_captures_ = false;
    bool window_active_ = false;
    std::uint8_t source_tab_ = kTabDisplays;
    std::uint8_t recording_slot_ = kNone;
    std::uint8_t dragging_slider_ = kNone;
    std::uint32_t tick_counter_ = 0;

    // --- sources panel: the permission answers. Asked again only when a listing starts and when
    // a banner's button is clicked, never per render: each question opens an X connection or
    // the video devices. Granted until first asked, which the constructor's listing does before
    // anything is painted.
    struct SourcePermissions {
        bool screen = true;
        bool camera = true;
    } source_permissions_;
    void check_source_permissions();
    // Both banners' buttons: ask again, then list again.
    void recheck_sources();

    std::shared_ptr<ui::Waker> waker_;
    std::shared_ptr<ListingHandOff> listing_;
    QTimer* tick_timer_ = nullptr;
    std::unique_ptr<MainWindowUi> ui_;

    // --- censor image import ------------------------------------------------------------------
    // The copies made on the pool, handed to the UI thread under their own mutex with a wake-up;
    // made at the first import.
    struct CensorImportHandOff;
    std::shared_ptr<CensorImportHandOff> censor_import_;
    void take_censor_copies();

    // --- hotkey recorder ----------------------------------------------------------------------
    // Hears the middle and side buttons over the window while a slot is armed; a child of the
    // view, made at the first arming.
    QPointer<QObject> recorder_mouse_listener_;
    // Disarms, puts `text` into the armed slot's string and runs the settings-change pipeline.
    void store_recorded_hotkey(const std::string& text);
    // The press that recorded a mouse button also reaches the mouse watcher, which would run the
    // newly bound action on the next tick: that one press is dropped from the mouse queue, whether
    // it is queued already or arrives until `until`.
    struct RecordedPress {
        std::uint8_t button = 0;
        core::Instant until{};
    };
    std::optional<RecordedPress> recorded_press_;
    // The mouse queue's presses without the one that recorded a button.
    [[nodiscard]] std::vector<std::uint8_t> take_mouse_presses();
};

}  // namespace kestrovane::view
