#include "app/logtostream.h"

#include <wx/datetime.h>
#include <wx/txtstrm.h>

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
    text.WriteString(msg);
    text.WriteString("\n");
    m_stream->Sync();
    m_writing = false;
}
