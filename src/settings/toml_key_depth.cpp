#include "settings/toml_key_depth.h"

#include <string>
#include <vector>

namespace deruruzo::settings {
namespace {

bool is_bare_key_char(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes above ASCII count as key characters too: a reader that accepts Unicode bare keys
    // must not slip past the count.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c >= 0x80;
}

// Deeper than the parser's own limit on nested arrays and inline tables, so text that gets
// this deep has already failed there; bounds the memory of the scan.
constexpr std::size_t kMaxOpenContainers = 1024;

class Scanner {
  public:
    Scanner(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    Result<void> run() {
        while (!at_end()) {
            switch (expect_) {
                case Expect::LineStart:
                    TRY(line_start());
                    break;
                case Expect::InlineKey:
                    TRY(inline_key());
                    break;
                case Expect::Value:
                    if (!value_char()) {
                        return {};
                    }
                    break;
            }
        }
        return {};
    }

  private:
    enum class Expect { LineStart, InlineKey, Value };
    struct Container {
        bool inline_table;
        std::size_t depth;  // names from the root to the key holding this container
    };

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool looking_at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            line_start_ = pos_ + 1;
        }
        ++pos_;
    }
    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r') {
            advance();
        }
    }
    void skip_comment() {
        while (!at_end() && peek() != '\n') {
            advance();
        }
    }

    // Columns count characters, as the parser's messages do.
    std::string location(std::size_t at) const {
        std::size_t column = 1;
        for (std::size_t i = line_start_; i < at; ++i) {
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        return "line " + std::to_string(line_) + ", column " + std::to_string(column) + ": ";
    }

    // At an opening quote; moves past the string, or to the end of the line when a one-line
    // string is not closed there.
    void skip_string() {
        if (looking_at("\"\"\"") || looking_at("'''")) {
            skip_multiline_string();
            return;
        }
        const char quote = peek();
        advance();
        while (!at_end() && peek() != '\n') {
            const char c = peek();
            advance();
            if (c == quote) {
                return;
            }
            if (quote == '"' && c == '\\' && !at_end() && peek() != '\n') {
                advance();
            }
        }
    }

    void skip_multiline_string() {
        const char quote = peek();
        const std::string_view delimiter = quote == '"' ? "\"\"\"" : "'''";
        pos_ += 3;
        while (!at_end()) {
            if (looking_at(delimiter)) {
                pos_ += 3;
                // Up to two quotes of the content may stand right before the closing three.
                for (int extra = 0; extra < 2 && peek() == quote; ++extra) {
                    ++pos_;
                }
                return;
            }
            const char c = peek();
            advance();
            if (quote == '"' && c == '\\' && !at_end()) {
                advance();
            }
        }
    }

    // Reads a key path's names, starting `base` names below the root, and gives the depth
    // reached. Stops before the first character that cannot continue a key; what follows is
    // the parser's to judge.
    Result<std::size_t> key_path(std::size_t base) {
        std::size_t depth = base;
        for (;;) {
            skip_blanks();
            const std::size_t name_start = pos_;
            if (is_bare_key_char(peek())) {
                while (is_bare_key_char(peek())) {
                    advance();
                }
            } else if ((peek() == '"' || peek() == '\'') && !looking_at("\"\"\"") &&
                       !looking_at("'''")) {
                skip_string();
            } else {
                return depth;
            }
            if (++depth > max_depth_) {
                return err(location(name_start) + "the key path is nested more than " +
                           std::to_string(max_depth_) + " levels deep");
            }
            skip_blanks();
            if (peek() != '.') {
                return depth;
            }
            advance();
        }
    }

    Result<void> line_start() {
        skip_blanks();
        if (peek() == '\n') {
            advance();
        } else if (peek() == '#') {
            skip_comment();
        } else if (peek() == '[') {
            // A [table] or [[array]] header: its path is the base of the keys below it.
            advance();
            if (peek() == '[') {
                advance();
            }
            table_depth_ = TRY(key_path(0));
            value_depth_ = table_depth_;
            expect_ = Expect::Value;
        } else if (!at_end()) {
            value_depth_ = TRY(key_path(table_depth_));
            expect_ = Expect::Value;
        }
        return {};
    }

    Result<void> inline_key() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') {
            advance();
        }
        expect_ = Expect::Value;
        if (peek() != '}') {
            value_depth_ = TRY(key_path(containers_.back().depth));
        }
        return {};
    }

    // Steps over one character (or string) of a value; false ends the scan.
    bool value_char() {
        const char c = peek();
        switch (c) {
            case '"':
            case '\'':
                skip_string();
                return true;
            case '#':
                skip_comment();
                return true;
            case '\n':
                advance();
                if (containers_.empty()) {
                    expect_ = Expect::LineStart;
                }
                return true;
            case '[':
            case '{':
                advance();
                if (containers_.size() >= kMaxOpenContainers) {
                    return false;
                }
                containers_.push_back({c == '{', value_depth_});
                if (c == '{') {
                    expect_ = Expect::InlineKey;
                }
                return true;
            case ']':
            case '}':
                advance();
                if (!containers_.empty() && containers_.back().inline_table == (c == '}')) {
                    containers_.pop_back();
                }
                return true;
            case ',':
                advance();
                if (!containers_.empty()) {
                    if (containers_.back().inline_table) {
                        expect_ = Expect::InlineKey;
                    } else {
                        value_depth_ = containers_.back().depth;
                    }
                }
                return true;
            default:
                advance();
                return true;
        }
    }

    std::string_view text_;
    std::size_t max_depth_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    Expect expect_ = Expect::LineStart;
    std::size_t table_depth_ = 0;  // names in the last table header
    std::size_t value_depth_ = 0;  // names from the root to the key of the current value
    std::vector<Container> containers_;
};

}  // namespace

Result<void> check_key_depth(std::string_view text, std::size_t max_depth) {
    return Scanner(text, max_depth).run();
}

}  // namespace deruruzo::settings
