// Makes one call through the service helper against the address given and
// reports, on stdout, what the user would be shown (or what the call gave)
// and the process's peak resident memory. The wire tests run it as a child
// process, so that each answer's peak is its own.
//
// answer_driver URL CALL, CALL one of updateCheck, accept, readyCheck,
// hashDownload, upload.
#include "api/korvantaapihelper.h"
#include "common/msg_exception.h"
#include "tests/common/testutil.h"
#include "tests/common/vetted.h"

#include <cpprest/asyncrt_utils.h>

#include <wx/init.h>
#include <wx/log.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace {

// Each call, and what it gave when it succeeded.
const std::map<std::string, std::function<std::string(KorvantaApiHelper&)>> kCalls{
    {"updateCheck",
     [](KorvantaApiHelper& helper) {
         const std::string address = helper.GetUpdateUrl("signer", "1.4.1");
         return address.empty() ? std::string("no update") : "update at " + address;
     }},
    {"accept",
     [](KorvantaApiHelper& helper) {
         helper.AcceptSignature(utility::conversions::to_string_t("tok"));
         return std::string("accepted");
     }},
    {"readyCheck",
     [](KorvantaApiHelper& helper) {
         return std::string(helper.IsReadyForSigning(utility::conversions::to_string_t("tok")) ? "ready" : "not ready");
     }},
    {"hashDownload",
     [](KorvantaApiHelper& helper) {
         const auto hash = helper.GetDocumentHash(utility::conversions::to_string_t("tok"));
         return "hash of " + std::to_string(hash ? hash->size() : 0) + " bytes";
     }},
    {"upload",
     [](KorvantaApiHelper& helper) {
         helper.UploadDocumentSignature(utility::conversions::to_string_t("tok"), {0x30, 0x00});
         return std::string("uploaded");
     }},
};

} // namespace

int main(int argc, char** argv)
{
    const auto call = argc == 3 ? kCalls.find(argv[2]) : kCalls.end();
    if (call == kCalls.end())
    {
        std::cerr << "usage: answer_driver URL updateCheck|accept|readyCheck|hashDownload|upload\n";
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
            text = call->second(helper);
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
