// The document hash is the service's text; only 32 bytes from strict Base64 may be signed.
#include "api/korvantaapihelper.h"
#include "common/msg_exception.h"

#include <cpprest/asyncrt_utils.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const utility::string_t text(reinterpret_cast<const char*>(data), size);
    try
    {
        const auto hash = DecodeDocumentHash(text);
        if (!hash || hash->size() != 32)
            std::abort();
        // What was accepted is the Base64 of those bytes: 43 characters and
        // one "=". (The two bits of the 43rd character beyond the 32 bytes
        // are not looked at, so only the first 42 must match exactly.)
        const utility::string_t canonical = utility::conversions::to_base64(*hash);
        if (size != 44 || text.compare(0, 42, canonical, 0, 42) != 0 || text[43] != '=')
            std::abort();
    }
    catch (const msg_exception& e)
    {
        if (std::strcmp(e.what(), kInvalidDocumentHashMessage) != 0)
            std::abort();
    }
    return 0;
}
