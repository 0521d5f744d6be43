// Environment variables set for one scope: each change is undone when the ScopedEnv goes.
// The environment is the process's, so only a test that runs alone on its thread may use it.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace deruruzo::test {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Gives every variable it changed its former value, or unsets it again.
    ~ScopedEnv();

    // Sets `name` to `value`; nothing unsets it.
    void set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace deruruzo::test
