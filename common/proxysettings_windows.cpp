// The user's proxy settings on Windows, through WinHTTP. What they mean for
// one address (the bypass list, the entry for a scheme) is read by the
// service layer.

#include "common/platform.h"

#include <wx/string.h>

#include <cwchar>
#include <memory>

#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

namespace platform {

namespace {

// A string WinHTTP allocated, freed with GlobalFree as it asks; the proxy
// list may hold user information, so it is wiped first.
struct GlobalText
{
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (!text)
            return;
        WipeMemory(text, std::wcslen(text) * sizeof(wchar_t));
        ::GlobalFree(text);
    }
    std::string utf8() const { return text ? wxString(text).utf8_string() : std::string(); }
};

struct SessionClose
{
    void operator()(HINTERNET session) const { ::WinHttpCloseHandle(session); }
};

} // namespace

bool WindowsProxyFor(const std::string& url, WindowsProxySettings& found)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return false;
    GlobalText pacUrl, proxy, bypass;
    pacUrl.text = settings.lpszAutoConfigUrl;
    proxy.text = settings.lpszProxy;
    bypass.text = settings.lpszProxyBypass;

    if (settings.fAutoDetect || pacUrl.text)
    {
        // The PAC script, named or found on the network, answers for this
        // one address; where it gives nothing, the fixed settings below do.
        const std::unique_ptr<void, SessionClose> session(::WinHttpOpen(
            L"Korvanta Signer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (session)
        {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (pacUrl.text)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = pacUrl.text;
            }
            if (settings.fAutoDetect)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            const std::wstring wideUrl = wxString::FromUTF8(url).ToStdWstring();
            if (::WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info))
            {
                GlobalText answer, answerBypass;
                answer.text = info.lpszProxy;
                answerBypass.text = info.lpszProxyBypass;
                found.proxies = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? answer.utf8() : std::string();
                found.bypass = answerBypass.utf8();
                return true;
            }
        }
    }
    found.proxies = proxy.utf8();
    found.bypass = bypass.utf8();
    return true;
}

bool MatchesWindowsPattern(const std::string& text, const std::string& pattern)
{
    return ::PathMatchSpecA(text.c_str(), pattern.c_str()) != FALSE;
}

} // namespace platform
