#pragma once
// One read-only value for every instance in the process that asks for it: made by the first,
// kept while any instance holds it, and gone with the last (the plug-in may be unloaded, and the
// framework's leak checks run before static destruction). Declared static where it is used;
// taken where instances are built, never on the audio thread.

#include <memory>
#include <mutex>

namespace velmora
{
template <typename T>
class SharedWhileHeld
{
public:
    // The value held now, or the one `make` returns (a T) when no instance holds it.
    template <typename Make>
    std::shared_ptr<const T> get(Make&& make)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto kept = cache.lock())
            return kept;
        auto made = std::make_shared<const T>(make());
        cache = made;
        return made;
    }

private:
    std::mutex mutex;
    std::weak_ptr<const T> cache;
};
} // namespace velmora
