// Makes one hash download through the service helper against the address
// given and reports, on stdout, the text the user would be shown and the
// process's peak resident memory. The wire tests run it as a child process,
// so that each answer's peak is its own.
#include "api/korvantaapihelper.h"
#include "common/msg_exception.h"
#include "tests/common/testutil.h"
#include "tests/common/vetted.h"

#include <cpprest/asyncrt_utils.h>

#include <wx/init.h>
#include <wx/log.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: answer_driver URL\n";
        return 2;
    }
    wxInitializer wx;
    wxLog::EnableLogging(false);
    std::string text;
    {
        KorvantaApiHelper helper;
        helper.SetBaseUrl(testutil::Vetted(argv[1]));
        helper.m_authorization = utility::conversions::to_string_t("Bearer driver");
        try
        {
            const auto hash = helper.GetDocumentHash(utility::conversions::to_string_t("tok"));
            text = "hash of " + std::to_string(hash ? hash->size() : 0) + " bytes";
        }
        catch (const msg_exception& e)
        {
            text = e.what();
        }
        catch (const std::exception& e)
        {
            text = std::string("not a msg_exception: ") + e.what();
        }
    }
    std::cout << "text: " << text << "\nVmHWM: " << testutil::PeakResidentKiB() << std::endl;
    return 0;
}
