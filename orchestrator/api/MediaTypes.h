#pragma once

#include <cpprest/details/basic_types.h>

// The media types that the client negotiates and sends.
namespace orchestrator::api::media {

inline const utility::string_t kJson = _XPLATSTR("application/json");
inline const utility::string_t kXml = _XPLATSTR("application/xml");
inline const utility::string_t kMultipart = _XPLATSTR("multipart/form-data");
inline const utility::string_t kFormUrlEncoded = _XPLATSTR("application/x-www-form-urlencoded");

} // namespace orchestrator::api::media
