#include "gui/source_editor.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace deruruzo::gui {
namespace {

constexpr std::string_view kNulSymbol = "\u2400";
// ImGui's built-in font is drawn for this size in points, in cells of 7 x 13 pixels.
constexpr float kFontPoints = 13.0f;

bool continues_character(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The offset in `text` of the byte that offset `shown` of shown_text(text) comes from.
// `shown` must fall between characters.
std::size_t text_offset(std::string_view text, std::size_t shown) {
    std::size_t at = 0;
    for (std::size_t shown_at = 0; shown_at < shown && at < text.size(); ++at) {
        shown_at += text[at] == '\0' ? kNulSymbol.size() : 1;
    }
    return at;
}

// Paints a glyph into the atlas' custom rectangle: `shape` says, for a point of the 7 x 13 cell
// of the font's own size, whether it is ink.
template <class Shape>
void paint_glyph(ImFontAtlas& atlas, int rect_id, float scale, Shape&& shape) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(rect_id);
    for (int y = 0; y < rect->Height; ++y) {
        unsigned char* row = pixels + (rect->Y + y) * width + rect->X;
        for (int x = 0; x < rect->Width; ++x) {
            row[x] = shape((static_cast<float>(x) + 0.5f) / scale,
                           (static_cast<float>(y) + 0.5f) / scale)
                         ? 255
                         : 0;
        }
    }
}

}  // namespace

std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') {
            shown += kNulSymbol;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string apply_edit(std::string_view text, std::string_view shown_before,
                       std::string_view shown_after) {
    const std::size_t limit = std::min(shown_before.size(), shown_after.size());
    std::size_t prefix = 0;
    while (prefix < limit && shown_before[prefix] == shown_after[prefix]) {
        ++prefix;
    }
    // Spans end between characters, never inside a "␀" or any other multi-byte character.
    while (prefix > 0 && (continues_character(shown_before, prefix) ||
                          continues_character(shown_after, prefix))) {
        --prefix;
    }
    std::size_t suffix = 0;
    while (suffix < limit - prefix && shown_before[shown_before.size() - 1 - suffix] ==
                                          shown_after[shown_after.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && continues_character(shown_before, shown_before.size() - suffix)) {
        --suffix;
    }
    std::string result(text.substr(0, text_offset(text, prefix)));
    result += shown_after.substr(prefix, shown_after.size() - suffix - prefix);
    result += text.substr(text_offset(text, shown_before.size() - suffix));
    return result;
}

bool source_editor(const char* label, std::string& text, const ImVec2& size,
                   ImGuiInputTextFlags flags) {
    std::string shown = shown_text(text);
    const std::string before = shown;
    if (!ImGui::InputTextMultiline(label, &shown, size, flags) || shown == before) {
        return false;
    }
    text = apply_edit(text, before, shown);
    return true;
}

void use_font_for(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    ImFontConfig config;
    config.SizePixels = kFontPoints * pixels_per_point;
    ImFont* font = atlas.AddFontDefault(&config);

    const float scale = config.SizePixels / kFontPoints;
    const int advance = static_cast<int>(std::lround(7.0f * scale));
    const int cell_height = static_cast<int>(std::lround(kFontPoints * scale));
    const int dot = std::max(1, static_cast<int>(std::lround(scale)));
    // "…": three dots on the baseline.
    const int ellipsis =
        atlas.AddCustomRectFontGlyph(font, 0x2026, advance, dot, static_cast<float>(advance),
                                     ImVec2(0.0f, std::round(10.0f * scale)));
    // "␀": a box with a diagonal, unlike any character of the font, so a stray NUL in a
    // program is seen at once.
    const int nul = atlas.AddCustomRectFontGlyph(font, 0x2400, advance, cell_height,
                                                 static_cast<float>(advance), ImVec2(0.0f, 0.0f));
    atlas.Build();
    paint_glyph(atlas, ellipsis, scale, [](float x, float) {
        return (x >= 1.0f && x < 2.0f) || (x >= 3.0f && x < 4.0f) || (x >= 5.0f && x < 6.0f);
    });
    paint_glyph(atlas, nul, scale, [](float x, float y) {
        const bool inside = x >= 0.5f && x < 6.5f && y >= 2.0f && y < 11.0f;
        const bool edge = x < 1.5f || x >= 5.5f || y < 3.0f || y >= 10.0f;
        const bool diagonal = std::abs((y - 2.0f) * 6.0f / 9.0f - (x - 0.5f)) < 0.6f;
        return inside && (edge || diagonal);
    });
    // Built here already, so mark the texture stale for the renderer to upload it anew.
    atlas.SetTexID(nullptr);
    io.FontGlobalScale = 1.0f / pixels_per_point;
}

}  // namespace deruruzo::gui
