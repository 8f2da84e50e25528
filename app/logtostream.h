#pragma once

#include <wx/log.h>
#include <wx/longlong.h>
#include <wx/wfstream.h>

#include <memory>

// The run's file log. Constructing it makes it the process's active log
// target; destroying it closes the file and makes the previous target active
// again. Records are never passed on, so nothing logged reaches the screen
// while it is active. Each record is one line:
//   "HH:MM:SS:" "<ms since last write> T:<thread id> " <level tag> <message>
// and reaches the file before the logging call returns (one Sync per record).
// Runs only on the UI thread: wxLog queues records of other threads and hands
// them over when the UI thread flushes the log.
class LogToStream : public wxLogInterposer
{
public:
    // Takes ownership of the stream.
    explicit LogToStream(wxFileOutputStream* stream);
    ~LogToStream() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;
    void DoLogText(const wxString& msg) override;

private:
    std::unique_ptr<wxFileOutputStream> m_stream;
    wxLongLong m_lastWrite;
    bool m_writing = false; // a record is being written (UI thread only)
};

// Opens the run's log file at path (emptied if it exists) for a LogToStream,
// close-on-exec from the start: no program the signer starts (a browser,
// xdg-mime) holds it open for writing. A file that cannot be opened gives a
// stream that is not OK, so that nothing is written, and an error record
// through the log target active now.
wxFileOutputStream* OpenLogFile(const wxString& path);
