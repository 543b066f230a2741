#pragma once

// A text link; a click opens its fixed address in the user's browser.

#include <QString>
#include <string>

#include "ui/blocks/clickable.hpp"

namespace kestrovane::ui {

class Link final : public Clickable {
    Q_OBJECT

public:
    Link(const QString& id, const QString& text, std::string url, QWidget* parent = nullptr);
    void set_text(const QString& text);
    void set_url(std::string url) { url_ = std::move(url); }
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] const std::string& url() const { return url_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::string url_;
};

}  // namespace kestrovane::ui
