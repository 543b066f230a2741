/*
 * Runs the text censoring from the engine's side: it hands frames to a detection thread, passes
 * the lines found to a reading thread and turns the spans that come back into rectangles. A scan
 * moves from the next frame through detecting, waiting and reading into the history, with at most
 * one scan in each slot. Separate from these slots, the in-flight jobs record what the threads are
 * still busy with, and their time limits reveal a stall. Results are matched by sequence number,
 * so late answers to abandoned scans do no harm to newer ones.
 */
#include "kestrovane/engine/text_guard.hpp"

#include <fmt/format.h>
#include <type_traits>

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/text/scans.hpp"
#include "kestrovane/engine/text/spawn.hpp"

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "kestrovane_engine::text";
// After a stall the threads get this long to end before they are given up.
constexpr core::Duration kStalledJoin = 1s;
// Threads given up after a stall: one per engine start at most in practice; a few more than that
// and the next one is joined, however long it takes.
constexpr std::size_t kStalledThreads = 2;

float millis(core::Duration d) { return std::chrono::duration<float, std::milli>(d).count(); }

// Moving average with a fifth of the weight on the new sample: 10 followed by 20 gives 12.
float smooth(float average, float sample) { return 0.8f * average + 0.2f * sample; }

// A send fails only when the threads are gone, and then nobody is left to tell.
void send(std::optional<core::Sender<TextJob>>& to, TextJob job) {
    if (to) (void)to->send(std::move(job));
}

}  // namespace

TextGuard::TextGuard() : TextGuard(text::spawn) {}

TextGuard::TextGuard(text::Starter starter) : starter_(std::move(starter)) {}

TextGuard::~TextGuard() {
    // Closing the job channels is what ends the threads.
    detect_tx_.reset();
    read_tx_.reset();
    results_.reset();
    if (!threads_.joinable()) return;
    // Only threads known to be stalled may be detached. In all other cases, and when the budget is
    // used up, the join below waits without limit.
    if (stalled_ && !threads_.join_for(kStalledJoin)) {
        static core::DetachBudget budget(kStalledThreads);
        if (budget.detach(threads_)) {
            KV_WARN(kTarget, "Text-Zensur: Threads aufgegeben");
            return;
        }
    }
    threads_.join();
}

void TextGuard::configure(TextConfig config, std::uint32_t max_side) {
    if (max_side != max_side_) {
        max_side_ = max_side;
        // Lines cut for another detector size are not the same lines.
        if (started()) send(read_tx_, TextJob{TextJob::ClearCache{}});
    }
    if (config == config_) return;
    config_ = std::move(config);
    // The old scans were judged by the old configuration, so their rectangles no longer apply.
    scans_.clear();
    if (started()) send(read_tx_, TextJob{TextJob::Config{config_}});
}

void TextGuard::clear() {
    scans_.clear();
    abandon_work();
}

void TextGuard::abandon_work() {
    // Results for these scans later find no slot and are dropped.
    next_frame_.reset();
    // Only the scans are dropped. The in-flight jobs stay, because the threads still work on them:
    // no second job is sent until they answer, and their time limit keeps running.
    detecting_.reset();
    waiting_.reset();
    reading_.reset();
}

void TextGuard::on_frame(const media::Compositor& compositor, std::uint64_t seq,
                         core::Instant capture,
                         const std::shared_ptr<const media::StagedFrame>& frame,
                         core::Instant now) {
    // The threads are started by the first frame that arrives with an active configuration, not by
    // the constructor.
    if (!config_.active() || failed_) return;
    if (!started()) start(compositor, *frame);
    // Replaces a frame that has not been sent yet, so a slow detector skips frames instead of
    // building up a queue.
    next_frame_ = NextFrame{capture, seq, frame};
    try_start_scan(now);
}

void TextGuard::start(const media::Compositor& compositor, const media::StagedFrame& frame) {
    KV_INFO(kTarget, "Text-Zensur startet");
    const auto first_size = text::detector_input_size(frame.width(), frame.height(), max_side_);
    auto [detect_tx, detect_rx] = core::unbounded<TextJob>();
    auto [read_tx, read_rx] = core::unbounded<TextJob>();
    auto [result_tx, result_rx] = core::unbounded<TextResult>();
    detect_tx_ = std::move(detect_tx);
    read_tx_ = std::move(read_tx);
    results_ = std::move(result_rx);
    threads_ = starter_(std::move(detect_rx), std::move(read_rx), std::move(result_tx),
                        compositor.inputs(), compositor.inputs(), first_size);
    // The detection thread loads its model in this size, so a first job of the same size gets the
    // normal time limit.
    detector_size_ = first_size;
    // Sent before any read job. The channel keeps the order, so the reader has its configuration
    // before the first lines arrive.
    send(read_tx_, TextJob{TextJob::Config{config_}});
}

