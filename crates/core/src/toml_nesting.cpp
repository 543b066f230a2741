#include "toml_nesting.hpp"

#include <vector>

namespace kestrovane::core::toml_nesting {

namespace {

// The reader stops at its first syntax error, so only a valid prefix of the text can build a
// tree. The scanner must follow valid TOML exactly; on invalid input it only has to keep going
// without losing count of brackets and strings, never to agree with the reader.
class Scanner {
public:
    Scanner(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    std::optional<std::size_t> run() {
        while (i_ < text_.size() && !excess_) {
            if (text_[i_] == '#') {
                skip_comment();
                continue;
            }
            switch (mode_) {
                case Mode::Statement:
                    statement();
                    break;
                case Mode::Key:
                    key();
                    break;
                case Mode::HeaderRest:
                    if (text_[i_] == '\n') mode_ = Mode::Statement;
                    ++i_;
                    break;
                case Mode::Value:
                    value();
                    break;
                case Mode::AfterValue:
                    after_value();
                    break;
            }
        }
        return excess_;
    }

private:
    enum class Mode { Statement, Key, HeaderRest, Value, AfterValue };

    struct Container {
        bool is_table;      // an inline table, else an array
        std::size_t depth;  // depth of the values directly inside it
    };

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

    void check(std::size_t depth, std::size_t at) {
        if (depth > max_depth_ && !excess_) excess_ = at;
    }

    void begin_key(std::size_t base, bool header) {
        mode_ = Mode::Key;
        key_base_ = base;
        key_parts_ = 0;
        key_is_header_ = header;
    }

    std::size_t key_depth() const { return key_base_ + key_parts_ * (key_is_header_ ? 2 : 1); }

    void skip_comment() {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
    }

    // A single-line string from its opening quote; a basic one knows backslash escapes. Stops
    // before a line break, which no single-line string may hold.
    void skip_string(char quote) {
        ++i_;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') return;
            if (quote == '"' && c == '\\') {
                i_ += 2;
                continue;
            }
            ++i_;
            if (c == quote) return;
        }
    }

    // A multi-line string from its three opening quotes. A run of three to five quotes closes it,
    // the one or two beyond three belonging to the text; a basic one knows backslash escapes.
    void skip_multi_line_string(char quote) {
        i_ += 3;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (quote == '"' && c == '\\') {
                i_ += 2;
                continue;
            }
            if (c != quote) {
                ++i_;
                continue;
            }
            std::size_t run = 0;
            while (i_ < text_.size() && text_[i_] == quote) {
                ++run;
                ++i_;
            }
            if (run >= 3) return;
        }
    }

    void statement() {
        const char c = text_[i_];
        if (is_space(c) || c == '\n') {
            ++i_;
        } else if (c == '[') {
            ++i_;
            if (i_ < text_.size() && text_[i_] == '[') ++i_;  // an array-of-tables header
            begin_key(0, true);
        } else {
            begin_key(header_depth_, false);
        }
    }

    void key() {
        const char c = text_[i_];
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
            case '.':
                ++i_;
                return;
            case '"':
            case '\'':
                ++key_parts_;
                check(key_depth(), i_);
                skip_string(c);
                return;
            case '=':
                ++i_;
                value_depth_ = key_depth();
                mode_ = Mode::Value;
                return;
            case ']':
                ++i_;
                if (key_is_header_) {
                    header_depth_ = key_depth();
                    mode_ = Mode::HeaderRest;
                }
                return;
            case '}':
                ++i_;
                if (!open_.empty() && open_.back().is_table) {
                    open_.pop_back();
                    mode_ = Mode::AfterValue;
                }
                return;
            case '\n':
                ++i_;
                if (open_.empty()) mode_ = Mode::Statement;
                return;
            case '[':
            case '{':
            case ',':
                ++i_;
                return;
            default:
                break;
        }
        // A bare key; any other character is taken as part of one, so a reader that accepts more
        // characters than TOML's letters, digits, '-' and '_' still has each part counted.
        ++key_parts_;
        check(key_depth(), i_);
        while (i_ < text_.size()) {
            switch (text_[i_]) {
                case ' ':
                case '\t':
                case '\r':
                case '\n':
                case '.':
                case '=':
                case '"':
                case '\'':
                case '#':
                case '[':
                case ']':
                case '{':
                case '}':
                case ',':
                    return;
                default:
                    ++i_;
            }
        }
    }

    void open(bool is_table) {
        const std::size_t depth = value_depth_ + 1;
        check(depth, i_);
        ++i_;
        open_.push_back({is_table, depth});
        if (is_table) {
            begin_key(depth, false);
        } else {
            value_depth_ = depth;
        }
    }

    void close(bool is_table) {
        ++i_;
        if (!open_.empty() && open_.back().is_table == is_table) open_.pop_back();
        mode_ = Mode::AfterValue;
    }

    void value() {
        const char c = text_[i_];
        if (is_space(c)) {
            ++i_;
        } else if (c == '\n') {
            ++i_;
            if (open_.empty()) mode_ = Mode::Statement;
        } else if (c == '"' || c == '\'') {
            if (text_.substr(i_, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''")) {
                skip_multi_line_string(c);
            } else {
                skip_string(c);
            }
            mode_ = Mode::AfterValue;
        } else if (c == '[' || c == '{') {
            open(c == '{');
        } else if (c == ']' || c == '}') {
            close(c == '}');
        } else if (c == ',') {
            mode_ = Mode::AfterValue;
        } else {
            // A number, boolean or date and time: up to the next separator (a time may hold a
            // blank, a number or time a dot).
            ++i_;
            while (i_ < text_.size()) {
                const char d = text_[i_];
                if (d == ',' || d == ']' || d == '}' || d == '#' || d == '\n' || d == '"' ||
                    d == '\'' || d == '[' || d == '{')
                    break;
                ++i_;
            }
            mode_ = Mode::AfterValue;
        }
    }

    void after_value() {
        const char c = text_[i_];
        if (is_space(c)) {
            ++i_;
        } else if (c == '\n') {
            ++i_;
            if (open_.empty()) mode_ = Mode::Statement;
        } else if (c == ',') {
            ++i_;
            if (open_.empty()) {
                begin_key(header_depth_, false);
            } else if (open_.back().is_table) {
                begin_key(open_.back().depth, false);
            } else {
                value_depth_ = open_.back().depth;
                mode_ = Mode::Value;
            }
        } else if (c == ']' || c == '}') {
            close(c == '}');
        } else {
            // Not valid here; read on as a value so its strings and brackets still pair up.
            mode_ = Mode::Value;
        }
    }

    std::string_view text_;
    std::size_t max_depth_;
    std::size_t i_ = 0;
    std::optional<std::size_t> excess_;

    Mode mode_ = Mode::Statement;
    std::size_t header_depth_ = 0;  // depth of the table the last header opened
    std::size_t key_base_ = 0;
    std::size_t key_parts_ = 0;
    bool key_is_header_ = false;
    std::size_t value_depth_ = 0;  // depth of the value being read
    std::vector<Container> open_;  // arrays and inline tables around the value being read
};

}  // namespace

std::optional<std::size_t> find_excess(std::string_view text, std::size_t max_depth) {
    return Scanner(text, max_depth).run();
}

}  // namespace kestrovane::core::toml_nesting
