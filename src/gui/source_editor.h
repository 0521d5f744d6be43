// The multi-line editor of a column's program text, and the Settings window's font. Dear ImGui
// edits C strings, so a NUL in the text would end it there and the first keystroke would drop
// everything after it; this editor shows each NUL as "␀" (U+2400, a glyph the font gets) and
// gives back the bytes outside an edit exactly as they were. Main thread, inside an ImGui frame
// with the context current; it keeps no state between frames.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace deruruzo::gui {

// `text` as the editor shows it: each NUL as U+2400.
std::string shown_text(std::string_view text);

// `text` after an edit turned `shown_before` (which is shown_text(text)) into `shown_after`:
// the bytes before and after the changed span are `text`'s own, NULs included; the span is what
// the editor holds, so a "␀" typed or pasted there stays that character.
std::string apply_edit(std::string_view text, std::string_view shown_before,
                       std::string_view shown_after);

// ImGui::InputTextMultiline over `text`; true when the text changed.
bool source_editor(const char* label, std::string& text, const ImVec2& size,
                   ImGuiInputTextFlags flags = 0);

// Makes ImGui's built-in font, with the glyphs it lacks and the program shows ("…" and "␀"),
// the current context's only font: rasterised at the display's pixel density and scaled back
// to points, so text is sharp on high-density displays. The atlas is built; its texture must be
// uploaded anew.
void use_font_for(float pixels_per_point);

}  // namespace deruruzo::gui
