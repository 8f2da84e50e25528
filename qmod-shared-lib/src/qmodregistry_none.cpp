#include "qmod-shared-lib/src/qmod.h"

// Where p11-kit is not the system's registry of modules (Windows): none is
// registered.
std::vector<QmodRegistration> qmodRegisteredModules()
{
    return {};
}
