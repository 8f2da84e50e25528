#include "app/translations.h"

#include <wx/translation.h>

void SetUpTranslations(const wxString& catalogFolder)
{
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogFolder);
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations); // takes ownership
    // The toolkit's own texts (standard buttons, the About box) where the
    // system has its catalog; nothing is lost when it has not.
    translations->AddStdCatalog();
    translations->AddCatalog(kTranslationDomain);
}
