#pragma once

#include <wx/string.h>

// Makes the user's language the language of every _() text: a wxTranslations
// object that looks for catalogs in `catalogFolder` (see
// platform::localeDirectory()) as well as in the system's own folders, with
// the toolkit's own catalog and the application's ("korvanta-signer"). The
// language comes from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG);
// without a catalog for it the texts stay English. Log texts never go
// through it.
void SetUpTranslations(const wxString& catalogFolder);

// The application's gettext domain: the name of its .mo files.
inline constexpr const char* kTranslationDomain = "korvanta-signer";
