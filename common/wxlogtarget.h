#pragma once

#include "common/ilogtarget.h"

#include <cstdarg>
#include <string>

namespace meridian {

// Writes one message of the module layer as a wxLog record: 10 is a trace
// record on the "crypto" channel, 30 info, 40 warning, 50 error, any other
// level of 30 or more info, any other level below 30 nothing. The message is
// never used as a format.
void LogAtLevel(int level, const std::string& message);

// Formats into a 2048-byte buffer and hands the text to target.log(). A result
// that is empty, fails or would not fit with its terminator is replaced by the
// error "log printbuf too small.".
void LogFormattedV(ILogTarget& target, int level, const char* format, va_list args);

// An ILogTarget that does exactly what the application object does, for code
// that runs without it (tests, tools).
class WxLogTarget : public ILogTarget
{
public:
    void logFormatted(int level, const char* format, ...) override
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void log(int level, const std::string& message) override;
};

} // namespace meridian
