// Cost of each service-helper call next to the same request sent with bare
// cpprestsdk and with bare libcurl (the helper's transport), against a
// loopback server: the reference signing service when it has
// been built beside this program, else the in-process scripted listener.
// Prints each pair's ratio after the usual table.
//
// The machine it runs on is often busy, and a load that changes between one
// benchmark and the next shows up as a ratio: run it with repetitions in
// random order (--benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true), so that each pair meets the
// same load, and read the medians.
#include "api/korvantaapihelper.h"
#include "common/buildconfig.h"
#include "tests/common/vetted.h"

#include "tests/api/support/scripted_server.h"

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>
#include <curl/curl.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kToken = "bench-token";
const std::string kBearer = "bench-bearer";

// The loopback service every benchmark talks to.
class Service
{
public:
    Service()
    {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const auto reference = self.parent_path() / "korvanta-reference-service";
        if (std::filesystem::exists(reference) && startReference(reference.string()))
            return;
        startInProcess();
    }

    ~Service()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_drain.joinable())
            m_drain.join();
    }

    const std::string& url() const { return m_url; }
    const char* kind() const { return m_pid > 0 ? "reference service" : "in-process listener"; }

private:
    bool startReference(const std::string& path)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        const std::string session = kToken + "," + kBearer;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // A benchmark that dies takes its service along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(path.c_str(), path.c_str(), "--listen", "http://127.0.0.1:0", "--session", session.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* stream = ::fdopen(out[0], "r");
        char line[512] = {};
        const bool ok = stream && std::fgets(line, sizeof line, stream);
        const std::string text = ok ? line : "";
        const std::string prefix = "listening on ";
        if (text.rfind(prefix, 0) != 0)
        {
            if (m_pid > 0)
            {
                ::kill(m_pid, SIGTERM);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
            return false;
        }
        m_url = text.substr(prefix.size());
        while (!m_url.empty() && (m_url.back() == '\n' || m_url.back() == '\r'))
            m_url.pop_back();
        // The service keeps writing a line per request; drain it so it never blocks.
        // It ends when the service does.
        m_drain = std::thread([stream] {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, stream))
            {
            }
            std::fclose(stream);
        });
        return true;
    }

    void startInProcess()
    {
        m_listener = std::make_unique<testutil::ScriptedServer>();
        m_listener->setFallback(testutil::ScriptedAnswer::json(
            R"({"data":"3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs=","id":1,"name":"n","sessionId":"s"})"));
        m_url = m_listener->url();
    }

    pid_t m_pid = -1;
    std::thread m_drain;
    std::string m_url;
    std::unique_ptr<testutil::ScriptedServer> m_listener;
};

Service& service()
{
    static Service instance;
    return instance;
}

KorvantaApiHelper& helper()
{
    static KorvantaApiHelper instance;
    static const bool ready = [] {
        instance.SetBaseUrl(testutil::Vetted(service().url()));
        instance.m_authorization = utility::conversions::to_string_t("Bearer " + kBearer);
        return true;
    }();
    (void)ready;
    return instance;
}

const std::vector<unsigned char> kSignature(72, 0x5a);

// What the service's session answered with Set-Cookie when it was accepted;
// the helper sends it back with every later request, and so do the bare
// requests.
std::string& sessionCookie()
{
    static std::string cookie;
    return cookie;
}

// The header lines the helper's requests carry, in the order it sends them
// (cpprestsdk keeps headers sorted by name): so that each bare request puts
// the same bytes on the wire. The Content-Length of a body is left to each
// library.
std::vector<std::pair<std::string, std::string>> headersOf(bool withBody, bool post)
{
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"},
                                                             {"Authorization", "Bearer " + kBearer}};
    if (!withBody && post)
        headers.emplace_back("Content-Length", "0");
    if (withBody)
        headers.emplace_back("Content-Type", "application/json");
    if (!sessionCookie().empty())
        headers.emplace_back("Cookie", sessionCookie());
    headers.emplace_back("User-Agent", KORVANTA_USER_AGENT);
    return headers;
}

// The request the helper's call makes, sent with cpprestsdk alone: a new
// client per request, as the client core does.
std::string bare(const web::http::method& method, const std::string& path, const std::string& body = std::string())
{
    web::http::client::http_client client(utility::conversions::to_string_t(service().url()));
    web::http::http_request request(method);
    request.set_request_uri(utility::conversions::to_string_t(path));
    for (const auto& [name, value] : headersOf(!body.empty(), method == web::http::methods::POST))
        if (name != "Content-Type" && name != "Content-Length")
            request.headers().add(utility::conversions::to_string_t(name), utility::conversions::to_string_t(value));
    if (!body.empty())
    {
        request.set_body(std::vector<unsigned char>(body.begin(), body.end()));
        request.headers().set_content_type(_XPLATSTR("application/json"));
    }
    return client.request(request).get().extract_utf8string(true).get();
}

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same request with libcurl alone: a new handle (and connection) per
// request, as the helper's transport makes, with the same headers. When
// `cookie` is given, the answer's Set-Cookie goes there.
std::string bareCurl(const char* method, const std::string& path, const std::string& body = std::string(),
                     std::string* cookie = nullptr)
{
    CURL* easy = curl_easy_init();
    const std::string url = service().url() + path;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : headersOf(!body.empty(), std::string(method) == "POST"))
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (!body.empty())
    {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    const CURLcode result = curl_easy_perform(easy);
    curl_header* setCookie = nullptr;
    if (cookie && result == CURLE_OK &&
        curl_easy_header(easy, "Set-Cookie", 0, CURLH_HEADER, -1, &setCookie) == CURLHE_OK)
        *cookie = setCookie->value;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return answer;
}

