/*
 * Runs the engine on a thread of its own and talks to it through an unbounded command channel. The
 * constructor opens the channel and spawns the thread, which builds a Worker and lets it run on
 * the receiving end; configure and the destructor only post commands. Engine and thread both hold
 * the Shared block, and a failed start is reported there.
 */
#include "kestrovane/engine/engine.hpp"

#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "worker.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine";

void engine_thread_main(core::Receiver<Command> commands, core::Settings settings,
                        std::shared_ptr<Shared> shared, Notify notify) {
    auto worker = Worker::create(std::move(settings), shared, std::move(notify));
    if (!worker) {
        const std::string text = worker.error().full_text();
        KV_ERROR(kTarget, "Engine-Start fehlgeschlagen: {}", text);
        shared->status()->capture_error = text;
        return;
    }
    (*worker)->run(commands);
    // The worker goes first: its teardown stops capture and the camera stream.
    worker->reset();
}

}  // namespace

Engine::Engine(const core::Settings& settings, Notify notify) {
    auto [tx, rx] = core::unbounded<Command>();
    commands_ = std::move(tx);
    shared_ = std::make_shared<Shared>();
    // The lambda owns a clone of the settings, so the caller's reference need not outlive the
    // constructor.
    auto thread = core::spawn_named(
        "kestrovane-engine",
        [rx = std::move(rx), settings = settings.clone(), shared = shared_,
         notify = std::move(notify)]() mutable {
            engine_thread_main(std::move(rx), std::move(settings), std::move(shared),
                               std::move(notify));
        },
        kWorkerStackSize);
    if (!thread) {
        core::panic("engine thread: " + thread.error().full_text());
    }
    thread_ = std::move(*thread);
}

Engine::~Engine() {
    // Stop has to go out before the join, which would otherwise wait for a thread that was never
    // told to end.
    send(Command{Command::Stop{}});
    commands_.reset();
    thread_.join();
}

void Engine::configure(const core::Settings& settings) {
    send(Command{Command::Configure{std::make_unique<core::Settings>(settings.clone())}});
}

// The result is discarded, so a command posted after a failed start, when the thread has already
// returned, goes unnoticed.
void Engine::send(Command command) { (void)commands_.send(std::move(command)); }

}  // namespace kestrovane::engine
