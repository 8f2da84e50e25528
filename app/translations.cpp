#include "app/translations.h"

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/utils.h>

#include <utility>
#include <vector>

namespace {

// Finds the catalogs of the user's own languages only. The toolkit's loader
// would list every language that has a catalog, by walking each of the
// hundreds of folders of the system's locale directory for each domain: a
// tenth of the time before the window shows, to choose among languages the
// user never asked for. Catalogs are still read by the toolkit's loader.
class PreferredLanguagesLoader : public wxFileTranslationsLoader
{
public:
    explicit PreferredLanguagesLoader(std::vector<wxString> folders) : m_folders(std::move(folders)) {}

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        wxArrayString available;
        for (const wxString& preferred : wxUILocale::GetPreferredUILanguages())
        {
            // "de_DE" is served by a "de" catalog as well.
            for (const wxString& language : {preferred, preferred.BeforeFirst('_')})
            {
                if (available.Index(language) == wxNOT_FOUND && HasCatalog(domain, language))
                    available.push_back(language);
            }
        }
        return available;
    }

private:
    bool HasCatalog(const wxString& domain, const wxString& language) const
    {
        for (const wxString& folder : m_folders)
        {
            wxFileName file(folder, domain + ".mo");
            file.AppendDir(language);
            file.AppendDir("LC_MESSAGES");
            if (file.FileExists())
                return true;
        }
        return false;
    }

    std::vector<wxString> m_folders;
};

} // namespace

void SetUpTranslations(const wxString& catalogFolder)
{
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogFolder);
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations); // takes ownership
    // Ours, then the system's, where the toolkit's own catalog lies.
    translations->SetLoader(
        new PreferredLanguagesLoader({catalogFolder, wxGetInstallPrefix() + wxFILE_SEP_PATH + "share/locale"}));
    // The toolkit's own texts (standard buttons, the About box) where the
    // system has its catalog; nothing is lost when it has not.
    translations->AddStdCatalog();
    translations->AddCatalog(kTranslationDomain);
}
