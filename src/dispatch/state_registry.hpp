#pragma once
// The application's shared state objects, registered by type once at start and reached by
// type from commands (`PendingAutomationRequests`, `CompareEngine`, ...). Registration happens
// before the first call; lookups afterwards take no lock.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace vistelo::dispatch {

class StateRegistry {
public:
    // First registration of a type wins; returns false for a second one.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // Null when the type was never registered.
    template <class T>
    T* find() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace vistelo::dispatch
