// The sign command comes from whatever web page opened the URL.
#include "session/signcommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Both ways a browser may hand over the bytes: as UTF-8 and as Latin-1.
    for (const wxString& command :
         {wxString::FromUTF8(bytes.data(), bytes.size()), wxString::From8BitData(bytes.data(), bytes.size())})
    {
        std::string token = "untouched-token";
        std::string jwt = "untouched-jwt";
        std::string api = "untouched-api";
        const bool parsed = ParseSignCommand(command, token, jwt, api);
        if (!parsed && (token != "untouched-token" || jwt != "untouched-jwt" || api != "untouched-api"))
            std::abort(); // a refused command must change nothing
        if (parsed && token.empty())
            std::abort(); // a session needs a token: an empty one is a parse failure
    }
    return 0;
}
