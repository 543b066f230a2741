#pragma once

// Screens of text drawn with a real font for the text check's tests and benchmarks: black text
// on white, with the ink box of every piece of text a caller asks about. A font that cannot be
// loaded, a piece that was never drawn or a frame the compositor refuses throws
// std::runtime_error: a test reports it as a failure, a benchmark as an error.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine::testing {

// One line of text: where its baseline starts and what it says.
struct TextRow {
    int x = 0;
    int baseline = 0;
    std::string text;
};

// A German group chat of up to 21 rows, 34 px apart from baseline 40 at x 60, with the items the
// tests place: the name "Viktor Hansen", an e-mail address, two phone numbers, the word "Hanse"
// on its own and inside "Hansestadt".
[[nodiscard]] std::vector<TextRow> chat_rows(std::size_t rows);

class TextScreen {
public:
    TextScreen(std::uint32_t width, std::uint32_t height, int pixel_size);

    // Draws the rows moved up by `scroll` pixels (rows leaving the screen are cut).
    void draw(const std::vector<TextRow>& rows, int scroll = 0);

    // The ink box (x, y, w, h) of `piece` in the first row that holds it (and `row`, when
    // given): every pixel its characters drew lies inside.
    [[nodiscard]] std::array<float, 4> box_of(const std::string& piece,
                                              const std::string& row = {}) const;

    // The picture, BGRA rows of width × 4 bytes without padding.
    [[nodiscard]] const std::vector<std::uint8_t>& bgra() const { return bgra_; }

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }

    // The picture ingested as the engine ingests a captured frame.
    [[nodiscard]] std::shared_ptr<const media::StagedFrame> stage(
        media::Compositor& compositor) const;

private:
    // Where one character drew: [x0, x1) × [y0, y1).
    struct Ink {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };
    struct Placed {
        std::string text;
        std::vector<Ink> ink;  // one per byte of text (the texts are ASCII)
    };

    void blit(const std::uint8_t* bitmap, unsigned rows, unsigned width, int pitch, int left,
              int top);

    std::uint32_t width_;
    std::uint32_t height_;
    int size_;
    std::vector<std::uint8_t> bgra_;
    std::vector<Placed> placed_;
};

}  // namespace kestrovane::engine::testing
