#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace deruruzo::shell {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(WindowStateParse, AcceptsCompleteStates) {
    struct Case {
        const char* text;
        Rect want;
    };
    const Case cases[] = {
        {"x 10\ny 20\nwidth 800\nheight 600\n", {10, 20, 800, 600}},
        {"# comment\n\nheight 1\n  width 2  \r\ny -5\nx -1280\n", {-1280, -5, 2, 1}},
        {"x 0\ny 0\nwidth 640\nheight 480\nscale 2\n", {0, 0, 640, 480}},  // unknown key
        {"x 1\ny 2\nwidth 3\nheight 4", {1, 2, 3, 4}},                     // no final newline
    };
    for (const auto& c : cases) {
        const auto got = parse_window_state(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(WindowStateParse, RejectsCorruptStates) {
    const char* cases[] = {
        "",
        "x 10\ny 20\nwidth 800\n",                           // missing height
        "x 10\ny 20\nwidth 800\nheight six hundred\n",       // not a number
        "x 10\ny 20\nwidth 800\nheight 600px\n",             // trailing junk
        "x 10\ny 20\nwidth 0\nheight 600\n",                 // empty window
        "x 10\ny 20\nwidth 800\nheight -600\n",              // negative size
        "x 10\ny 20\nwidth 70000\nheight 600\n",             // absurd size
        "x 99999999\ny 20\nwidth 800\nheight 600\n",         // absurd position
        "x 99999999999999999999\ny 0\nwidth 8\nheight 6\n",  // overflows int
        "x 1\nx 2\ny 20\nwidth 800\nheight 600\n",           // duplicate key
        "x=1\ny=2\nwidth=3\nheight=4\n",                     // other syntax
        "\x89PNG\r\n\x1a\n",                                 // binary junk
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_window_state(text).has_value()) << text;
    }
}

TEST(WindowStateFile, SavedStateLoadsBackAndReplacesTheOldOne) {
    TempDir dir;
    const fs::path file = dir.path() / std::string(kWindowStateFile);
    ASSERT_TRUE(save_window_state(file, {100, -200, 800, 600}).ok());
    ASSERT_TRUE(save_window_state(file, {-1920, 40, 1024, 768}).ok());
    EXPECT_EQ(load_window_state(file), (Rect{-1920, 40, 1024, 768}));
    // Nothing but the state file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WindowStateFile, MissingCorruptOrOversizedFilesGiveNothing) {
    TempDir dir;
    EXPECT_FALSE(load_window_state(dir.path() / "absent.txt").has_value());

    write_file(dir.path() / "corrupt.txt", "x 1\ny 2\nwidth\n");
    EXPECT_FALSE(load_window_state(dir.path() / "corrupt.txt").has_value());

    // A valid state followed by a mountain of comments is not ours.
    write_file(dir.path() / "big.txt",
               format_window_state({1, 2, 3, 4}) + "#" + std::string(8000, 'a') + "\n");
    EXPECT_FALSE(load_window_state(dir.path() / "big.txt").has_value());

    EXPECT_FALSE(load_window_state(dir.path()).has_value());  // a directory
}

TEST(WindowStateFile, SaveIntoMissingDirectoryFailsWithoutLeftovers) {
    TempDir dir;
    const auto saved = save_window_state(dir.path() / "gone" / "state.txt", {0, 0, 8, 6});
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("gone"), std::string::npos) << saved.error();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WindowStateFile, FailedReplaceKeepsTheOldFile) {
    TempDir dir;
    // The target is a non-empty directory, so the rename cannot replace it.
    const fs::path target = dir.path() / "state";
    fs::create_directory(target);
    write_file(target / "keep", "x");
    EXPECT_FALSE(save_window_state(target, {0, 0, 8, 6}).ok());
    EXPECT_TRUE(fs::exists(target / "keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WindowStateFile, OnlyItsOwnerMayWriteTheSavedFile) {
    struct Case {
        mode_t umask;
        mode_t old_file;  // 0: no file before
        mode_t want;
    };
    const Case cases[] = {
        {0, 0, 0644},   {022, 0, 0644},  {027, 0, 0640},
        {077, 0, 0600}, {0, 0666, 0644},  // an old file's permissions are not kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "umask " << c.umask << ", old file " << c.old_file);
        TempDir dir;
        const fs::path file = dir.path() / "state.txt";
        if (c.old_file != 0) {
            write_file(file, "x 1\ny 2\nwidth 3\nheight 4\n");
            ASSERT_EQ(::chmod(file.c_str(), c.old_file), 0);
        }
        const mode_t previous = ::umask(c.umask);
        const Result<void> saved = save_window_state(file, {0, 0, 8, 6});
        ::umask(previous);
        ASSERT_TRUE(saved.ok()) << saved.error();
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
    }
}

// Two displays side by side: primary 1920x1080 at the origin, a second one to its left.
const std::vector<Rect> kTwo = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
const std::vector<Rect> kOne = {{0, 0, 1920, 1080}};

TEST(WindowPlacement, KeepsOrMovesSavedRectangles) {
    struct Case {
        const char* what;
        Rect saved;
        std::vector<Rect> displays;
        Rect want;
    };
    const Case cases[] = {
        {"fully visible stays", {100, 100, 800, 600}, kOne, {100, 100, 800, 600}},
        {"mostly off the right edge but reachable stays",
         {1800, 900, 800, 600},
         kOne,
         {1800, 900, 800, 600}},
        {"a sliver on screen is moved to the centre",
         {1900, 100, 800, 600},
         kOne,
         {560, 240, 800, 600}},
        {"entirely off screen is moved", {5000, 5000, 800, 600}, kOne, {560, 240, 800, 600}},
        {"negative coordinates without a display there are moved",
         {-900, -700, 800, 600},
         kOne,
         {560, 240, 800, 600}},
        {"negative coordinates on the left display stay",
         {-1000, 50, 800, 600},
         kTwo,
         {-1000, 50, 800, 600}},
        {"a disconnected display's window lands on the primary",
         {-1000, 50, 800, 600},
         kOne,
         {560, 240, 800, 600}},
        {"too large for its display shrinks to it",
         {-1280, 0, 1500, 2000},
         kTwo,
         {-1280, 0, 1280, 1024}},
        {"too large across two displays fills the one it covers most",
         {-1280, 0, 3000, 2000},
         kTwo,
         {0, 0, 1920, 1080}},
        {"too large and off screen fits the primary",
         {9000, 0, 4000, 3000},
         kTwo,
         {0, 0, 1920, 1080}},
        {"the smallest window stays as it is", {10, 10, 160, 120}, kOne, {10, 10, 160, 120}},
        {"a 1x1 window grows to one that can be seen and grabbed",
         {10, 10, 1, 1},
         kOne,
         {10, 10, 160, 120}},
        {"a thin strip grows in its short side only", {300, 40, 900, 3}, kOne, {300, 40, 900, 120}},
        {"a 1x1 window off screen grows and is centred",
         {1000000, 1000000, 1, 1},
         kOne,
         {880, 480, 160, 120}},
        {"no displays known: unchanged", {5000, 5000, 800, 600}, {}, {5000, 5000, 800, 600}},
        {"no displays known: a 1x1 window still grows", {5, 6, 1, 1}, {}, {5, 6, 160, 120}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_on_displays(c.saved, c.displays), c.want) << c.what;
    }
}

TEST(WindowPlacement, ResultAlwaysShowsOnADisplay) {
    // Whatever was saved, the result must be reachable on some display.
    const Rect saved[] = {{-1000000, -1000000, 65535, 65535},
                          {1000000, 1000000, 1, 1},
                          {-1300, 1000, 800, 600},
                          {1919, 1079, 800, 600}};
    for (const Rect& s : saved) {
        const Rect placed = place_on_displays(s, kTwo);
        bool reachable = false;
        for (const Rect& d : kTwo) {
            const Rect seen = intersection(placed, d);
            reachable = reachable || (seen.width >= std::min(64, placed.width) &&
                                      seen.height >= std::min(64, placed.height));
        }
        EXPECT_TRUE(reachable) << s.x << "," << s.y << " -> " << placed.x << "," << placed.y;
    }
}

}  // namespace
}  // namespace deruruzo::shell
