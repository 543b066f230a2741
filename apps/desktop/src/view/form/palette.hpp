#pragma once

// The settings column's colours that the form widgets draw with: the accent and the greys. Hex
// RGB, handed to ui::color unchanged.

namespace kestrovane::view::form {

inline constexpr const char* kAccent = "#8B6CFF";       // filled tracks and buttons
inline constexpr const char* kAccentHover = "#A58DFF";  // the same under the pointer
inline constexpr const char* kInset = "#2A2A2A";        // an option that is not selected
inline constexpr const char* kInsetHover = "#333333";   // the same under the pointer
inline constexpr const char* kTrackOff = "#4D4D4D";     // a slider's bar
inline constexpr const char* kDimGrey = "#7A7A7A";      // outlines and small notes
inline constexpr const char* kGrey = "#B3B3B3";         // hints and secondary text
inline constexpr const char* kWhite = "#FFFFFF";        // labels, knobs, the selected option
inline constexpr const char* kBlack = "#000000";        // the selected option's text

}  // namespace kestrovane::view::form
