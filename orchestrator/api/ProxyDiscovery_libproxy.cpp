#include "orchestrator/api/SystemProxy.h"

#include "common/platform.h"

#include <proxy.h>

#include <cstring>
#include <memory>

namespace orchestrator::api {

namespace {

// One factory for the process: it caches what it has read (a PAC script
// above all) and is safe to ask from several threads at once.
pxProxyFactory* factory()
{
    static const std::unique_ptr<pxProxyFactory, decltype(&px_proxy_factory_free)> instance(px_proxy_factory_new(),
                                                                                            &px_proxy_factory_free);
    return instance.get();
}

} // namespace

std::vector<std::string> systemProxyAnswer(const std::string& url)
{
    std::vector<std::string> answer;
    pxProxyFactory* proxies = factory();
    if (!proxies)
        return answer;
    if (char** list = px_proxy_factory_get_proxies(proxies, url.c_str()))
    {
        // Room for every entry first: a growing list would move short
        // entries, which live inside the string itself, and leave the old
        // copies unwiped.
        std::size_t count = 0;
        while (list[count])
            ++count;
        answer.reserve(count);
        for (char** entry = list; *entry; ++entry)
        {
            answer.emplace_back(*entry);
            platform::WipeMemory(*entry, std::strlen(*entry));
        }
        px_proxy_factory_free_proxies(list);
    }
    return answer;
}

} // namespace orchestrator::api