void TextGuard::try_start_scan(core::Instant now) {
    // A scan waiting for the reader holds back the next detection; otherwise its result could
    // overwrite the waiting one. Detecting one scan while another is being read is allowed.
    if (detect_job_ || waiting_ || !ready_ || failed_ || !next_frame_) return;
    NextFrame next = std::move(*next_frame_);
    next_frame_.reset();
    const std::uint32_t fw = next.frame->width();
    const std::uint32_t fh = next.frame->height();
    TextJob::Detect job;
    job.frame = next.frame;
    job.seq = next.seq;
    job.size = text::detector_input_size(fw, fh, max_side_);
    job.frame_size = {fw, fh};
    job.scale = text::input_scale(fw, fh, max_side_);
    // A size other than the loaded one makes the thread reload its model, which gets the longer
    // limit. After a failed detection the loaded size is unknown, and an empty optional compares
    // unequal, so the longer limit applies then too.
    detect_job_ =
        InFlight{job.seq, now,
                 job.size == detector_size_ ? text::kStageTimeout : text::kReloadTimeout, job.size};
    send(detect_tx_, TextJob{std::move(job)});

    text::PendingScan scan;
    scan.capture = next.capture;
    scan.sent = now;
    scan.frame = std::move(next.frame);
    scan.seq = next.seq;
    detecting_ = std::move(scan);
}

TextGuard::StatusChange TextGuard::on_result(TextResult result, core::Instant now) {
    return std::visit(
        [&](auto& r) -> StatusChange {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TextResult::Status>) {
                if (r.error) {
                    // The history stays: rects_at still answers from it.
                    ready_ = false;
                    return fail(std::move(*r.error));
                }
                // Readiness opens the way for scans; a frame that came in while the models were
                // loading is sent now.
                ready_ = true;
                failed_ = false;
                try_start_scan(now);
                return std::optional<std::string>();
            } else if constexpr (std::is_same_v<T, TextResult::Detected>) {
                // The job is finished even if its scan was abandoned, so this comes before the
                // check of the scan. It also confirms which size the detector now has.
                if (detect_job_ && detect_job_->seq == r.seq) {
                    detector_size_ = detect_job_->size;
                    detect_job_.reset();
                }
                // The scan was cleared while it was being detected: its lines are dropped, but the
                // thread is free for the next frame.
                if (!detecting_ || detecting_->seq != r.seq) {
                    try_start_scan(now);
                    return std::nullopt;
                }
                text::PendingScan scan = std::move(*detecting_);
                detecting_.reset();
                // Preparing the input is timed in both stages, and the reading stage adds its
                // share later.
                scan.input += r.input;
                text_infer_ms_ = smooth(text_infer_ms_, millis(r.inference));
                text_cpu_ms_ = smooth(text_cpu_ms_, millis(r.cpu));
                // The waiting slot is empty here, since no detection starts while it is filled.
                if (!read_job_)
                    start_reading(std::move(scan), std::move(r.lines), now);
                else
                    waiting_ = Waiting{std::move(scan), std::move(r.lines)};
                try_start_scan(now);
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, TextResult::Read>) {
                if (read_job_ && read_job_->seq == r.seq) read_job_.reset();
                if (reading_ && reading_->seq == r.seq) {
                    text::PendingScan scan = std::move(*reading_);
                    reading_.reset();
                    text_read_ms_ = smooth(text_read_ms_, millis(r.read));
                    scan.input += r.input;
                    fresh_ = r.fresh;
                    scan.lines = std::move(r.lines);
                    scan.spans = std::move(r.spans);
                    finish_scan(std::move(scan), now);
                }
                // The waiting scan goes first: as long as it sits in its slot, no new detection
                // can start.
                read_waiting(now);
                try_start_scan(now);
                return std::nullopt;
            } else {
                // A failure carries only its sequence number, not the stage, so each slot is
                // compared. It ends this one scan; the guard stays ready and goes on with the next
                // frame.
                static_assert(std::is_same_v<T, TextResult::Failed>);
                // The detection thread may have dropped its model on the way.
                if (detect_job_ && detect_job_->seq == r.seq) {
                    detect_job_.reset();
                    detector_size_.reset();
                }
                if (read_job_ && read_job_->seq == r.seq) read_job_.reset();
                if (detecting_ && detecting_->seq == r.seq) detecting_.reset();
                if (waiting_ && waiting_->scan.seq == r.seq) waiting_.reset();
                if (reading_ && reading_->seq == r.seq) reading_.reset();
                read_waiting(now);
                try_start_scan(now);
                return std::nullopt;
            }
        },
        result.result);
}

void TextGuard::read_waiting(core::Instant now) {
    if (read_job_ || !waiting_) return;
    Waiting next = std::move(*waiting_);
    waiting_.reset();
    start_reading(std::move(next.scan), std::move(next.lines), now);
}

