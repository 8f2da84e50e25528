#include "qmod-shared-lib/src/qmod.h"

#include <p11-kit/p11-kit.h>

#include <cstdlib>
#include <memory>

std::vector<QmodRegistration> qmodRegisteredModules()
{
    std::vector<QmodRegistration> registered;
    // Unmanaged: p11-kit hands back the modules' own lists without calling
    // into them; C_Initialize is p11_kit_modules_initialize's, never called here.
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (!modules)
        return registered;
    for (CK_FUNCTION_LIST** module = modules; *module; ++module)
    {
        const std::unique_ptr<char, decltype(&std::free)> name(p11_kit_module_get_name(*module), &std::free);
        const std::unique_ptr<char, decltype(&std::free)> file(p11_kit_module_get_filename(*module), &std::free);
        if (name && file)
            registered.push_back(QmodRegistration{name.get(), file.get()});
    }
    p11_kit_modules_release(modules);
    return registered;
}
