#include "app/logfilename.h"

#include <wx/filename.h>

wxString ChooseLogFilePath(const wxString& dir, const wxDateTime& start)
{
    const wxString date = start.Format("%Y-%m-%d");
    const auto inDir = [&dir](const wxString& name) { return wxFileName(dir, name).GetFullPath(); };
    // Any entry of that name counts as taken, a directory or a dangling link
    // included: the stream could not write a new file there.
    const auto taken = [](const wxString& path) {
        return wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW);
    };
    wxString path = inDir(wxString::Format("korvanta-signer-%s.log", date));
    for (int counter = 1; taken(path); ++counter)
        path = inDir(wxString::Format("korvanta-signer-%s-%d.log", date, counter));
    return path;
}
