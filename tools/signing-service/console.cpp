#include "tools/signing-service/console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace korvanta::service {

void printLine(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string redact(const std::string& secret)
{
    // At most four characters, and never more than a quarter of a short secret.
    return secret.substr(0, std::min<std::size_t>(4, secret.size() / 4)) + "\xE2\x80\xA6";
}

} // namespace korvanta::service
