#include "settings/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include "test_support.h"

namespace deruruzo::settings {
namespace {

using test::ScopedEnv;

TEST(Paths, ConfigAndDataBasesFollowXdgOnlyWhenAbsolute) {
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        std::filesystem::path base;  // relative to HOME unless absolute
    } config_cases[] = {
        {"unset", std::nullopt, ".config"},
        {"empty", "", ".config"},
        {"relative", "my/config", ".config"},
        {"absolute", "/srv/cfg", "/srv/cfg"},
    };
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        std::filesystem::path base;
    } data_cases[] = {
        {"unset", std::nullopt, ".local/share"},
        {"relative", "data", ".local/share"},
        {"absolute", "/srv/data", "/srv/data"},
    };
    ScopedEnv env;
    env.set("HOME", "/home/alice");
    for (const auto& c : config_cases) {
        SCOPED_TRACE(c.name);
        env.set("XDG_CONFIG_HOME", c.xdg);
        const auto path = config_file_path();
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, std::filesystem::path("/home/alice") / c.base / "deruruzo" /
                             "default-config.toml");
    }
    for (const auto& c : data_cases) {
        SCOPED_TRACE(c.name);
        env.set("XDG_DATA_HOME", c.xdg);
        const auto dir = data_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(*dir, std::filesystem::path("/home/alice") / c.base / "deruruzo");
    }
}

TEST(Paths, HomeFallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path expected = entry->pw_dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", std::nullopt);
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/home"}}) {
        SCOPED_TRACE(home.value_or("(unset)"));
        env.set("HOME", home);
        const auto path = config_file_path();
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, expected / ".config/deruruzo/default-config.toml");
    }
}

}  // namespace
}  // namespace deruruzo::settings
