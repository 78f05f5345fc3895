// Sets (or, with nothing, unsets) an environment variable for a scope and puts it back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/portable.h"

namespace solvane::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = std::string(old);
        apply(value);
    }
    ~ScopedEnv() { apply(previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) set_env(name_, *value);
        else unset_env(name_);
    }
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace solvane::testing
