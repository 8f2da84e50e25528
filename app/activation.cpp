#include "app/activation.h"

#include "common/platform.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kActivationToken = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupId = "DESKTOP_STARTUP_ID";

// GTK takes an empty id for none, and so does this.
bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

std::string& keptToken()
{
    static std::string token;
    return token;
}

} // namespace

// The C library's calls, not the toolkit's: this runs before the toolkit
// exists, and the token's bytes pass through unconverted.
void TakeActivationToken()
{
    if (isSet(kActivationToken) && !isSet(kStartupId))
        keptToken() = std::getenv(kActivationToken);
    platform::UnsetEnvironment(kActivationToken);
}

std::string ActivationTokenForToolkit()
{
    return std::exchange(keptToken(), std::string());
}

void ForgetStartupNotification()
{
    platform::UnsetEnvironment(kStartupId);
}
