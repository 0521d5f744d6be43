#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <system_error>

namespace deruruzo::test {

TempDir::TempDir(std::string_view stem) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / stem).string() + "-XXXXXX";
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    std::error_code ec;
    // remove_all cannot enter a directory without write access, so give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& name,
                                     const std::vector<std::uint8_t>& content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    return file;
}

}  // namespace deruruzo::test
