/*
 * Turns the text of one --fault option into a Fault, and endpoint values back into their names.
 * parseFault cuts the text from the outside in: the endpoint before the first '=', then a trailing
 * ",once", then the kind before the first ':', and what is left is the argument. Each kind's
 * branch checks its own argument and fills only the fields it uses, so the others keep their
 * defaults. Whatever does not fit ends in std::invalid_argument, with the whole option quoted in
 * the message.
 */
#include "tools/signing-service/faults.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace korvanta::service {
namespace {

// Read in both directions, by parseFault and endpointName. A new endpoint needs a row here, and
// the list in parseFault's error text is written out by hand.
const struct
{
    const char* name;
    Endpoint endpoint;
} kEndpoints[] = {
    {"update", Endpoint::Update},     {"accept", Endpoint::Accept}, {"ready", Endpoint::Ready},
    {"download", Endpoint::Download}, {"upload", Endpoint::Upload},
};

// max itself is allowed. A failed conversion sets used to 0, which no non-empty text matches, and
// "12ms" stops at used = 2 of 4; both end in the same error. The '-' test is needed because stoull
// accepts a sign and wraps the value round.
std::size_t parseAmount(const std::string& text, const std::string& option, std::size_t max)
{
    std::size_t used = 0;
    unsigned long long value = 0;
    try
    {
        value = std::stoull(text, &used, 10);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-' || value > max)
        throw std::invalid_argument("--fault " + option + ": '" + text + "' is not a number from 0 to " +
                                    std::to_string(max));
    return static_cast<std::size_t>(value);
}

} // namespace

const char* endpointName(Endpoint endpoint)
{
    for (const auto& e : kEndpoints)
        if (e.endpoint == endpoint)
            return e.name;
    return "?";
}

Fault parseFault(const std::string& option)
{
    Fault fault;
    const auto eq = option.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("--fault " + option + ": expected ENDPOINT=KIND[:ARG...]");

    const std::string endpoint = option.substr(0, eq);
    bool known = false;
    for (const auto& e : kEndpoints)
    {
        if (endpoint == e.name)
        {
            fault.endpoint = e.endpoint;
            known = true;
        }
    }
    if (!known)
        throw std::invalid_argument("--fault " + option + ": unknown endpoint '" + endpoint +
                                    "' (update, accept, ready, download, upload)");

    std::string rest = option.substr(eq + 1);
    static const std::string onceSuffix = ",once";
    // The size is tested first, as the subtraction would wrap for a shorter text.
    // "accept=status:503:Busy,once" leaves "status:503:Busy" in rest.
    if (rest.size() >= onceSuffix.size() &&
        rest.compare(rest.size() - onceSuffix.size(), onceSuffix.size(), onceSuffix) == 0)
    {
        fault.once = true;
        rest.erase(rest.size() - onceSuffix.size());
    }

    const auto colon = rest.find(':');
    const std::string kind = rest.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    const bool hasArg = colon != std::string::npos;
    // "slow" and "slow:" are both refused for want of an argument, while "drop:" is refused for
    // its colon alone.
    auto needArg = [&](bool wanted) {
        if (wanted && (!hasArg || arg.empty()))
            throw std::invalid_argument("--fault " + option + ": " + kind + " needs an argument");
        if (!wanted && hasArg)
            throw std::invalid_argument("--fault " + option + ": " + kind + " takes no argument");
    };

    if (kind == "status")
    {
        needArg(true);
        // "404:Gone: away" gives 404 and the text "Gone: away". Without a second colon reasonAt is
        // npos and substr takes the whole argument as the code.
        const auto reasonAt = arg.find(':');
        fault.kind = FaultKind::Status;
        fault.status = static_cast<int>(parseAmount(arg.substr(0, reasonAt), option, 599));
        if (fault.status < 100)
            throw std::invalid_argument("--fault " + option + ": a status lies between 100 and 599");
        if (reasonAt != std::string::npos)
            fault.text = arg.substr(reasonAt + 1);
        if (fault.text.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("--fault " + option + ": a reason phrase is one line");
    }
    else if (kind == "content-type")
    {
        needArg(true);
        fault.kind = FaultKind::ContentType;
        fault.text = arg;
        if (fault.text.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("--fault " + option + ": a content type is one line");
    }
    else if (kind == "no-content-type")
    {
        needArg(false);
        fault.kind = FaultKind::NoContentType;
    }
    else if (kind == "malformed-json")
    {
        needArg(false);
        fault.kind = FaultKind::MalformedJson;
    }
    else if (kind == "no-data")
    {
        needArg(false);
        fault.kind = FaultKind::NoData;
    }
    else if (kind == "hash-bytes")
    {
        needArg(true);
        // Relies on the endpoint having been set above, before the kind is looked at.
        if (fault.endpoint != Endpoint::Download)
            throw std::invalid_argument("--fault " + option + ": hash-bytes applies to download only");
        fault.kind = FaultKind::HashBytes;
        fault.amount = parseAmount(arg, option, 1 << 20);
    }
    else if (kind == "slow")
    {
        needArg(true);
        fault.kind = FaultKind::Slow;
        // The limit of 600000 ms is ten minutes.
        fault.amount = parseAmount(arg, option, 600000);
    }
    else if (kind == "drop")
    {
        needArg(false);
        fault.kind = FaultKind::Drop;
    }
    else if (kind == "huge" || kind == "huge-chunked")
    {
        needArg(true);
        fault.kind = kind == "huge" ? FaultKind::Huge : FaultKind::HugeChunked;
        // Large enough to hurt a client that reads blindly, small enough not
        // to take this machine down with it.
        fault.amount = parseAmount(arg, option, std::size_t{1} << 31);
    }
    else if (kind == "redirect")
    {
        needArg(true);
        fault.kind = FaultKind::Redirect;
        fault.text = arg;
        const bool web = arg.rfind("http://", 0) == 0 || arg.rfind("https://", 0) == 0;
        // back() is valid because needArg has refused an empty argument. The request's path is
        // appended to this base, so a trailing '/' would double the slash.
        if (!web || arg.find_first_of("\r\n ") != std::string::npos || arg.back() == '/')
            throw std::invalid_argument("--fault " + option +
                                        ": redirect needs a base address such as http://127.0.0.2:PORT");
    }
    else
    {
        throw std::invalid_argument("--fault " + option + ": unknown kind '" + kind +
                                    "' (status, content-type, no-content-type, malformed-json, no-data, "
                                    "hash-bytes, slow, drop, huge, huge-chunked, redirect)");
    }
    return fault;
}

} // namespace korvanta::service
