// A process-wide setting or state value written by one thread and read by another.
#pragma once

#include <mutex>
#include <utility>

namespace solvane::core {

template <typename T>
class SharedValue {
public:
    explicit SharedValue(T initial = T{}) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    SharedValue& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    operator T() const { return get(); }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace solvane::core
