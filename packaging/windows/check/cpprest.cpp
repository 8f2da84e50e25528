// The prefix's cpprestsdk: JSON (its numbers go through msvcrt's _wcstod_l),
// URIs, Base64 and task chains on the Windows thread pool.
#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>
#include <cpprest/uri_builder.h>
#include <pplx/pplxtasks.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// Prints one line per check and hands the condition back, so main can collect it with &= and still
// run the checks after a failed one.
bool check(bool holds, const char* what)
{
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

} // namespace

int main()
{
    bool ok = true;

    // In the raw string the escape reaches the JSON parser as six characters to decode, while the
    // expected string two lines down is decoded by the compiler.
    const auto value = web::json::value::parse(U(R"({"name":"Zo\u00eb","n":2.5,"big":1e300,"list":[1,2,3]})"));
    ok &= check(value.at(U("name")).as_string() == U("Zo\u00eb"), "JSON string with a non-ASCII letter");
    // 1e300 lies far beyond the range of a float, so it survives only if the number is read in
    // full double precision.
    ok &= check(value.at(U("n")).as_double() == 2.5 && value.at(U("big")).as_double() == 1e300, "JSON numbers");
    ok &= check(value.at(U("list")).size() == 3, "JSON array");
    ok &= check(web::json::value::parse(value.serialize()) == value, "JSON serialises and parses back");
    bool refused = false;
    try
    {
        web::json::value::parse(U("{\"open\": "));
    }
    catch (const web::json::json_exception&)
    {
        refused = true;
    }
    ok &= check(refused, "malformed JSON is refused");

    web::uri_builder builder(U("https://signer.invalid/api"));
    builder.append_path(U("documents")).append_query(U("token"), U("a b&c"));
    // The space must become %20 and the ampersand %26; left bare, the ampersand would start a
    // second query parameter.
    ok &= check(builder.to_string() == U("https://signer.invalid/api/documents?token=a%20b%26c"), "URI building");

    // A zero byte and 0xff show that the data is treated as binary; the three bytes encode to
    // AP8Q, without padding.
    const std::vector<unsigned char> bytes{0x00, 0xff, 0x10};
    ok &=
        check(utility::conversions::from_base64(utility::conversions::to_base64(bytes)) == bytes, "Base64 round trip");

    ok &= check(pplx::create_task([] { return 20; }).then([](int v) { return v + 22; }).get() == 42, "task chain");
    bool propagated = false;
    try
    {
        // The continuation takes a plain int, so it is skipped when the first task throws, and
        // get() rethrows the exception from the end of the chain.
        pplx::create_task([]() -> int { throw std::runtime_error("expected"); }).then([](int v) { return v; }).get();
    }
    catch (const std::runtime_error&)
    {
        propagated = true;
    }
    ok &= check(propagated, "an exception in a task reaches get()");

    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
