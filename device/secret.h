#pragma once

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <string>

// A PIN lives no longer than it is used: whatever of ours held it is
// overwritten before the memory goes back to the allocator.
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
    mbedtls_platform_zeroize(text.data(), text.size());
    text.clear();
}

// Wipes the string when the scope ends, however it ends.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::string& text) : m_text(text) {}
    ~WipeOnExit() { Wipe(m_text); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& m_text;
};

} // namespace device
