#pragma once

#include "tools/signing-service/faults.h"

#include <optional>
#include <string>
#include <vector>

namespace korvanta::service {

struct SessionOption
{
    std::string token;
    std::string bearer;
    std::optional<std::vector<unsigned char>> hash; // random when not given
};

struct Options
{
    std::string listen; // http://HOST:PORT, PORT 0 = any free port
    std::vector<SessionOption> sessions;
    std::string publicKeyFile; // empty: signatures are stored, not checked
    unsigned readyAfter = 0;
    std::optional<std::string> documentName; // default: document-N.pdf
    std::string updateUrl;
    std::string updateBelow; // empty: no update is ever required
    std::optional<std::string> cookie;
    std::vector<Fault> faults;
    bool help = false;
};

// Throws std::invalid_argument with a text for the person at the terminal.
Options parseOptions(const std::vector<std::string>& args);

std::string usageText();

} // namespace korvanta::service
