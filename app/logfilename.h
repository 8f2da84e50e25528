#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

// The path of this run's log file in dir: "korvanta-signer-<date>.log" with
// the date of start as %Y-%m-%d, or, while that name is taken,
// "korvanta-signer-<date>-<n>.log" for n = 1, 2, ...; the first free name
// wins, so a gap left by a deleted file is filled again.
wxString ChooseLogFilePath(const wxString& dir, const wxDateTime& start);
