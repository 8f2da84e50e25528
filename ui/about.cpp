#include "ui/about.h"

#include "common/appinfo.h"
#include "common/platform.h"
#include "ui/mainwindow.h"

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

namespace {
constexpr const char* kWebSite = "https://www.korvanta.example";
constexpr const char* kDeveloper = "Korvanta Document Services";

wxString resourcePath(const wxString& dir, const wxString& name)
{
    return dir + wxFILE_SEP_PATH + name;
}
} // namespace

wxString ReadLicenceText(const wxString& path)
{
    wxString licence;
    if (!wxFileName::FileExists(path))
        return licence;
    // Close-on-exec, as every file the program opens.
    wxFileInputStream file(platform::openForReading(path));
    if (!file.IsOk())
        return licence;
    // wxEOL_UNIX and ReadLine: a CR before the LF is dropped with it.
    wxTextInputStream text(file, " \t", wxConvUTF8);
    while (file.IsOk() && !file.Eof())
    {
        const wxString line = text.ReadLine();
        if (!file.IsOk() && line.empty())
            break;
        licence << line << "\n";
    }
    return licence;
}

wxAboutDialogInfo MakeAboutInfo(const wxString& resourcesDir)
{
    wxAboutDialogInfo info;
    info.SetName(appinfo::kName);
    info.SetVersion(
        wxString::Format(_("V%u.%u.%u"), appinfo::kVersionMajor, appinfo::kVersionMinor, appinfo::kVersionPatch));
    info.SetDescription(_("This application allows you to sign documents using Vossel security modules."));
    info.SetCopyright(wxGetTranslation(wxString::FromUTF8("\xC2\xA9 2026 Korvanta Document Services")));
    info.SetWebSite(kWebSite, _("For more information, please visit our website."));
    info.AddDeveloper(kDeveloper);
    info.SetLicence(ReadLicenceText(resourcePath(resourcesDir, "Copyright.txt")));

    // A missing or broken image is reported by the image loader (to the log
    // file); the box is then shown without it.
    const wxBitmap logo(resourcePath(resourcesDir, "logo.png"), wxBITMAP_TYPE_PNG);
    if (logo.IsOk())
    {
        wxIcon icon;
        icon.CopyFromBitmap(logo);
        info.SetIcon(icon);
    }
    return info;
}

void CMainWindow::OnAbout(wxCommandEvent&)
{
    wxAboutBox(MakeAboutInfo(platform::resourcesDirectory()), this);
}
