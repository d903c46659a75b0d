#pragma once
// A shared value published as immutable snapshots: readers on any thread take the current one
// and keep using it; a writer builds a new value and swaps it in whole.
#include <memory>
#include <mutex>
#include <utility>

namespace orvanta::pipeline {

template <class T>
class SnapshotHolder {
public:
    SnapshotHolder() : m_value(std::make_shared<const T>()) {}
    explicit SnapshotHolder(T value) : m_value(std::make_shared<const T>(std::move(value))) {}

    std::shared_ptr<const T> load() const {
        std::lock_guard lock(m_mu);
        return m_value;
    }
    void store(T value) { store(std::make_shared<const T>(std::move(value))); }
    void store(std::shared_ptr<const T> value) {
        if (!value) value = std::make_shared<const T>();
        std::shared_ptr<const T> old;
        {
            std::lock_guard lock(m_mu);
            old = std::exchange(m_value, std::move(value));
        }
        // the old snapshot is released outside the lock
    }

private:
    mutable std::mutex m_mu;
    std::shared_ptr<const T> m_value;
};

}  // namespace orvanta::pipeline
