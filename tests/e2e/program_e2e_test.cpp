// The real program under a private X server and sound server, driven as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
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

// Rows that are lit white in at least one pixel column: 4 for the flat line of silence, about
// 300 for a sine of amplitude 0.5.
std::size_t lit_rows(const settings::DecodedImage& image) {
    std::size_t rows = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            if (is_white(pixel(image, x, y))) {
                ++rows;
                break;
            }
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
    std::size_t lit = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lit <= 280 && std::chrono::steady_clock::now() < deadline) {
        lit = lit_rows(shot(session, window));
        std::this_thread::sleep_for(200ms);
    }
    // Amplitude 0.5 reaches a quarter of the height above and below the middle.
    EXPECT_GT(lit, 280u);
    EXPECT_LT(lit, 320u);
}

// Any number of columns covers whole pixels: one-pixel gaps between neighbours only, the
// window's first and last pixel columns lit, and as many columns as can have a pixel shown.
TEST(Program, ColumnsCoverWholePixelsWithOnePixelGaps) {
    for (const std::size_t count : {5u, 13u, 500u}) {
        SCOPED_TRACE(testing::Message() << count << " columns");
        // Hundreds of oscilloscopes would keep llvmpipe busy for seconds a frame; a program that
        // only fills its own rectangle shows the layout just as well.
        const std::string column =
            count < 100 ? "[[columns]]\n[columns.Oscilloscope]\nbackground_color = [1, 0, 0]\n"
                        : "[[columns]]\n[columns.CustomShader]\nbackground_color = [1, 0, 0]\n"
                          "shader_src = \"@fragment fn fs_main(@builtin(position) p: vec4<f32>) "
                          "-> @location(0) vec4<f32> { let l = p.xy - u.offset; if l.x < 0.0 || "
                          "l.x > u.resolution.x { discard; } return vec4<f32>(u.background_color, "
                          "1.0); }\"\n";
        std::string config;
        for (std::size_t i = 0; i < count; ++i) {
            config += column;
        }
        Session session;
        session.write_config(config);
        const auto window = start_and_wait(session);
        ASSERT_NE(window, 0u);
        // 800 pixels hold at most 400 one-pixel columns with their gaps. Hundreds of columns
        // take llvmpipe a while to draw the first time, so wait for the first whole frame.
        const std::size_t shown = std::min<std::size_t>(count, 400);
        settings::DecodedImage image = shot(session, window);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (is_black(pixel(image, 0, 100)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(250ms);
            image = shot(session, window);
        }
        for (uint32_t y : {0u, 100u, 599u}) {
            SCOPED_TRACE(y);
            std::vector<uint32_t> gaps;
            for (uint32_t x = 0; x < image.width; ++x) {
                const Rgb c = pixel(image, x, y);
                if (is_black(c)) {
                    gaps.push_back(x);
                } else {
                    EXPECT_TRUE(near(c, Rgb{255, 0, 0})) << "x " << x;
                }
            }
            ASSERT_EQ(gaps.size(), shown - 1);
            for (std::size_t i = 0; i < gaps.size(); ++i) {
                EXPECT_GT(gaps[i], 0u);
                EXPECT_LT(gaps[i], 799u);
                if (i > 0) {
                    EXPECT_GT(gaps[i], gaps[i - 1] + 1) << "two-pixel gap at " << gaps[i];
                }
            }
        }
        EXPECT_EQ(session.stop_program(), 0) << session.program_stderr();
    }
}

// A picture appears with the colours of its file, the background with the colour stored for
// it, and a half-transparent picture halfway between the two.
TEST(Program, PicturesKeepTheColoursOfTheirFiles) {
    Session session;
    const auto solid = session.home() / "solid.png";
    const auto half = session.home() / "half.png";
    int status = 0;
    run("convert -size 32x32 'xc:rgb(126,0,128)' 'PNG32:" + solid.string() + "'", &status);
    ASSERT_EQ(status, 0);
    run("convert -size 32x32 'xc:rgba(200,100,50,0.5)' 'PNG32:" + half.string() + "'", &status);
    ASSERT_EQ(status, 0);
    session.write_config(
        "[[columns]]\n[columns.ImageShader]\nbackground_color = [0.0, 0.0, 1.0]\n"
        "image_path = \"" +
        solid.string() +
        "\"\n"
        "[[columns]]\n[columns.ImageShader]\nbackground_color = [0.0, 0.0, 1.0]\n"
        "image_path = \"" +
        half.string() + "\"\n");
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const settings::DecodedImage image = shot(session, window);
    const auto close_to = [](Rgb c, Rgb want) {
        return std::abs(c.r - want.r) <= 2 && std::abs(c.g - want.g) <= 2 &&
               std::abs(c.b - want.b) <= 2;
    };
    // Rows near the top are outside the picture: the background.
    EXPECT_TRUE(close_to(pixel(image, 200, 10), Rgb{0, 0, 255}));
    EXPECT_TRUE(close_to(pixel(image, 600, 10), Rgb{0, 0, 255}));
    const Rgb centre = pixel(image, 200, 300);
    EXPECT_TRUE(close_to(centre, Rgb{126, 0, 128}))
        << centre.r << "," << centre.g << "," << centre.b;
    // Half of (200, 100, 50) over (0, 0, 255).
    const Rgb blended = pixel(image, 600, 300);
    EXPECT_TRUE(close_to(blended, Rgb{100, 50, 152}) || close_to(blended, Rgb{100, 50, 153}))
        << blended.r << "," << blended.g << "," << blended.b;
    EXPECT_EQ(session.stop_program(), 0) << session.program_stderr();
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

// Takes screenshots until `wanted` holds for one; how long that took, or nothing.
std::optional<std::chrono::steady_clock::duration> shows(
    Session& session, std::uint64_t window,
    const std::function<bool(const settings::DecodedImage&)>& wanted,
    std::chrono::seconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < timeout) {
        if (wanted(shot(session, window))) {
            return std::chrono::steady_clock::now() - start;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Program, TheTraceGoesFlatWhileTheSoundServerIsAwayAndFollowsItsReturn) {
    Session session;
    session.play_sine(60);
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const auto spread = [](const settings::DecodedImage& image) { return lit_rows(image) > 280; };
    // Silence: the flat line of the first frame, not the last sine frozen.
    const auto flat = [](const settings::DecodedImage& image) {
        for (uint32_t x : {0u, 200u, 400u, 799u}) {
            if (white_rows(image, x) != std::vector<uint32_t>{298, 299, 300, 301}) {
                return false;
            }
        }
        return lit_rows(image) == 4;
    };
    ASSERT_TRUE(shows(session, window, spread, 10s)) << "the sine never showed";

    const std::size_t lines_before = count(session.program_stderr(), "\n");
    ASSERT_TRUE(session.stop_sound_server());
    const auto went_flat = shows(session, window, flat, 5s);
    ASSERT_TRUE(went_flat) << "the trace did not go flat";
    const std::string lost = "the audio capture stopped: the PulseAudio server went away";
    EXPECT_EQ(count(session.program_stderr(), lost), 1u) << session.program_stderr();
    // Still flat, and that one line the only one, a while later.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(flat(shot(session, window)));
    EXPECT_EQ(count(session.program_stderr(), "\n"), lines_before + 1) << session.program_stderr();

    ASSERT_TRUE(session.start_sound_server());
    session.play_sine(60);
    const auto spread_again = shows(session, window, spread, 10s);
    ASSERT_TRUE(spread_again) << "the sine did not show after the server returned";
    std::printf("flat %.0f ms after the server stopped; the sine back %.0f ms after it started\n",
                std::chrono::duration<double, std::milli>(*went_flat).count(),
                std::chrono::duration<double, std::milli>(*spread_again).count());
    const std::string said = session.program_stderr();
    EXPECT_EQ(count(said, lost), 1u) << said;
    EXPECT_EQ(count(said, "the audio capture resumed"), 1u) << said;
    EXPECT_EQ(session.stop_program(), 0) << session.program_stderr();
}

TEST(Program, AClickNeitherMovesTheWindowNorTakesItsKeys) {
    Session session;
    const auto window = start_and_wait(session);
    ASSERT_NE(window, 0u);
    const auto before = session.geometry(window);
    ASSERT_TRUE(before);
    session.xdotool("mousemove --window " + std::to_string(window) + " 400 300");
    std::this_thread::sleep_for(200ms);
    // Released at once: a window manager asked to move the window at the press would grab the
    // pointer only after the release, and the window would then follow the bare pointer.
    session.xdotool("mousedown 1 mouseup 1");
    std::this_thread::sleep_for(300ms);
    for (int step = 1; step <= 5; ++step) {
        session.xdotool("mousemove_relative -- 20 15");
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    const auto after = session.geometry(window);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, before->x);
    EXPECT_EQ(after->y, before->y);
    // The keys reach the program (a move in progress would take them): C opens Settings.
    session.xdotool("key c");
    EXPECT_TRUE(session.wait_for_window("Settings", 5s)) << session.program_stderr();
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
