// The program-text editor driven through a real ImGui context without a display: keys and
// characters go in as a platform backend hands them over, one frame at a time.
#include "gui/source_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace deruruzo::gui {
namespace {

using namespace std::string_literals;

// One ImGui context with one window holding the editor.
class EditorHarness {
  public:
    EditorHarness() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(600, 400);
        io.DeltaTime = 1.0f / 60.0f;
        // Key indices are ours to choose; ImGui reads io.KeysDown through this map.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) {
            io.KeyMap[key] = key;
        }
        use_font_for(1.0f);
    }
    ~EditorHarness() { ImGui::DestroyContext(context_); }
    EditorHarness(const EditorHarness&) = delete;
    EditorHarness& operator=(const EditorHarness&) = delete;

    // Draws one frame; true when the editor reported a change.
    bool frame(std::string& text, bool focus = false) {
        ImGui::NewFrame();
        ImGui::Begin("editor");
        if (focus) {
            ImGui::SetKeyboardFocusHere();
        }
        const bool changed = source_editor("##source", text, ImVec2(-1.0f, 300.0f));
        ImGui::End();
        ImGui::Render();
        return changed;
    }

    // A key held for one frame and released in the next.
    bool press(std::string& text, ImGuiKey key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        bool changed = frame(text);
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        changed |= frame(text);
        return changed;
    }

    bool type(std::string& text, const char* utf8) {
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        return frame(text);
    }

  private:
    ImGuiContext* context_;
};

using Action = std::function<void(EditorHarness&, std::string&)>;

Action press(ImGuiKey key, bool ctrl = false) {
    return [=](EditorHarness& h, std::string& text) { h.press(text, key, ctrl); };
}
Action type(const char* utf8) {
    return [=](EditorHarness& h, std::string& text) { h.type(text, utf8); };
}

TEST(SourceEditor, EditsNeverLoseTextAroundANul) {
    const std::string program = "@fragment\nfn a() {}\0// after the NUL\nlast line"s;
    const struct {
        const char* name;
        std::string text;
        std::vector<Action> actions;
        std::string expected;
    } cases[] = {
        {"typing at the end", program, {press(ImGuiKey_End, true), type("x")}, program + "x"},
        {"typing at the start", program, {press(ImGuiKey_Home, true), type("y")}, "y" + program},
        {"typing right after the NUL",
         "a\0b"s,
         {press(ImGuiKey_Home, true), press(ImGuiKey_RightArrow), press(ImGuiKey_RightArrow),
          type("é")},
         "a\0éb"s},
        {"delete removes the NUL, shown as one character",
         "a\0b"s,
         {press(ImGuiKey_Home, true), press(ImGuiKey_RightArrow), press(ImGuiKey_Delete)},
         "ab"},
        {"backspace removes the NUL",
         "\0\0z"s,
         {press(ImGuiKey_Home, true), press(ImGuiKey_RightArrow), press(ImGuiKey_Backspace)},
         "\0z"s},
        {"a typed \u2400 is that character",
         "a\0"s,
         {press(ImGuiKey_End, true), type("\u2400")},
         "a\0\u2400"s},
        {"moving about changes nothing",
         program,
         {press(ImGuiKey_End, true), press(ImGuiKey_UpArrow), press(ImGuiKey_LeftArrow)},
         program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness harness;
        std::string text = c.text;
        EXPECT_FALSE(harness.frame(text, true));
        harness.frame(text);
        EXPECT_EQ(text, c.text) << "focusing changes nothing";
        for (const Action& action : c.actions) {
            action(harness, text);
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST(SourceEditor, EditedSpanReplacesOnlyItsOwnBytes) {
    const struct {
        const char* name;
        std::string text;
        std::string shown_after;
        std::string expected;
    } cases[] = {
        {"inserted between two-byte characters", "é\0ü"s, "éx\u2400ü", "éx\0ü"s},
        {"selection over the NUL replaced", "a\0b"s, "aZ", "aZ"},
        {"everything deleted", "\0\0"s, "", ""},
        {"a NUL next to a typed \u2400", "a\0"s, "a\u2400\u2400", "a\0\u2400"s},
        {"a literal \u2400 kept beside a NUL", "\u2400\0"s, "\u2400\u2400!", "\u2400\0!"s},
        {"unchanged", "x\0y"s, "x\u2400y", "x\0y"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = apply_edit(c.text, shown_text(c.text), c.shown_after);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(shown_text(result), c.shown_after);
    }
}

// The font has glyphs for what the program shows beyond ASCII, inked, at any pixel density.
TEST(SourceEditor, FontDrawsTheNulSymbolAndTheEllipsis) {
    for (const float pixels_per_point : {1.0f, 2.0f}) {
        SCOPED_TRACE(pixels_per_point);
        ImGuiContext* context = ImGui::CreateContext();
        use_font_for(pixels_per_point);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
        for (const ImWchar symbol : {ImWchar(0x2400), ImWchar(0x2026)}) {
            const ImFontGlyph* glyph = atlas.Fonts[0]->FindGlyphNoFallback(symbol);
            ASSERT_NE(glyph, nullptr) << symbol;
            EXPECT_FLOAT_EQ(glyph->AdvanceX, 7.0f * pixels_per_point);
            int ink = 0;
            for (int y = static_cast<int>(glyph->V0 * height);
                 y < static_cast<int>(glyph->V1 * height); ++y) {
                for (int x = static_cast<int>(glyph->U0 * width);
                     x < static_cast<int>(glyph->U1 * width); ++x) {
                    ink += pixels[y * width + x] != 0;
                }
            }
            EXPECT_GT(ink, symbol == 0x2400 ? 20 * pixels_per_point : 2) << symbol;
        }
        ImGui::DestroyContext(context);
    }
}

}  // namespace
}  // namespace deruruzo::gui
