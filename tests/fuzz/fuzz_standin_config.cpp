// The stand-in module's fault file, as a test or a person writes it.
#include "tools/qmod-standin/standin_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    standin::Config config;
    std::string error;
    if (!standin::parseConfig(in, config, error))
    {
        if (error.rfind("not understood: ", 0) != 0)
            std::abort();
        return 0;
    }
    // What the module sizes its answers by stays within the file's bounds.
    if (!error.empty() || config.tokens > 64 || config.keys > 64 || config.signatureLength > 4096 ||
        config.manufacturer.size() > 32)
        std::abort();
    return 0;
}
