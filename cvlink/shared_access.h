#pragma once

// Access to memory that other processes (and other threads of this one) write at the same time.
// Every load and store is a relaxed atomic: a torn multi-word copy is expected and tolerated, but
// no access is a data race, and a value is fetched from the segment exactly once (callers decode
// private copies, never the shared bytes twice).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::shared
{
template <typename T>
inline T load(const uint8_t* p)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    return __atomic_load_n(reinterpret_cast<const T*>(p), __ATOMIC_RELAXED);
}

template <typename T>
inline void store(uint8_t* p, T value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    __atomic_store_n(reinterpret_cast<T*>(p), value, __ATOMIC_RELAXED);
}

// Byte copies out of and into shared memory, word-wise where the shared side is aligned.
inline void copyOut(void* destination, const uint8_t* source, size_t n)
{
    auto* d = static_cast<uint8_t*>(destination);
    while (n > 0 && (reinterpret_cast<uintptr_t>(source) & 7u) != 0)
    {
        *d++ = __atomic_load_n(source++, __ATOMIC_RELAXED);
        --n;
    }
    for (; n >= 8; n -= 8, source += 8, d += 8)
    {
        const uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t*>(source), __ATOMIC_RELAXED);
        std::memcpy(d, &w, 8);
    }
    while (n-- > 0)
        *d++ = __atomic_load_n(source++, __ATOMIC_RELAXED);
}

inline void copyIn(uint8_t* destination, const void* source, size_t n)
{
    const auto* s = static_cast<const uint8_t*>(source);
    while (n > 0 && (reinterpret_cast<uintptr_t>(destination) & 7u) != 0)
    {
        __atomic_store_n(destination++, *s++, __ATOMIC_RELAXED);
        --n;
    }
    for (; n >= 8; n -= 8, destination += 8, s += 8)
    {
        uint64_t w;
        std::memcpy(&w, s, 8);
        __atomic_store_n(reinterpret_cast<uint64_t*>(destination), w, __ATOMIC_RELAXED);
    }
    while (n-- > 0)
        __atomic_store_n(destination++, *s++, __ATOMIC_RELAXED);
}

inline void fill(uint8_t* destination, uint8_t value, size_t n)
{
    while (n > 0 && (reinterpret_cast<uintptr_t>(destination) & 7u) != 0)
    {
        __atomic_store_n(destination++, value, __ATOMIC_RELAXED);
        --n;
    }
    const uint64_t w = 0x0101010101010101ull * value;
    for (; n >= 8; n -= 8, destination += 8)
        __atomic_store_n(reinterpret_cast<uint64_t*>(destination), w, __ATOMIC_RELAXED);
    while (n-- > 0)
        __atomic_store_n(destination++, value, __ATOMIC_RELAXED);
}

// Little-endian field reads from a private byte copy (records are not aligned).
template <typename T>
inline T read(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void write(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}
} // namespace velmora::shared