const std::string kSessionPath = "/api/v1/signature-sessions/" + kToken;

void Helper_UpdateCheck(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(helper().GetUpdateUrl("signer", "1.4.1"));
}
void Bare_UpdateCheck(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bare(web::http::methods::GET, "/api/update?appId=signer&version=1.4.1"));
}
void Helper_Accept(benchmark::State& state)
{
    for (auto _ : state)
        helper().AcceptSignature(utility::conversions::to_string_t(kToken));
}
void Bare_Accept(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bare(web::http::methods::POST, kSessionPath + "/accept"));
}
void Helper_Ready(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(helper().IsReadyForSigning(utility::conversions::to_string_t(kToken)));
}
void Bare_Ready(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bare(web::http::methods::GET, kSessionPath + "/ready-for-signing"));
}
void Helper_Hash(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(helper().GetDocumentHash(utility::conversions::to_string_t(kToken)));
}
void Bare_Hash(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bare(web::http::methods::GET, kSessionPath + "/download-document"));
}
void Helper_Upload(benchmark::State& state)
{
    for (auto _ : state)
        helper().UploadDocumentSignature(utility::conversions::to_string_t(kToken), kSignature);
}
void Bare_Upload(benchmark::State& state)
{
    const std::string body =
        "{\"data\":\"" + utility::conversions::to_utf8string(utility::conversions::to_base64(kSignature)) + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(bare(web::http::methods::POST, kSessionPath + "/upload-signature", body));
}
void Curl_UpdateCheck(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareCurl("GET", "/api/update?appId=signer&version=1.4.1"));
}
void Curl_Accept(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareCurl("POST", kSessionPath + "/accept"));
}
void Curl_Ready(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareCurl("GET", kSessionPath + "/ready-for-signing"));
}
void Curl_Hash(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareCurl("GET", kSessionPath + "/download-document"));
}
void Curl_Upload(benchmark::State& state)
{
    const std::string body =
        "{\"data\":\"" + utility::conversions::to_utf8string(utility::conversions::to_base64(kSignature)) + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(bareCurl("POST", kSessionPath + "/upload-signature", body));
}

BENCHMARK(Helper_UpdateCheck)->UseRealTime();
BENCHMARK(Curl_UpdateCheck)->UseRealTime();
BENCHMARK(Bare_UpdateCheck)->UseRealTime();
BENCHMARK(Helper_Accept)->UseRealTime();
BENCHMARK(Curl_Accept)->UseRealTime();
BENCHMARK(Bare_Accept)->UseRealTime();
BENCHMARK(Helper_Ready)->UseRealTime();
BENCHMARK(Curl_Ready)->UseRealTime();
BENCHMARK(Bare_Ready)->UseRealTime();
BENCHMARK(Helper_Hash)->UseRealTime();
BENCHMARK(Curl_Hash)->UseRealTime();
BENCHMARK(Bare_Hash)->UseRealTime();
BENCHMARK(Helper_Upload)->UseRealTime();
BENCHMARK(Curl_Upload)->UseRealTime();
BENCHMARK(Bare_Upload)->UseRealTime();

// Keeps each run's real time per iteration so that the pairs can be compared:
// with repetitions (--benchmark_repetitions=N) the median of them, else the
// one run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median)
                m_medians.insert(name);
            if (median || (run.run_type == Run::RT_Iteration && !m_medians.count(name)))
                m_times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::cout << "\nhelper / bare cpprestsdk and helper / bare libcurl (real time per call):\n";
        for (const auto& [name, time] : m_times)
        {
            if (name.rfind("Helper_", 0) != 0)
                continue;
            const auto bareRun = m_times.find("Bare_" + name.substr(7));
            const auto curlRun = m_times.find("Curl_" + name.substr(7));
            if (bareRun == m_times.end() || bareRun->second <= 0 || curlRun == m_times.end() || curlRun->second <= 0)
                continue;
            std::printf("  %-12s helper %8.1f us, cpprestsdk %8.1f us (ratio %.2f), libcurl %8.1f us (ratio %.2f)\n",
                        name.substr(7).c_str(), time / 1000.0, bareRun->second / 1000.0, time / bareRun->second,
                        curlRun->second / 1000.0, time / curlRun->second);
        }
    }

private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // As in the application: debug records (they would carry the hash and
    // the signature) stay below the threshold.
    wxLog::SetLogLevel(wxLOG_Info);
    std::cout << "server: " << service().kind() << " at " << service().url() << "\n";
    // The session is accepted once before any benchmark runs, so that each
    // one stands alone (the service answers the ready check, the hash and the
    // upload only for an accepted session) and they can run in any order.
    bareCurl("POST", kSessionPath + "/accept", std::string(), &sessionCookie());
    helper().AcceptSignature(utility::conversions::to_string_t(kToken));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
