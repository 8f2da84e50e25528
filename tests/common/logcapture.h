#pragma once

// The one wxLog target of the tests: it keeps every record that reaches it.

#include <wx/log.h>

#include <sstream>
#include <string>
#include <vector>

namespace testutil {

struct CapturedRecord
{
    wxLogLevel level;
    std::string text;
};

// Keeps every wxLog record while it is the active target: from its
// construction until its destruction, which makes the target before it active
// again (or until a wxLogChain set on top of it goes).
class LogCapture : public wxLog
{
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedRecord>& records() const { return m_records; }
    void clear() { m_records.clear(); }

    bool has(wxLogLevel level, const std::string& text) const
    {
        for (const CapturedRecord& record : m_records)
            if (record.level == level && record.text == text)
                return true;
        return false;
    }

    bool hasPrefix(wxLogLevel level, const std::string& prefix) const
    {
        for (const CapturedRecord& record : m_records)
            if (record.level == level && record.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Any record, at any level, whose text holds part.
    bool contains(const std::string& part) const
    {
        for (const CapturedRecord& record : m_records)
            if (record.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> texts(wxLogLevel level) const
    {
        std::vector<std::string> result;
        for (const CapturedRecord& record : m_records)
            if (record.level == level)
                result.push_back(record.text);
        return result;
    }

    std::string dump() const
    {
        std::ostringstream out;
        for (const CapturedRecord& record : m_records)
            out << "[" << record.level << "] " << record.text << "\n";
        return out.str();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        m_records.push_back({level, message.utf8_string()});
    }

private:
    wxLog* m_previous;
    std::vector<CapturedRecord> m_records;
};

} // namespace testutil
