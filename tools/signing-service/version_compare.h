#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvanta::service {

// "1.4.1" -> {1, 4, 1}; nullopt unless the text is dotted decimal numbers.
std::optional<std::vector<unsigned long>> parseVersion(const std::string& text);

// True when a is older than b; missing trailing parts count as 0, so 1.4 and 1.4.0 are equal.
bool versionOlder(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b);

} // namespace korvanta::service
