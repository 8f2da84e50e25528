#include "api/korvantaapihelper.h"

#include "common/buildconfig.h"
#include "common/documenthash.h"
#include "common/msg_exception.h"
#include "orchestrator/api/AddressDisplay.h"
#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiConfiguration.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/SignatureSessionControllerApi.h"
#include "orchestrator/api/UpdateControllerApi.h"
#include "orchestrator/model/BinaryResource.h"
#include "orchestrator/model/SessionReadyForSigningResource.h"

#include <cpprest/asyncrt_utils.h>
#include <wx/base64.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <stdexcept>
#include <string>
#include <utility>

using orchestrator::api::ApiClient;
using orchestrator::api::ApiConfiguration;
using orchestrator::api::ApiException;
using orchestrator::api::SignatureSessionControllerApi;
using orchestrator::api::UpdateControllerApi;

namespace {

// A failure's text in the user's language: the step's sentence that shows it
// is translated, and the detail after its colon should not stay English.
msg_exception userFailure(const wxString& text)
{
    return msg_exception(text.utf8_string());
}

// How one helper call words the failures of the client.
struct FailureTexts
{
    const char* connectionPrefix;
    bool authenticationOn401 = false;
    // Anything else becomes a plain std::runtime_error with the same text.
    bool flattenOtherErrors = false;
};

const FailureTexts kUpdateCheck{wxTRANSLATE("Connection error: "), false, true};
const FailureTexts kAccept{wxTRANSLATE("Connection error - ensure that your internet connection works: "), true, false};
const FailureTexts kSessionCall{wxTRANSLATE("Connection error - ensure that your internet connection works: "), false,
                                false};

template <typename Call>
auto translateFailures(const FailureTexts& texts, Call&& call) -> decltype(call())
{
    try
    {
        return call();
    }
    catch (const ApiException& e)
    {
        const int code = e.error_code().value();
        if (texts.authenticationOn401 && code == 401)
            throw userFailure(_("Authentication with the server failed."));
        throw userFailure(wxString::Format(_("API error: %s Error Code: %d"), wxString::FromUTF8(e.what()), code));
    }
    catch (const web::http::http_exception& e)
    {
        throw userFailure(wxGetTranslation(texts.connectionPrefix) + wxString::FromUTF8(e.what()));
    }
    catch (const std::exception& e)
    {
        if (texts.flattenOtherErrors)
            throw std::runtime_error(e.what());
        throw;
    }
}

// The call's failures as above, unless the helper's requests were cancelled:
// then nothing is sent, or the request in flight was aborted.
template <typename Call>
auto translateFailures(const FailureTexts& texts, const std::atomic<bool>& cancelled, Call&& call) -> decltype(call())
{
    if (cancelled)
        throw userFailure(wxGetTranslation(kRequestsCancelledMessage));
    try
    {
        return translateFailures(texts, std::forward<Call>(call));
    }
    catch (...)
    {
        // However the aborted request ended (the library's cancel text, or a
        // transport error from the closed connection), it is a cancellation.
        if (cancelled)
            throw userFailure(wxGetTranslation(kRequestsCancelledMessage));
        throw;
    }
}

} // namespace

// Strict Base64 (no white space, no other characters) of exactly 32 bytes;
// anything else would leave part of the hash to be signed undefined.
std::shared_ptr<std::vector<unsigned char>> DecodeDocumentHash(const utility::string_t& text)
{
    // Outside ASCII a character becomes "_", which the strict decoder refuses.
    // The length is passed on, so that a NUL inside the text is refused too
    // instead of ending it.
    std::string ascii;
    ascii.reserve(text.size());
    for (const wxUniChar c : wxString::FromUTF8(utility::conversions::to_utf8string(text)))
        ascii += c.IsAscii() ? static_cast<char>(c.GetValue()) : '_';
    // The buffer is empty after any error.
    const wxMemoryBuffer bytes = wxBase64Decode(ascii.data(), ascii.size(), wxBase64DecodeMode_Strict);
    if (bytes.GetDataLen() != kDocumentHashSize)
        throw userFailure(wxGetTranslation(kInvalidDocumentHashMessage));
    const auto* data = static_cast<const unsigned char*>(bytes.GetData());
    return std::make_shared<std::vector<unsigned char>>(data, data + kDocumentHashSize);
}

