#pragma once

// Debug texts of the live numbers and the state flags, in the layout of the settings' debug text;
// the insights report prints them multi-line.

#include <string>

#include "kestrovane/engine/shared.hpp"

namespace kestrovane::engine {

std::string debug_text(const Stats& v, bool pretty = false);
std::string debug_text(const Status& v, bool pretty = false);
std::string debug_text(VcamState v);

}  // namespace kestrovane::engine
