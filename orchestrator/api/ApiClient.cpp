#include "orchestrator/api/ApiClient.h"

#include "common/platform.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/MediaTypes.h"
#include "orchestrator/api/SystemProxy.h"
#include "orchestrator/api/TlsLibrary.h"
#include "orchestrator/model/ModelBase.h"
#include "orchestrator/model/MultipartFormData.h"

#include <cpprest/containerstream.h>
#include <cpprest/uri_builder.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace orchestrator::api {

namespace {

[[maybe_unused]] const bool kTlsLibraryPrepared = prepareTlsLibrary();

// Sets bytes as the body with their exact count. The bytes go through a
// stream of unsigned char: the library's string-body helpers read a char
// buffer through an unsigned char stream, which is undefined behaviour.
void setBytesBody(web::http::http_request& request, const std::string& bytes, const utility::string_t& contentType)
{
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    const auto length = static_cast<utility::size64_t>(buffer.size());
    request.set_body(concurrency::streams::bytestream::open_istream(std::move(buffer)), length, contentType);
}

// Writes the body into memory and sets it with its exact byte count.
void setSerializedBody(web::http::http_request& request, model::IHttpBody& body, const utility::string_t& contentType)
{
    std::stringstream buffer;
    body.writeTo(buffer);
    setBytesBody(request, buffer.str(), contentType);
}

struct Transport
{
    web::http::client::http_client_config config;
    std::string trustAnchors;
    ProxyRoute route;
};

Transport transportFor(const web::uri& base, bool thisMachine, const ApiConfiguration& configuration)
{
    Transport transport{configuration.getHttpConfig(), configuration.getTrustAnchors(), ProxyRoute()};
    const web::web_proxy& configured = transport.config.proxy();
    // This machine is reached directly, whatever the environment, the desktop
    // or a PAC script say: a proxy would be handed the bearer token and could
    // serve the hash (the transport holds to it whatever proxy it is given).
    // Otherwise an explicitly configured proxy wins, else the desktop's for
    // this address. Credentials come from the proxy's address only.
    if (thisMachine)
        transport.route = ProxyRoute();
    else if (configured.is_specified())
    {
        // The address text may hold the proxy's password: wiped once read.
        std::string address = utility::conversions::to_utf8string(configured.address().to_string());
        transport.route = proxyAt(address);
        platform::WipeMemory(address.data(), address.size());
    }
    else if (configured.is_default())
        transport.route = systemProxyFor(base);
    // The per-request copy holds the proxy's address, never its password.
    transport.config.set_proxy(transport.route.proxy);
    // A followed redirect would carry the bearer token and the cookie to
    // whatever address the answer names, and would hand back that address's
    // answer as the service's. Whatever the configuration says, none is
    // followed; the operations fail on the 3xx answer.
    transport.config.set_max_redirects(0);
    return transport;
}

} // namespace

ApiClient::ApiClient(std::shared_ptr<const ApiConfiguration> configuration) : m_configuration(std::move(configuration))
{
}

std::shared_ptr<const ApiConfiguration> ApiClient::getConfiguration() const
{
    return m_configuration;
}

void ApiClient::setConfiguration(std::shared_ptr<const ApiConfiguration> configuration)
{
    m_configuration = std::move(configuration);
}

const ApiClient::ResponseHandlerType& ApiClient::getResponseHandler() const
{
    return m_responseHandler;
}

void ApiClient::setResponseHandler(const ResponseHandlerType& handler)
{
    m_responseHandler = handler;
}

void ApiClient::setCancelCheck(CancelCheck check)
{
    m_cancelCheck = std::move(check);
}

pplx::task<web::http::http_response> ApiClient::callApi(const utility::string_t& path, const utility::string_t& method,
                                                        const ParameterMap& queryParams,
                                                        const std::shared_ptr<model::IHttpBody>& postBody,
                                                        const ParameterMap& headerParams,
                                                        const ParameterMap& formParams, const FileMap& fileParams,
                                                        const utility::string_t& contentType) const
{
    if (postBody && !formParams.empty())
        throw ApiException(400, _XPLATSTR("Cannot have body and form params"));
    if (postBody && !fileParams.empty())
        throw ApiException(400, _XPLATSTR("Cannot have body and file params"));
    if (!fileParams.empty() && contentType != media::kMultipart)
        throw ApiException(400, _XPLATSTR("Operations with file parameters must be called with multipart/form-data"));
    if (!m_configuration)
        throw std::logic_error("ApiClient has no configuration");

    const ApiConfiguration::BaseUrl address = m_configuration->getBase();
    const web::uri base(address.url);
    const Transport transport = transportFor(base, address.thisMachine, *m_configuration);
    web::http::client::http_client client(base, transport.config);
    // libcurl answers every request, on this thread: cpprestsdk's own
    // transport buffers a whole header block or chunk before anything can
    // bound it.
    client.add_handler([base, transport, cancelled = m_cancelCheck](web::http::http_request request,
                                                                    std::shared_ptr<web::http::http_pipeline_stage>) {
        return sendThroughCurl(base, transport.config, transport.trustAnchors, transport.route, cancelled,
                               std::move(request));
    });

    web::http::http_request request;
    for (const auto& header : headerParams)
        request.headers().add(header.first, header.second);

    if (!fileParams.empty())
    {
        model::MultipartFormData multipart;
        for (const auto& form : formParams)
            multipart.add(model::ModelBase::toHttpContent(form.first, form.second, utility::string_t()));
        for (const auto& file : fileParams)
            multipart.add(model::ModelBase::toHttpContent(file.first, file.second));
        setSerializedBody(request, multipart, media::kMultipart + _XPLATSTR("; boundary=") + multipart.getBoundary());
    }
    else if (postBody)
    {
        setSerializedBody(request, *postBody, contentType);
    }
    else if (contentType == media::kJson)
    {
        web::json::value form = web::json::value::object();
        for (const auto& param : formParams)
            form[param.first] = model::ModelBase::toJson(param.second);
        if (!formParams.empty())
            setBytesBody(request, utility::conversions::to_utf8string(form.serialize()), media::kJson);
    }
    else
    {
        web::uri_builder formData;
        for (const auto& param : formParams)
            formData.append_query(param.first, param.second);
        if (!formParams.empty())
            setBytesBody(request, utility::conversions::to_utf8string(formData.query()),
                         media::kFormUrlEncoded + _XPLATSTR("; charset=utf-8"));
    }

    web::uri_builder target(path);
    for (const auto& param : queryParams)
        target.append_query(param.first, param.second);
    request.set_request_uri(target.to_uri());

    request.set_method(method);

    if (!request.headers().has(web::http::header_names::user_agent))
        request.headers().add(web::http::header_names::user_agent, m_configuration->getUserAgent());

    return client.request(request);
}

} // namespace orchestrator::api
