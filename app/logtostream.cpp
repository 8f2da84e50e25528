#include "app/logtostream.h"

#include "common/platform.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/txtstrm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// Status records and levels without a name of their own carry no tag.
const char* LevelTag(wxLogLevel level)
{
    switch (level)
    {
    case wxLOG_Error:
        return "(E): ";
    case wxLOG_Warning:
        return "(W): ";
    case wxLOG_Message:
        return "(M): ";
    case wxLOG_Info:
        return "(I): ";
    case wxLOG_Debug:
        return "(D): ";
    case wxLOG_Trace:
        return "(T): ";
    default:
        return "";
    }
}

// wxString takes the UTF-8 forms of surrogates and of values above U+10FFFF
// (a service's answer may hold them), but has no UTF-8 for them on the way
// out: the whole line would be lost. They are written as U+FFFD.
wxString Writable(const wxString& text)
{
    const auto unwritable = [](const wxUniChar c) {
        const wxUniChar::value_type v = c.GetValue();
        return v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
    };
    if (std::none_of(text.begin(), text.end(), unwritable))
        return text;
    wxString out;
    out.reserve(text.length());
    for (const wxUniChar c : text)
        out += unwritable(c) ? wxUniChar(0xFFFD) : c;
    return out;
}

} // namespace

LogToStream::LogToStream(wxFileOutputStream* stream) : m_stream(stream), m_lastWrite(wxGetLocalTimeMillis()) {}

LogToStream::~LogToStream()
{
    if (m_stream)
    {
        m_stream->Sync();
        m_stream->Close();
        m_stream.reset();
    }
    // wxLogChain's destructor then makes the previous target active again.
}

void LogToStream::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxString line = wxDateTime(info.timestamp).Format("%H:%M:%S:");
    // An unsigned 32-bit difference: a clock step backwards or a gap of more
    // than about 49.7 days wraps instead of printing a negative number.
    const std::uint32_t elapsed =
        static_cast<std::uint32_t>(wxGetLocalTimeMillis().GetLo()) - static_cast<std::uint32_t>(m_lastWrite.GetLo());
    line +=
        wxString::Format("%lu T:%lu ", static_cast<unsigned long>(elapsed), static_cast<unsigned long>(info.threadId));
    line += LevelTag(level);
    line += msg;
    DoLogTextAtLevel(level, line);
    m_lastWrite = wxGetLocalTimeMillis();
    // Deliberately not passed on to the previous target.
}

void LogToStream::DoLogTextAtLevel(wxLogLevel, const wxString& msg)
{
    DoLogText(msg);
}

void LogToStream::DoLogText(const wxString& msg)
{
    // A failing write (a full disk) is reported by the file class through
    // wxLog, that is, back here; writing that report would fail again, and
    // so on until the stack runs out. Such nested records are dropped.
    if (!m_stream || m_writing)
        return;
    m_writing = true;
    wxTextOutputStream text(*m_stream, wxEOL_NATIVE, wxConvUTF8);
    text.WriteString(Writable(msg));
    text.WriteString("\n");
    m_stream->Sync();
    m_writing = false;
}

wxFileOutputStream* OpenLogFile(const wxString& path)
{
    const int fd = platform::openForWriting(path);
    if (fd < 0)
    {
        // Kept before the text is looked up, which may change errno.
        const long error = errno;
        wxLogSysError(error, _("Cannot open the log file '%s'"), path);
    }
    // The stream owns the descriptor; -1 makes a stream that is not OK.
    return new wxFileOutputStream(fd);
}
