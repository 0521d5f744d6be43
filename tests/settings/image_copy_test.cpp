#include "settings/image_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/writerless_fifo.h"
#include "common/utf8.h"
#include "settings/paths.h"
#include "test_support.h"

namespace deruruzo::settings {
namespace {

using test::file_names;
using test::mode_of;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

TEST(CopyName, StemTimestampExtension) {
    const struct {
        std::string source;
        std::uint64_t millis;
        std::string expected;
    } cases[] = {
        {"/pics/cat.jpg", 1700000000123, "cat_1700000000123.jpg"},
        {"photo.final.JPG", 42, "photo.final_42.JPG"},
        {"/scans/scan", 42, "scan_42.png"},
        {".hidden", 42, ".hidden_42.png"},
        {".hidden.gif", 42, ".hidden_42.gif"},
        {"trailing.", 42, "trailing_42.png"},
        {"/pics/\xff\xfe.jpg", 42, "image_42.jpg"},
        {"/pics/a.\xe9", 42, "a_42.png"},
        {"Müller.PNG", 0, "Müller_0.PNG"},
        {"/", 7, "image_7.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(copy_name(c.source, c.millis), c.expected);
    }

    // A long name is shortened at a character boundary to fit the 255-byte name limit.
    std::string long_stem;
    for (int i = 0; i < 200; ++i) {
        long_stem += "é";
    }
    const std::string name = copy_name(long_stem + ".png", 1700000000123);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_THAT(name, ::testing::EndsWith("é_1700000000123.png"));
}

class ImageCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        env_.set("XDG_DATA_HOME", std::nullopt);
    }
    std::filesystem::path data() const { return home_ / ".local/share/deruruzo"; }

    TempDir home_;
    ScopedEnv env_;
};

TEST_F(ImageCopyTest, SetupMakesTheDataDirectoryOrSaysWhyNot) {
    ASSERT_TRUE(setup().ok());
    EXPECT_TRUE(std::filesystem::is_directory(data()));
    EXPECT_TRUE(setup().ok());  // existing is fine

    write_file(home_ / "blocker", "");
    env_.set("XDG_DATA_HOME", (home_ / "blocker/data").string());
    const auto failed = setup();
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr((home_ / "blocker/data/deruruzo").string()));
    EXPECT_THAT(failed.error(), HasSubstr("Not a directory"));
}

TEST_F(ImageCopyTest, CopiesContentAndPermissionBits) {
    ASSERT_TRUE(setup().ok());
    std::string content;
    for (int i = 0; i < 200000; ++i) {
        content += static_cast<char>(i * 7 % 256);
    }
    const auto source = home_ / "Pictures/holiday.photo.JPG";
    write_file(source, content);
    std::filesystem::permissions(source, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);

    const std::uint64_t before = unix_millis_now();
    const auto copy = copy_image_to_app_dir(source);
    const std::uint64_t after = unix_millis_now();
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(copy->parent_path(), data());
    std::smatch m;
    const std::string name = copy->filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(holiday\.photo_([1-9][0-9]*)\.JPG)")))
        << name;
    const std::uint64_t stamp = std::stoull(m[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(read_file(*copy), content);
    EXPECT_EQ(mode_of(*copy), 0640u);
    EXPECT_EQ(read_file(source), content);

    // Same name within one millisecond: the second copy replaces the first, nothing else
    // stays behind.
    const auto other = home_ / "Other/holiday.photo.JPG";
    write_file(other, "second");
    const auto again = copy_image_to(other, data(), stamp);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *copy);
    EXPECT_EQ(read_file(*copy), "second");
    EXPECT_EQ(file_names(data()), std::set<std::string>{name});
}

TEST_F(ImageCopyTest, AnyNameTheFileSystemAllowsIsCopied) {
    ASSERT_TRUE(setup().ok());
    // Names of exactly 255 bytes, the usual limit: two-byte, three-byte and four-byte
    // characters, some with an extension and some without.
    const auto fill = [](const std::string& piece, const std::string& tail) {
        std::string name;
        while (name.size() + piece.size() + tail.size() <= 255) {
            name += piece;
        }
        name += std::string(255 - name.size() - tail.size(), 'x');
        return name + tail;
    };
    const std::string names[] = {fill("é", ".png"), fill("猫", ".jpeg"), fill("🎵", ""),
                                 fill("a", ".PNG")};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 255u);
        const auto source = home_ / name;
        write_file(source, "picture " + name);
        const auto copy = copy_image_to(source, data(), 1700000000123);
        ASSERT_TRUE(copy.ok()) << copy.error();
        const std::string copied = copy->filename().string();
        EXPECT_LE(copied.size(), 255u);
        EXPECT_TRUE(is_valid_utf8(copied));
        EXPECT_EQ(read_file(*copy), "picture " + name);
        // Nothing but the copy is left behind.
        EXPECT_EQ(file_names(data()), std::set<std::string>{copied});
        std::filesystem::remove(*copy);
    }
}

TEST_F(ImageCopyTest, FailuresAreReadableErrors) {
    const auto source = home_ / "cat.png";
    write_file(source, "not really a picture");

    // No data directory: setup was not run or it was removed meanwhile.
    auto copy = copy_image_to_app_dir(source);
    ASSERT_FALSE(copy.ok());
    EXPECT_THAT(copy.error(), HasSubstr("No such file or directory"));
    EXPECT_THAT(copy.error(), HasSubstr(data().string()));

    ASSERT_TRUE(setup().ok());
    const test::WriterlessFifo fifo(home_ / "pipe.png");
    ASSERT_TRUE(fifo.made());
    const struct {
        std::filesystem::path source;
        std::string reason;
    } cases[] = {
        {home_ / "missing.png", "opening the source: No such file or directory"},
        {home_.path(), "opening the source: not a regular file: it is a directory"},
        // Refused at once, not waited on until something writes to it.
        {fifo.path(), "opening the source: not a regular file: it is a FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto start = std::chrono::steady_clock::now();
        copy = copy_image_to_app_dir(c.source);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_FALSE(copy.ok());
        EXPECT_THAT(copy.error(), HasSubstr(c.source.string()));
        EXPECT_THAT(copy.error(), HasSubstr(c.reason));
    }
    EXPECT_TRUE(file_names(data()).empty());
}

}  // namespace
}  // namespace deruruzo::settings
