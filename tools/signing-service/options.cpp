/*
 * Turns the command line into an Options value, or throws std::invalid_argument with a message for
 * the terminal. parseOptions walks the arguments as name and value pairs and hands the harder
 * values to parseSession, parseCount, checkListen, parseVersion and parseFault, so a bad value is
 * reported as soon as it is reached. Rules that span several options, such as unique session
 * tokens, are checked after the loop, when the order of the arguments no longer matters. No file
 * is opened and no socket bound here.
 */
#include "tools/signing-service/options.h"

#include "tools/signing-service/version_compare.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>

#include <stdexcept>

namespace korvanta::service {
namespace {

// Splits at every comma, so neither token nor bearer can contain one. Two fields leave the hash
// unset, and run in main.cpp then draws 32 random bytes.
SessionOption parseSession(const std::string& option)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto comma = option.find(',', start);
        // For the last field comma is npos; npos - start is still far longer than the text, and
        // substr stops at its end. "T,B" gives "T" and "B", and "T,B," a third, empty field.
        fields.push_back(option.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() < 2 || fields.size() > 3 || fields[0].empty() || fields[1].empty())
        // The value holds a bearer token: name the shape, never echo it.
        throw std::invalid_argument("--session: expected TOKEN,BEARER[,HASH_BASE64] with a non-empty token and bearer");
    SessionOption session{fields[0], fields[1], std::nullopt};
    if (fields.size() == 3)
    {
        std::vector<unsigned char> hash;
        try
        {
            hash = utility::conversions::from_base64(utility::conversions::to_string_t(fields[2]));
        }
        catch (const std::exception&)
        {
            throw std::invalid_argument("--session " + fields[0] + ": the hash is not Base64");
        }
        // The hash is what the client signs and what an upload is checked
        // against; a hash of another length is a fault (hash-bytes), not a session.
        if (hash.size() != 32)
            throw std::invalid_argument("--session " + fields[0] + ": the hash must decode to 32 bytes, not " +
                                        std::to_string(hash.size()));
        session.hash = std::move(hash);
    }
    return session;
}

// Takes a whole decimal number: "3x" stops at used = 1 of 2 and is refused. The empty test is
// needed since a failed conversion sets used to 0, which equals the size of an empty text.
unsigned parseCount(const std::string& name, const std::string& text)
{
    std::size_t used = 0;
    unsigned long value = 0;
    try
    {
        value = std::stoul(text, &used, 10);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-' || value > 1000000)
        throw std::invalid_argument(name + ": '" + text + "' is not a number from 0 to 1000000");
    return static_cast<unsigned>(value);
}

void checkListen(const std::string& listen)
{
    bool ok = false;
    try
    {
        const web::uri uri(utility::conversions::to_string_t(listen));
        ok = uri.scheme() == U("http") && !uri.host().empty() && (uri.path().empty() || uri.path() == U("/")) &&
             uri.query().empty() && listen.find(':', 7) != std::string::npos;
    }
    catch (const std::exception&)
    {
        ok = false;
    }
    if (!ok)
        throw std::invalid_argument("--listen " + listen + ": expected http://HOST:PORT");
}

} // namespace

std::string usageText()
{
    // The literal ends at the first closing parenthesis followed by a double quote, so that pair
    // can't appear in the text. Options, fault kinds and defaults are repeated here by hand and
    // must follow parseOptions and parseFault.
    return R"(usage: korvanta-reference-service --listen http://127.0.0.1:PORT [options]

A stand-in for the Korvanta signing service, for tests and demos on loopback.

  --listen URL            where to listen; PORT 0 picks a free port. The first
                          line on stdout is "listening on http://HOST:PORT".
  --session TOKEN,BEARER[,HASH_BASE64]
                          a signing session (repeatable); the hash must be
                          32 bytes and is random when not given
  --public-key FILE       the token's public key: an uncompressed P-256 point
                          (65 raw bytes or their hex) or a PEM/DER
                          SubjectPublicKeyInfo; uploads are verified against it
  --ready-after N         answer 404 to the first N ready-for-signing polls
                          of each session (default 0)
  --document-name TEXT    the "name" of every ready-for-signing answer, as
                          given (UTF-8; may be empty); default document-N.pdf,
                          N the session's place in the list
  --update-url URL --update-below VERSION
                          the update check names URL for versions older than
                          VERSION (dotted numbers, compared numerically)
  --cookie VALUE          the Set-Cookie value sent on every answer
                          (default: a random session id)
  --fault ENDPOINT=KIND[:ARG...][,once]
                          misbehave (repeatable). ENDPOINT: update, accept,
                          ready, download, upload. KIND:
                            status:CODE[:REASON]   answer CODE with REASON
                            content-type:TYPE      send Content-Type TYPE
                            no-content-type        send no Content-Type
                            malformed-json         send a truncated JSON body
                            no-data                leave "data" out of the body
                            hash-bytes:N           download: a hash of N bytes
                            slow:MS                answer after MS milliseconds
                            drop                   close the connection unanswered
                            huge:BYTES             send a JSON body of BYTES bytes
                            huge-chunked:BYTES     the same, chunked, without
                                                   Content-Length
                            redirect:BASE          answer 302 with Location
                                                   BASE + the request's path
                          ",once" makes the fault apply to the first matching
                          request only.
  --help                  this text

GET /_status shows every request seen and the state of every session as JSON.
POST /_reset forgets the requests and returns every session to its start.
SIGINT or SIGTERM stops the service (exit status 0).
)";
}

Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& name = args[i];
        // Tested before the value check because it takes none. The early return skips the checks
        // after the loop, so --help works without --listen, but an error in an earlier argument is
        // still thrown first.
        if (name == "--help" || name == "-h")
        {
            options.help = true;
            return options;
        }
        if (i + 1 >= args.size())
            throw std::invalid_argument(name.rfind("--", 0) == 0 ? name + " needs a value"
                                                                 : "unexpected argument '" + name + "'");
        // The next argument is the value whatever it looks like, even if it starts with "--".
        // Advancing i here makes the loop step over it. A repeated option overwrites its earlier
        // value, except --session and --fault, which add to a list.
        const std::string& value = args[++i];
        if (name == "--listen")
        {
            checkListen(value);
            options.listen = value;
        }
        else if (name == "--session")
        {
            options.sessions.push_back(parseSession(value));
        }
        else if (name == "--public-key")
        {
            options.publicKeyFile = value;
        }
        else if (name == "--ready-after")
        {
            options.readyAfter = parseCount(name, value);
        }
        else if (name == "--document-name")
        {
            // The field is optional so that an empty name stays distinct from none given.
            options.documentName = value;
        }
        else if (name == "--update-url")
        {
            options.updateUrl = value;
        }
        else if (name == "--update-below")
        {
            // Parsed only to reject bad text early; the string is kept, and main.cpp parses it
            // again.
            if (!parseVersion(value))
                throw std::invalid_argument("--update-below " + value + ": expected a dotted version such as 1.4.1");
            options.updateBelow = value;
        }
        else if (name == "--cookie")
        {
            // A line break would end the Set-Cookie header. The message leaves the value out.
            if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
                throw std::invalid_argument("--cookie: expected a non-empty value on one line");
            options.cookie = value;
        }
        else if (name == "--fault")
        {
            options.faults.push_back(parseFault(value));
        }
        else
        {
            throw std::invalid_argument("unknown option '" + name + "'");
        }
    }
    if (options.listen.empty())
        throw std::invalid_argument("--listen is required");
    // True when exactly one of the two is empty.
    if (options.updateBelow.empty() != options.updateUrl.empty())
        throw std::invalid_argument("--update-url and --update-below go together");
    // Compares each pair once: for three sessions 0-1, 0-2 and 1-2. Only tokens must differ; two
    // sessions may share a bearer.
    for (std::size_t a = 0; a < options.sessions.size(); ++a)
        for (std::size_t b = a + 1; b < options.sessions.size(); ++b)
            if (options.sessions[a].token == options.sessions[b].token)
                throw std::invalid_argument("--session " + options.sessions[a].token + " is given twice");
    return options;
}

} // namespace korvanta::service
