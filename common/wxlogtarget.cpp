/*
 * Turns the module layer's log calls into wxLog records. Formatted calls are rendered in a stack
 * buffer by LogFormattedV, then join plain ones at the target's log(), which for WxLogTarget leads
 * to LogAtLevel.
 */
#include "common/wxlogtarget.h"

#include <wx/log.h>
#include <wx/string.h>

#include <cstdio>

namespace meridian {

namespace {
constexpr size_t kPrintBufSize = 2048;
}

void LogAtLevel(int level, const std::string& message)
{
    const wxString text = wxString::FromUTF8(message.data(), message.size());
    // "%s" keeps a '%' in the message from being read as a format.
    switch (level)
    {
    case LogTrace:
        // Appears only while the "crypto" trace mask is enabled in wxLog.
        wxLogTrace("crypto", "%s", text);
        return;
    case LogInfo:
        wxLogInfo("%s", text);
        return;
    case LogWarning:
        wxLogWarning("%s", text);
        return;
    case LogError:
        wxLogError("%s", text);
        return;
    default:
        if (level >= LogInfo)
            wxLogInfo("%s", text);
        return;
    }
}

void LogFormattedV(ILogTarget& target, int level, const char* format, va_list args)
{
    char buffer[kPrintBufSize];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    // vsnprintf returns the length the whole text needs: 2047 still fits beside the terminator,
    // 2048 does not.
    if (written < 1 || written > static_cast<int>(kPrintBufSize - 1))
    {
        // For WxLogTarget this comes back here once; the short fixed text fits, so it ends there.
        target.logFormatted(LogError, "log printbuf too small.");
        return;
    }
    target.log(level, std::string(buffer, static_cast<size_t>(written)));
}

void WxLogTarget::logFormatted(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormattedV(*this, level, format, args);
    va_end(args);
}

void WxLogTarget::log(int level, const std::string& message)
{
    LogAtLevel(level, message);
}

} // namespace meridian
