#pragma once

// The proxy variables that libproxy and libcurl read, set for one test and
// put back as they were after it: the one guard every proxy test uses.

#include <cstdlib>
#include <map>
#include <string>

namespace testutil {

class ProxyEnvironment
{
public:
    // Every proxy variable is cleared, then `values` are set.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : kNames)
        {
            if (const char* old = std::getenv(name))
                m_saved[name] = old;
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        for (const char* name : kNames)
        {
            const auto saved = m_saved.find(name);
            if (saved == m_saved.end())
                unsetenv(name);
            else
                setenv(name, saved->second.c_str(), 1);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    // `proxy` for every scheme, in both spellings, and no exceptions.
    static std::map<std::string, std::string> everywhere(const std::string& proxy)
    {
        std::map<std::string, std::string> values;
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            values[name] = proxy;
        return values;
    }

private:
    static constexpr const char* kNames[] = {"http_proxy",  "https_proxy", "no_proxy",  "HTTP_PROXY",
                                             "HTTPS_PROXY", "NO_PROXY",    "all_proxy", "ALL_PROXY"};
    std::map<std::string, std::string> m_saved;
};

} // namespace testutil
