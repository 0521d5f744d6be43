// The real program under a private X server and sound server, driven as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_session.h"

namespace deruruzo::e2e {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

Rgb pixel(const settings::DecodedImage& image, uint32_t x, uint32_t y) {
    const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
}
bool is_white(Rgb c) {
    return c.r > 200 && c.g > 200 && c.b > 200;
}
bool is_black(Rgb c) {
    return c.r < 8 && c.g < 8 && c.b < 8;
}
bool near(Rgb c, Rgb want) {
    return std::abs(c.r - want.r) < 8 && std::abs(c.g - want.g) < 8 && std::abs(c.b - want.b) < 8;
}

// Rows of pixel column `x` that are lit white.
std::vector<uint32_t> white_rows(const settings::DecodedImage& image, uint32_t x) {
    std::vector<uint32_t> rows;
    for (uint32_t y = 0; y < image.height; ++y) {
        if (is_white(pixel(image, x, y))) {
            rows.push_back(y);
        }
    }
    return rows;
}

// Starts the program and waits until its window shows a few frames.
std::uint64_t start_and_wait(Session& session) {
    EXPECT_TRUE(session.start_program());
    const auto window = session.wait_for_window();
    EXPECT_TRUE(window.has_value()) << session.program_stderr();
    std::this_thread::sleep_for(1500ms);
    return window.value_or(0);
}

settings::DecodedImage shot(Session& session, std::uint64_t window) {
    auto image = session.screenshot(window);
    EXPECT_TRUE(image.ok());
    if (!image.ok()) {
        return {};
    }
    EXPECT_EQ(image->width, 800u);
    EXPECT_EQ(image->height, 600u);
    return std::move(image.value());
}

TEST(Program, FirstStartWritesTheDefaultAndDrawsAFlatLine) {
    Session session;
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const std::string config = read_text(session.config_file());
    EXPECT_NE(config.find("[columns.Oscilloscope]"), std::string::npos) << config;
    EXPECT_EQ(config.find("[[columns]]"), config.rfind("[[columns]]")) << "one column only";

    const settings::DecodedImage image = shot(session, window);
    for (uint32_t x : {0u, 200u, 400u, 799u}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(white_rows(image, x), (std::vector<uint32_t>{298, 299, 300, 301}));
        EXPECT_TRUE(is_black(pixel(image, x, 100)));
        EXPECT_TRUE(is_black(pixel(image, x, 500)));
    }
    EXPECT_EQ(session.stop_program(), 0) << session.program_stderr();
}

TEST(Program, ASinePlayingSpreadsTheTrace) {
    Session session;
    session.play_sine(30);
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    // A null sink that was idle may post nothing to its monitor for up to two seconds, so
    // wait for the trace to reach what the assertions want; every pixel column counts, as
    // the extremes of a 440 Hz trace fall on single columns.
    std::size_t lit_rows = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lit_rows <= 280 && std::chrono::steady_clock::now() < deadline) {
        const settings::DecodedImage image = shot(session, window);
        lit_rows = 0;
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                if (is_white(pixel(image, x, y))) {
                    ++lit_rows;
                    break;
                }
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    // Amplitude 0.5 reaches a quarter of the height above and below the middle.
    EXPECT_GT(lit_rows, 280u);
    EXPECT_LT(lit_rows, 320u);
}

TEST(Program, ThreeColumnsOnePixelApart) {
    Session session;
    session.write_config(R"([[columns]]
[columns.Oscilloscope]
background_color = [1, 0, 0]
[[columns]]
[columns.Oscilloscope]
background_color = [0.0, 1.0, 0.0]
[[columns]]
[columns.Oscilloscope]
background_color = [0.0, 0.0, 1.0]
)");
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const settings::DecodedImage image = shot(session, window);
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    for (uint32_t y : {0u, 100u, 599u}) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(near(pixel(image, 0, y), red));
        EXPECT_TRUE(near(pixel(image, 265, y), red));
        EXPECT_TRUE(is_black(pixel(image, 266, y)));
        EXPECT_TRUE(near(pixel(image, 267, y), green));
        EXPECT_TRUE(near(pixel(image, 532, y), green));
        EXPECT_TRUE(is_black(pixel(image, 533, y)));
        EXPECT_TRUE(near(pixel(image, 534, y), blue));
        EXPECT_TRUE(near(pixel(image, 799, y), blue));
    }
    EXPECT_EQ(white_rows(image, 400).size(), 4u);
}

TEST(Program, AnEmptyColumnListShowsOnlyBlack) {
    Session session;
    session.write_config("columns = []\n");
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const settings::DecodedImage image = shot(session, window);
    for (uint32_t y = 0; y < image.height; y += 7) {
        for (uint32_t x = 0; x < image.width; x += 7) {
            ASSERT_TRUE(is_black(pixel(image, x, y))) << x << "," << y;
        }
    }
    EXPECT_EQ(read_text(session.config_file()), "columns = []\n");
}

