#pragma once

#include <string>

namespace meridian {

// Numeric levels of the module layer's log interface.
enum LogLevel : int
{
    LogTrace = 10,
    LogInfo = 30,
    LogWarning = 40,
    LogError = 50,
};

// How the security-module layer reports. The application object implements it
// and maps the levels onto wxLog records; the module layer holds a non-owning
// pointer. Neither operation ever fails towards the caller.
class ILogTarget
{
public:
    virtual ~ILogTarget() = default;
    virtual void logFormatted(int level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        = 0;
    virtual void log(int level, const std::string& message) = 0;
};

} // namespace meridian
