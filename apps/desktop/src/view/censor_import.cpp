#include "view/censor_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/engine/censor_image.hpp"
#include "ui/pool_task.hpp"
#include "ui/waker.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

namespace {

constexpr std::string_view kTarget = "kestrovane::view";
constexpr std::string_view kNamePrefix = "censor-image-";

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// File names are bytes: a UTF-8 extension is lowered as text, anything else letter by letter
// in ASCII so no byte is replaced.
std::string lower(const std::string& text) {
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString decoded = decode(QByteArrayView(text.data(), qsizetype(text.size())));
    if (decode.hasError()) return ascii_lower(text);
    return decoded.toLower().toStdString();
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

}  // namespace

std::string censor_image_extension(const std::filesystem::path& chosen) {
    const std::string name = chosen.filename().native();
    if (name == "." || name == "..") return "png";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "png";
    return lower(name.substr(dot + 1));
}

std::string censor_image_name(std::int64_t unix_seconds, std::string_view extension) {
    std::string name(kNamePrefix);
    name += std::to_string(std::max<std::int64_t>(unix_seconds, 0));
    name += '.';
    name += extension;
    return name;
}

bool is_censor_image_name(std::string_view name) {
    if (!name.starts_with(kNamePrefix)) return false;
    name.remove_prefix(kNamePrefix.size());
    const auto dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    if (!std::ranges::all_of(name.substr(0, dot), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string extension(name.substr(dot + 1));
    return extension.find('.') == std::string::npos && lower(extension) == extension;
}

std::int64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(std::chrono::floor<std::chrono::seconds>(since).count(), 0);
}

core::Result<void> check_censor_image(const std::filesystem::path& chosen) {
    // The size first, from the header alone. The engine's loader checks it too, but its decoder
    // turns a picture of more than 2^30 bytes into a bare "unknown image type" before the
    // loader sees the size. A file Qt cannot size is left to the loader, which says why.
    //
    // O_NONBLOCK: a FIFO would hold the UI thread in open() until some writer came along; it, a
    // device or anything else that is not a plain file is refused before any reader touches it.
    if (const core::UniqueFd fd(::open(chosen.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return core::fail("Datei nicht lesbar: keine gewöhnliche Datei");
        QFile file;
        if (file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            QImageReader reader(&file);
            const QSize size = reader.size();
            if (size.isValid() &&
                (static_cast<std::uint32_t>(size.width()) > engine::kMaxPictureSide ||
                 static_cast<std::uint32_t>(size.height()) > engine::kMaxPictureSide))
                return core::fail(
                    "Bild zu groß: " + size_text(size.width(), size.height()) + " (höchstens " +
                    size_text(engine::kMaxPictureSide, engine::kMaxPictureSide) + ")");
        }
    }
    auto decoded = engine::load_censor_image(chosen);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return {};
}

core::Result<std::filesystem::path> copy_censor_image(const std::filesystem::path& chosen,
                                                      std::string_view extension,
                                                      const std::filesystem::path& settings_dir,
                                                      std::int64_t unix_seconds) {
    std::error_code ignored;
    std::filesystem::create_directories(settings_dir, ignored);
    std::filesystem::path destination = settings_dir / censor_image_name(unix_seconds, extension);
    std::error_code error;
    std::filesystem::copy_file(chosen, destination,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return core::fail(error.message());
    return destination;
}

bool delete_previous_censor_image(const std::filesystem::path& previous,
                                  const std::filesystem::path& settings_dir,
                                  const std::filesystem::path& destination) {
    const std::filesystem::path normal = previous.lexically_normal();
    if (normal.parent_path() != settings_dir.lexically_normal()) return false;
    if (normal == destination.lexically_normal()) return false;
    if (!is_censor_image_name(normal.filename().native())) return false;
    std::error_code error;
    // The link itself is looked at, never what it points to.
    if (std::filesystem::symlink_status(normal, error).type() !=
        std::filesystem::file_type::regular)
        return false;
    return std::filesystem::remove(normal, error) && !error;
}

// --- on the view ------------------------------------------------------------------------------

struct MainView::CensorImportHandOff {
    std::shared_ptr<ui::Waker> waker = std::make_shared<ui::Waker>();
    // guarded by mutex: the copies made and not yet taken, oldest first, so each one's step
    // over the previous picture runs in the order the copies were made
    std::mutex mutex;
    std::vector<std::filesystem::path> copies;
};

void MainView::import_censor_image(std::vector<std::filesystem::path> chosen) {
    if (chosen.empty()) return;
    if (!censor_import_) {
        censor_import_ = std::make_shared<CensorImportHandOff>();
        ui::watch(censor_import_->waker, this, [this] { take_censor_copies(); });
    }
    std::filesystem::path picture = std::move(chosen.front());
    std::string extension = censor_image_extension(picture);
    // The folder is read here: the environment belongs to the UI thread.
    // The task holds only the hand-off, never the view: a view that is gone never takes the copy.
    ui::start_pool_task([hand_off = censor_import_, picture = std::move(picture),
                         extension = std::move(extension), dir = core::Settings::dir()] {
        if (auto checked = check_censor_image(picture); !checked) {
            KV_WARN(kTarget, "Kein lesbares Bild: {}", checked.error().full_text());
            return;
        }
        auto copied = copy_censor_image(picture, extension, dir, unix_seconds_now());
        if (!copied) {
            KV_WARN(kTarget, "Bild kopieren: {}", copied.error().full_text());
            return;
        }
        {
            std::lock_guard lock(hand_off->mutex);
            hand_off->copies.push_back(std::move(*copied));
        }
        hand_off->waker->wake();
    });
}

void MainView::take_censor_copies() {
    std::vector<std::filesystem::path> copies;
    {
        std::lock_guard lock(censor_import_->mutex);
        copies = std::exchange(censor_import_->copies, {});
    }
    for (auto& destination : copies) {
        // The folder the copy was made in, whatever the environment says by now.
        const std::filesystem::path dir = destination.parent_path();
        if (settings_.censor_image)
            delete_previous_censor_image(*settings_.censor_image, dir, destination);
        const NotedHotkeys noted = note_hotkeys();
        settings_.censor_image = std::move(destination);
        settings_.style = core::CensorStyle::Image;
        settings_changed(noted);
    }
}

}  // namespace kestrovane::view