KorvantaApiHelper::KorvantaApiHelper()
{
    m_configuration = std::make_shared<ApiConfiguration>();
    m_configuration->setBaseUrl(utility::conversions::to_string_t(std::string(KORVANTA_DEFAULT_API_URL)));
    m_configuration->setUserAgent(utility::conversions::to_string_t(std::string(KORVANTA_USER_AGENT)));
    m_client = std::make_shared<ApiClient>(m_configuration);
    m_client->setCancelCheck([this] { return m_cancelled.load(); });

    // Runs on the calling thread, within the call, so it never overlaps
    // another call's use of the headers. Error answers count too: the handler
    // runs before the status is looked at.
    m_client->setResponseHandler([this](web::http::status_code, const web::http::http_headers& headers) {
        const auto cookie = headers.find(_XPLATSTR("Set-Cookie"));
        if (cookie != headers.end())
            m_configuration->setDefaultHeader(_XPLATSTR("Cookie"), cookie->second);
    });
}

KorvantaApiHelper::~KorvantaApiHelper() = default;

void KorvantaApiHelper::CancelRequests()
{
    m_cancelled = true;
}

std::string KorvantaApiHelper::DefaultApiUrl()
{
    return KORVANTA_DEFAULT_API_URL;
}

std::string KorvantaApiHelper::DisplayAddress(const std::string& address)
{
    return orchestrator::api::displayForm(address);
}

void KorvantaApiHelper::SetBaseUrl(const VettedAddress& url)
{
    m_configuration->setBaseUrl(utility::conversions::to_string_t(url.text()));
}

void KorvantaApiHelper::SetAuthorization()
{
    if (m_authorization.empty())
        wxLogWarning("Jwt is empty.");
    m_configuration->setApiKey(_XPLATSTR("Authorization"), m_authorization);
}

std::string KorvantaApiHelper::GetUpdateUrl(const std::string& appId, const std::string& version)
{
    return translateFailures(kUpdateCheck, m_cancelled, [&] {
        UpdateControllerApi api(m_client);
        const auto answer =
            api.updateUrl(utility::conversions::to_string_t(appId), utility::conversions::to_string_t(version)).get();
        return utility::conversions::to_utf8string(answer->getUrl());
    });
}

void KorvantaApiHelper::AcceptSignature(const utility::string_t& token)
{
    SetAuthorization();
    translateFailures(kAccept, m_cancelled, [&] {
        SignatureSessionControllerApi api(m_client);
        api.acceptSignature(token).get();
    });
}

bool KorvantaApiHelper::IsReadyForSigning(const utility::string_t& token)
{
    std::string unused;
    return IsReadyForSigning(token, unused);
}

bool KorvantaApiHelper::IsReadyForSigning(const utility::string_t& token, std::string& documentName)
{
    SetAuthorization();
    return translateFailures(kSessionCall, m_cancelled, [&] {
        SignatureSessionControllerApi api(m_client);
        try
        {
            const auto answer = api.readyForSigning(token).get();
            documentName =
                answer && answer->nameIsSet() ? utility::conversions::to_utf8string(answer->getName()) : std::string();
            return true;
        }
        catch (const ApiException& e)
        {
            if (e.error_code().value() == 404)
                return false;
            throw;
        }
    });
}

std::shared_ptr<std::vector<unsigned char>> KorvantaApiHelper::GetDocumentHash(const utility::string_t& token)
{
    SetAuthorization();
    return translateFailures(kSessionCall, m_cancelled, [&] {
        SignatureSessionControllerApi api(m_client);
        const utility::string_t text = api.downloadDocumentHash(token).get()->getData();
        return DecodeDocumentHash(text);
    });
}

void KorvantaApiHelper::UploadDocumentSignature(const utility::string_t& token,
                                                const std::vector<unsigned char>& signature)
{
    SetAuthorization();
    const utility::string_t text = utility::conversions::to_base64(signature);
    auto resource = std::make_shared<orchestrator::model::BinaryResource>();
    resource->setData(text);

    translateFailures(kSessionCall, m_cancelled, [&] {
        SignatureSessionControllerApi api(m_client);
        api.uploadSignature(token, resource).get();
    });
}
