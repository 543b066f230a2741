/*
 * Renders the engine's status and statistics as debug text by building a DebugNode record field by
 * field and passing it to core::render_debug together with the pretty flag. Small helpers turn
 * each kind of value into a node, so the two record functions only choose names and order. The
 * insights report prints both records in their pretty form.
 */
#include "kestrovane/engine/insights/debug_text.hpp"

#include <string>

#include "kestrovane/core/debug_text.hpp"
#include "kestrovane/core/settings.hpp"

namespace kestrovane::engine {
namespace {

using core::DebugNode;

DebugNode flag(bool b) { return DebugNode::atom(b ? "true" : "false"); }
// Float members pick this overload because a non-template wins over an equally good template
// match. A double would match the template exactly and go through std::to_string instead.
DebugNode number(float v) { return DebugNode::atom(core::debug_float(v)); }
template <class T>
DebugNode number(T v) {
    // A bool would also land here and print as 1 or 0, which is why boolean fields go through
    // flag.
    return DebugNode::atom(std::to_string(v));
}
// The lambda runs on a string that is present and quotes it; how a missing one looks is left to
// core::debug_optional.
DebugNode text(const std::optional<std::string>& v) {
    return core::debug_optional(
        v, [](const std::string& s) { return DebugNode::atom(core::debug_quoted(s)); });
}

}  // namespace

std::string debug_text(VcamState v) {
    switch (v) {
        case VcamState::Off:
            return "Off";
        case VcamState::NotInstalled:
            return "NotInstalled";
        case VcamState::Connected:
            return "Connected";
    }
    // Reached only when v holds none of the values listed above. Without a default label, a
    // compiler that warns about unhandled enumerators can point here when a state is added.
    return "Off";
}

std::string debug_text(const Status& v, bool pretty) {
    DebugNode n = DebugNode::record("Status");
    n.field("capturing", flag(v.capturing))
        .field("capture_error", text(v.capture_error))
        .field("detector_error", text(v.detector_error))
        .field("detector_ready", flag(v.detector_ready))
        .field("scene_error", text(v.scene_error))
        .field("scene_ready", flag(v.scene_ready))
        .field("text_error", text(v.text_error))
        .field("text_ready", flag(v.text_ready))
        .field("vcam", DebugNode::atom(debug_text(v.vcam)))
        .field("delay_live", flag(v.delay_live));
    return core::render_debug(n, pretty);
}

std::string debug_text(const Stats& v, bool pretty) {
    // Overload resolution picks the text form for each number: floats go to core::debug_float,
    // integers to std::to_string. The output size is a pair and becomes a tuple with an empty
    // name.
    DebugNode n = DebugNode::record("Stats");
    n.field("capture_fps", number(v.capture_fps))
        .field("output_fps", number(v.output_fps))
        .field("inference_ms", number(v.inference_ms))
        .field("scene_ms", number(v.scene_ms))
        .field("text_ms", number(v.text_ms))
        .field("text_lines", number(v.text_lines))
        .field("text_infer_ms", number(v.text_infer_ms))
        .field("text_cpu_ms", number(v.text_cpu_ms))
        .field("text_read_ms", number(v.text_read_ms))
        .field("text_input_ms", number(v.text_input_ms))
        .field("latency_ms", number(v.latency_ms))
        .field("pace_ms", number(v.pace_ms))
        .field("scan_rate", number(v.scan_rate))
        .field("active_regions", number(v.active_regions))
        .field("nsfw_active", flag(v.nsfw_active))
        .field("failsafe_frames", number(v.failsafe_frames))
        .field("output_size",
               DebugNode::tuple("", {number(v.output_size.first), number(v.output_size.second)}))
        .field("gpu", DebugNode::atom(core::debug_quoted(v.gpu)))
        .field("delay_buffered_s", number(v.delay_buffered_s))
        .field("delay_mb", number(v.delay_mb));
    return core::render_debug(n, pretty);
}

}  // namespace kestrovane::engine
