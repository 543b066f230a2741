#pragma once

// Pictures for the censor image import's tests: real files written by Qt's own encoders, and a
// picture file that holds only a header (its size, no pixel data).

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrovane::view::testing {

// A small filled picture in `format` ("PNG", "BMP"); false when Qt could not write it.
inline bool write_picture(const std::filesystem::path& path, const char* format, int width = 8,
                          int height = 6) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(200, 40, 120, 255));
    return image.save(QString::fromStdString(path.string()), format);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG file whose header states width × height but whose image data is a few bytes of nothing:
// any attempt to decode it fails, while its size can be read.
inline void write_png_header(const std::filesystem::path& path, std::uint32_t width,
                             std::uint32_t height) {
    auto put32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    auto chunk = [&](std::string& out, const std::string& type, const std::string& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = type + data;
        out += body;
        std::uint32_t crc = 0xffffffffu;
        for (const char c : body) {
            crc ^= static_cast<std::uint8_t>(c);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        put32(out, crc ^ 0xffffffffu);
    };
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no interlace
    std::string file("\x89PNG\r\n\x1a\n", 8);
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", "nothing");
    chunk(file, "IEND", "");
    write_text(path, file);
}

}  // namespace kestrovane::view::testing