TEST(Program, ACustomColumnWithoutSourceIsLeftOut) {
    Session session;
    const std::string config = R"([[columns]]
[columns.Oscilloscope]
background_color = [1.0, 0.0, 0.0]
[[columns]]
[columns.CustomShader]
background_color = [0.0, 1.0, 0.0]
[[columns]]
[columns.Oscilloscope]
background_color = [0.0, 0.0, 1.0]
)";
    session.write_config(config);
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const settings::DecodedImage image = shot(session, window);
    // Two columns of 399.5 points: red, a gap, blue; nothing green anywhere.
    EXPECT_TRUE(near(pixel(image, 10, 50), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(image, 398, 50), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(image, 401, 50), {0, 0, 255}));
    EXPECT_TRUE(near(pixel(image, 790, 50), {0, 0, 255}));
    EXPECT_EQ(white_rows(image, 200).size(), 4u);
    EXPECT_EQ(white_rows(image, 600).size(), 4u);
    // Start-up does not rewrite the file.
    EXPECT_EQ(read_text(session.config_file()), config);
}

TEST(Program, DraggingMovesTheWindowAndTheNextStartRestoresIt) {
    Session session;
    auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const auto before = session.geometry(window);
    ASSERT_TRUE(before);
    session.xdotool("mousemove --window " + std::to_string(window) + " 400 300");
    session.xdotool("mousedown 1");
    for (int step = 1; step <= 10; ++step) {
        session.xdotool("mousemove_relative -- 12 9");
        std::this_thread::sleep_for(50ms);
    }
    session.xdotool("mouseup 1");
    std::this_thread::sleep_for(500ms);
    const auto after = session.geometry(window);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->x - before->x, 120, 12);
    EXPECT_NEAR(after->y - before->y, 90, 12);

    ASSERT_EQ(session.stop_program(), 0) << session.program_stderr();
    window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const auto restored = session.geometry(window);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->x, after->x);
    EXPECT_EQ(restored->y, after->y);
    EXPECT_EQ(restored->width, 800);
    EXPECT_EQ(restored->height, 600);
}

// The colour the screen shows at (x, y).
Rgb screen_pixel(Session& session, int x, int y) {
    const std::string text =
        run(session.env_prefix() + "import -window root -crop 1x1+" + std::to_string(x) + "+" +
            std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    Rgb c{-1, -1, -1};
    const auto open = text.find('(', text.find('\n'));
    if (open != std::string::npos) {
        std::sscanf(text.c_str() + open, "(%d,%d,%d", &c.r, &c.g, &c.b);
    }
    return c;
}

// 20480 pixels are more than the largest texture side (16384 on llvmpipe): the picture is drawn
// smaller and shown stretched, every column at its place across the whole window. The screen
// shows a 1280-pixel slice of the window, so the window is moved to bring each place into it.
TEST(Program, AWindowWiderThanTheLargestTextureStillShowsEveryColumn) {
    Session session;
    session.write_config(R"([[columns]]
[columns.Oscilloscope]
background_color = [1, 0, 0]
[[columns]]
[columns.Oscilloscope]
background_color = [0.0, 1.0, 0.0]
[[columns]]
[columns.Oscilloscope]
background_color = [0.0, 0.0, 1.0]
)");
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const std::string id = std::to_string(window);
    session.xdotool("windowsize " + id + " 20480 600");
    // Each column is 6826 of the 20480 pixels; the places lie near the borders between them.
    struct Place {
        int x;
        Rgb want;
    };
    for (const Place& place :
         {Place{500, {255, 0, 0}}, Place{6500, {255, 0, 0}}, Place{7500, {0, 255, 0}},
          Place{13300, {0, 255, 0}}, Place{14000, {0, 0, 255}}, Place{20000, {0, 0, 255}}}) {
        SCOPED_TRACE(place.x);
        session.xdotool("windowmove " + id + " " + std::to_string(500 - place.x) + " 0");
        Rgb seen{};
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            std::this_thread::sleep_for(200ms);
            seen = screen_pixel(session, 500, 200);
        } while (!near(seen, place.want) && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(near(seen, place.want)) << seen.r << "," << seen.g << "," << seen.b;
    }
    EXPECT_EQ(session.program_stderr().find("not drawn"), std::string::npos)
        << session.program_stderr();
    EXPECT_EQ(session.stop_program(), 0) << session.program_stderr();
}

TEST(Program, WithoutASoundServerItStopsBeforeItsFirstFrame) {
    Session session(/*sound_server=*/false);
    ASSERT_TRUE(session.start_program());
    const auto status = session.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_NE(*status, 0);
    const std::string message = session.program_stderr();
    EXPECT_NE(message.find("audio capture"), std::string::npos) << message;
    EXPECT_NE(message.find("no sound server is running"), std::string::npos) << message;
    EXPECT_EQ(run(session.env_prefix() + "xdotool search --name '^deruruzo$' 2>/dev/null"), "");
}

}  // namespace
}  // namespace deruruzo::e2e

namespace deruruzo::e2e {
namespace {

TEST(Program, WithoutADisplayItSaysErrorAndExitsWithOne) {
    int status = 0;
    const std::string said = run("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                                     std::string(DERURUZO_PROGRAM) + " 2>&1 >/dev/null",
                                 &status);
    EXPECT_EQ(status, 1);
    // Libraries probing for Wayland may print first; our line starts a line of its own.
    EXPECT_NE(("\n" + said).find("\nError: no display"), std::string::npos) << said;
}

}  // namespace
}  // namespace deruruzo::e2e
