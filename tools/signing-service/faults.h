#pragma once

#include <cstddef>
#include <string>

namespace korvanta::service {

// The five requests a client makes; faults are attached to one of them.
enum class Endpoint
{
    Update,
    Accept,
    Ready,
    Download,
    Upload
};

enum class FaultKind
{
    Status,        // status:CODE[:REASON]
    ContentType,   // content-type:TYPE
    NoContentType, // no-content-type
    MalformedJson, // malformed-json
    NoData,        // no-data
    HashBytes,     // hash-bytes:N (download only)
    Slow,          // slow:MS
    Drop,          // drop
    Huge,          // huge:BYTES
    HugeChunked,   // huge-chunked:BYTES
    Redirect,      // redirect:BASE
};

struct Fault
{
    Endpoint endpoint = Endpoint::Update;
    FaultKind kind = FaultKind::Status;
    int status = 0;
    std::string text;       // reason phrase, content type or redirect base address
    std::size_t amount = 0; // hash bytes, milliseconds or body bytes
    bool once = false;      // only the first matching request
};

// "ENDPOINT=KIND[:ARG...][,once]"; throws std::invalid_argument with a text
// that names what is wrong.
Fault parseFault(const std::string& option);

const char* endpointName(Endpoint endpoint);

} // namespace korvanta::service
