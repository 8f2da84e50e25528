// The prefix's libcurl DLL: its TLS is Schannel, and with a URL and the body
// expected from it as arguments, a GET through Windows' sockets returns them.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool check(bool holds, const char* what)
{
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

// libcurl may deliver a body in several pieces without a terminator, so the length is passed on.
// The return value must equal the bytes received, or libcurl aborts the transfer.
size_t append(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

} // namespace

int main(int argc, char** argv)
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return EXIT_FAILURE;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The null test comes first because strstr needs a string; a substring is enough, as the field
    // may name more than the backend.
    bool ok = check(info->ssl_version != nullptr && std::strstr(info->ssl_version, "Schannel") != nullptr,
                    "TLS through Schannel");
    ok &= check((info->features & CURL_VERSION_LIBZ) != 0, "zlib inside");
    std::printf("    libcurl %s, %s\n", info->version, info->ssl_version ? info->ssl_version : "no TLS");

    // Three arguments mean program name, URL and expected body; with any other number the transfer
    // is skipped and the exit code rests on the checks above.
    if (argc == 3)
    {
        std::string body;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
        // The asterisk turns proxies off for every host, including one set through the
        // environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK)
            std::printf("    %s\n", curl_easy_strerror(result));
        // A finished transfer is CURLE_OK even for a 404, so the status and the body are compared
        // as well.
        ok &= check(result == CURLE_OK && status == 200 && body == argv[2], "HTTP GET from 127.0.0.1");
    }
    curl_global_cleanup();
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
