// A throw-away directory for a test: made fresh under the system's temporary directory and
// removed with everything in it when the object goes. One owner, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace deruruzo::test {

class TempDir {
  public:
    // The directory is named after `stem` plus a random suffix. path() is empty when it could
    // not be made.
    explicit TempDir(std::string_view stem = "deruruzo-test");
    // Removes the directory, also what a test made read-only inside it.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes `content` to the file `name` in the directory; its path.
    std::filesystem::path write(const std::filesystem::path& name,
                                const std::vector<std::uint8_t>& content) const;

  private:
    std::filesystem::path path_;
};

}  // namespace deruruzo::test
