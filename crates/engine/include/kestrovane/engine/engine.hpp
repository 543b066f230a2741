#pragma once

// The censoring engine's handle. The engine runs on its own thread, "kestrovane-engine": it owns
// the capture, the compositor, the detector thread and the virtual-camera connection, and lets
// each captured frame out only once its checks have looked at it (or goes out fully covered, or
// not at all). The UI talks to it through commands and reads what it shows in `Shared`.
//
// Owned by the UI thread. Dropping the handle sends Stop and waits for the engine thread, which
// stops capture and the virtual-camera stream on its way out.
//
// A failed start (no compositor, say) is not an error of the handle: the engine thread logs
// "Engine-Start fehlgeschlagen: " + the error's full text, stores the full text in
// Status::capture_error and ends; later commands go nowhere.

#include <memory>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/command.hpp"
#include "kestrovane/engine/shared.hpp"

namespace kestrovane::engine {

class Engine {
public:
    // Starts the engine thread with a copy of the settings. `notify` is called on the engine
    // thread after each frame stored for the preview or the output window (see Notify). The
    // program ends with the fatal error "engine thread" if the thread cannot be started.
    Engine(const core::Settings& settings, Notify notify);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sends a copy of the whole settings record; the engine redoes only what changed. Silently
    // nothing once the engine thread has ended.
    void configure(const core::Settings& settings);

    // Sends any other command; never blocks. Silently nothing once the engine thread has ended.
    void send(Command command);

    [[nodiscard]] const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    core::Sender<Command> commands_;
    std::shared_ptr<Shared> shared_;
    core::NamedThread thread_;
};

}  // namespace kestrovane::engine
