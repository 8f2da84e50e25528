#pragma once

#include "common/platform.h"

#include <cstddef>
#include <string>

// A PIN lives no longer than it is used: whatever of ours held it is
// overwritten before the memory goes back to the allocator, and while it
// holds the PIN it is kept out of swap.
namespace device {

// What a buffer for a PIN is sized to before the PIN is written into it: far
// more than anyone types, so that the text never moves to a larger buffer and
// leaves a copy in the one it left.
inline constexpr size_t kPinRoom = 256;

// Zeroes the whole buffer of text, the room beyond its length included, and
// leaves it empty. The buffer itself is kept, so nothing is copied first.
inline void Wipe(std::string& text)
{
    text.resize(text.capacity());
    platform::WipeMemory(text.data(), text.size());
    text.clear();
}

// Keeps the pages of a buffer in memory, never written to swap. Best effort:
// where the lock is refused (the user's RLIMIT_MEMLOCK spent, or the
// working-set limit on Windows) the buffer works as before, only unlocked.
inline bool LockInMemory(const void* data, size_t size)
{
    return platform::LockMemory(data, size);
}

inline void UnlockMemory(const void* data, size_t size)
{
    platform::UnlockMemory(data, size);
}

// For the scope of a PIN's buffer: locks the buffer as it is now (reserve
// its room first) and, however the scope ends, wipes it and only then
// unlocks it.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::string& text)
        : m_text(text), m_data(text.data()), m_size(text.capacity() + 1), m_locked(LockInMemory(m_data, m_size))
    {
    }
    ~WipeOnExit()
    {
        Wipe(m_text);
        if (m_locked)
            UnlockMemory(m_data, m_size);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

    // Whether the buffer is kept out of swap.
    bool locked() const { return m_locked; }

private:
    std::string& m_text;
    const void* m_data;
    size_t m_size;
    bool m_locked;
};

} // namespace device
