// Log records carry text from outside (service answers, module names); each
// must reach the file as one record with its text intact.
#include "app/logtostream.h"

#include <wx/init.h>
#include <wx/wfstream.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every level but the fatal one, which ends the process by design.
const wxLogLevel kLevels[] = {wxLOG_Error, wxLOG_Warning, wxLOG_Message,  wxLOG_Status,
                              wxLOG_Info,  wxLOG_Debug,   wxLOG_Progress, wxLOG_User};

// The record's head: "HH:MM:SS:<elapsed> T:<thread> ".
size_t HeadLength(const std::string& line)
{
    size_t i = 0;
    for (const char* shape = "dd:dd:dd:"; *shape; ++shape, ++i)
        if (i >= line.size() ||
            (*shape == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != *shape))
            return 0;
    for (const char* part : {" T:", " "})
    {
        const size_t digits = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == digits || line.compare(i, std::char_traits<char>::length(part), part) != 0)
            return 0;
        i += std::char_traits<char>::length(part);
    }
    return i;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // wxLog tells the UI thread by the thread that initialised the library.
    static wxInitializer initializer;
    return initializer.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const wxLogLevel level = kLevels[data[0] % (sizeof kLevels / sizeof kLevels[0])];
    const std::string utf8(reinterpret_cast<const char*>(data) + 1, size - 1);
    const wxString message = wxString::FromUTF8(utf8.data(), utf8.size());

    const int fd = memfd_create("fuzz-log", 0);
    if (fd < 0)
        std::abort();
    {
        const wxLogLevel previousLevel = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Max);
        LogToStream log(new wxFileOutputStream(dup(fd)));
        wxLog::OnLog(level, message, wxLogRecordInfo(__FILE__, __LINE__, __func__, "fuzz"));
        wxLog::SetLogLevel(previousLevel);
    }
    const std::string written = ReadAll(fd);
    close(fd);

    // One record: the head, the level's tag, the text as UTF-8, one line end.
    const size_t head = HeadLength(written);
    // A character without a UTF-8 form (a surrogate, a value above U+10FFFF)
    // is written as U+FFFD; all others as they are.
    std::string expected;
    for (const wxUniChar c : message)
    {
        const wxUniChar::value_type v = c.GetValue();
        expected += wxString(v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? wxUniChar(0xFFFD) : c).utf8_string();
    }
    if (head == 0 || written.back() != '\n' || written.size() - head - 1 < expected.size() ||
        written.compare(written.size() - 1 - expected.size(), expected.size(), expected) != 0)
    {
        std::fprintf(stderr, "record [%s] for message [%s]\n", written.c_str(), expected.c_str());
        std::abort();
    }
    return 0;
}
