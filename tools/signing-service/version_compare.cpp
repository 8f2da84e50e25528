/*
 * Turns dotted version text into numbers and orders two such lists numerically, part by part, so
 * 1.10 ranks above 1.9.
 */
#include "tools/signing-service/version_compare.h"

#include <algorithm>
#include <cctype>

namespace korvanta::service {

std::optional<std::vector<unsigned long>> parseVersion(const std::string& text)
{
    std::vector<unsigned long> parts;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto dot = text.find('.', start);
        const std::string part = text.substr(start, dot - start);
        // Nine digits at most keep std::stoul from overflowing even a 32-bit unsigned long; the
        // empty check rejects "", "1..2" and "1.".
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return std::nullopt;
        parts.push_back(std::stoul(part));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

bool versionOlder(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    const auto n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        // For {1, 4} against {1, 4, 1} the third pair is 0 and 1, so a is older.
        const unsigned long x = i < a.size() ? a[i] : 0;
        const unsigned long y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

} // namespace korvanta::service
