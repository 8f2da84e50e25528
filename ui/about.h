#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>

// The About box's contents, built apart from showing it so that they can be
// checked (GTK's about box is not modal).
wxAboutDialogInfo MakeAboutInfo(const wxString& resourcesDir);

// The licence text: every line of the UTF-8 file followed by "\n". CR LF line
// ends give the same lines as LF; a missing file gives an empty text.
wxString ReadLicenceText(const wxString& path);