void TextGuard::start_reading(text::PendingScan scan, std::vector<text::Line> lines,
                              core::Instant now) {
    // Nothing to read, so the reading thread is skipped. The empty scan still enters the history,
    // where it shows that this frame was checked and had no text.
    if (lines.empty()) {
        fresh_ = 0;
        text_read_ms_ = smooth(text_read_ms_, 0.0f);
        finish_scan(std::move(scan), now);
        return;
    }
    const float s = text::input_scale(scan.frame->width(), scan.frame->height(), max_side_);
    // Counted before the lines are moved into the job, because the time limit depends on their
    // number.
    const std::size_t lines_sent = lines.size();
    send(read_tx_,
         TextJob{TextJob::Read{std::move(lines), scan.frame, scan.seq, text::read_tolerance(s)}});
    // The size matters only for detection jobs and is left at zero here.
    read_job_ = InFlight{scan.seq, now, text::read_timeout(lines_sent), {0, 0}};
    reading_ = std::move(scan);
}

void TextGuard::finish_scan(text::PendingScan scan, core::Instant now) {
    auto rects = text::span_rects(scan.lines, scan.spans);
    const float total = now >= scan.sent ? millis(now - scan.sent) : 0.0f;
    text_ms_ = smooth(text_ms_, total);
    text_input_ms_ = smooth(text_input_ms_, millis(scan.input));
    lines_ = scan.lines.size();
    KV_DEBUG(kTarget, "Textprüfung Bild {}: {} Zeilen, {} neu gelesen, {} Fundstellen, {:.1f} ms",
             scan.seq, lines_, fresh_, rects.size(), total);
    // The scan is stored under its capture time, not its finishing time, so hold and pruning count
    // from the moment the picture was taken.
    text::insert_scan(scans_, text::TextScan{std::move(rects), scan.capture, scan.seq});
    text::prune_scans(scans_, now);
}

std::optional<std::string> TextGuard::check_stalled(core::Instant now) {
    if (failed_ || !started()) return std::nullopt;
    const auto overdue = [&](const std::optional<InFlight>& job) {
        // The limit runs from the sending of the job, so time spent in the channel counts as well.
        return job && now - job->sent > job->limit;
    };
    const char* stage = nullptr;
    core::Duration limit{};
    if (overdue(detect_job_)) {
        stage = "Die Texterkennung";
        limit = detect_job_->limit;
    } else if (overdue(read_job_)) {
        stage = "Das Textlesen";
        limit = read_job_->limit;
    }
    if (!stage) return std::nullopt;
    // Lets the destructor give the threads up instead of waiting for them without limit.
    stalled_ = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    std::string text = fmt::format("{} antwortet seit {} s nicht", stage, seconds.count());
    KV_WARN(kTarget, "Text-Zensur aus: {}", text);
    // Sets the failed flag, so the next call returns early and the message is given only once.
    return fail(std::move(text));
}

std::optional<std::string> TextGuard::results_closed() {
    results_open_ = false;
    // After an earlier failure the reason has already been returned, and the end of the threads
    // brings no second message.
    if (failed_) return std::nullopt;
    std::string text = "Die Text-Threads sind beendet";
    KV_WARN(kTarget, "Text-Zensur aus: {}", text);
    return fail(std::move(text));
}

std::string TextGuard::fail(std::string text) {
    ready_ = false;
    failed_ = true;
    // Finished scans are left in the history, so rectangles already found can still be looked up.
    abandon_work();
    // No result is received any more: nothing is in flight for the guard.
    detect_job_.reset();
    read_job_.reset();
    return text;
}

core::Receiver<TextResult>* TextGuard::results() {
    // Null before the start, after a failure and once the channel has closed: there is nothing to
    // wait for then.
    if (!results_ || failed_ || !results_open_) return nullptr;
    return &*results_;
}

std::vector<core::CensorRect> TextGuard::rects_at(std::uint64_t seq, core::Instant now,
                                                  core::Duration hold, bool look_ahead,
                                                  std::uint32_t width, std::uint32_t height) const {
    if (!config_.active()) return {};
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    std::vector<core::CensorRect> rects;
    // Converts frame pixels to fractions of the frame: x 960 at width 1920 becomes 0.5. Nothing is
    // clamped, so the margin of a line at the left edge gives a negative x.
    for (const auto& r : text::scan_rects_at(scans_, seq, now, hold, look_ahead))
        rects.push_back({r[0] / w, r[1] / h, r[2] / w, r[3] / h});
    return rects;
}

std::optional<std::uint64_t> TextGuard::newest_scan() const {
    if (scans_.empty()) return std::nullopt;
    // The history is sorted by sequence number, so the last entry is the newest frame, even if an
    // older one finished after it.
    return scans_.back().seq;
}

std::optional<std::uint64_t> TextGuard::detecting() const {
    return detecting_ ? std::optional(detecting_->seq) : std::nullopt;
}

std::optional<std::uint64_t> TextGuard::waiting() const {
    return waiting_ ? std::optional(waiting_->scan.seq) : std::nullopt;
}

std::optional<std::uint64_t> TextGuard::reading() const {
    return reading_ ? std::optional(reading_->seq) : std::nullopt;
}

}  // namespace kestrovane::engine
