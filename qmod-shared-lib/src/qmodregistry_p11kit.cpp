#include "qmod-shared-lib/src/qmod.h"

#include "common/platform.h"

#include <p11-kit/p11-kit.h>
#include <wx/dynlib.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace {

// p11-kit's functions, from the library loaded when the registrations are
// first asked for: most runs find the module before that, in the places
// looked at first, and never need it. Null when it cannot be loaded.
struct P11Kit
{
    decltype(&::p11_kit_modules_load) modules_load;
    decltype(&::p11_kit_modules_release) modules_release;
    decltype(&::p11_kit_module_get_name) module_get_name;
    decltype(&::p11_kit_module_get_filename) module_get_filename;
};

std::unique_ptr<const P11Kit> loadP11Kit()
{
    wxDynamicLibrary library;
    if (!platform::loadLibrary(library, "libp11-kit.so.0"))
        return nullptr;
    auto functions = std::make_unique<P11Kit>();
    bool complete = true;
    const auto bind = [&library, &complete](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.RawGetSymbol(name));
        complete = complete && function != nullptr;
    };
    bind(functions->modules_load, "p11_kit_modules_load");
    bind(functions->modules_release, "p11_kit_modules_release");
    bind(functions->module_get_name, "p11_kit_module_get_name");
    bind(functions->module_get_filename, "p11_kit_module_get_filename");
    if (!complete)
        return nullptr;
    // Kept until the process ends: p11-kit's state lives in the library.
    library.Detach();
    return functions;
}

const P11Kit* p11Kit()
{
    static const P11Kit* const library = loadP11Kit().release();
    return library;
}

} // namespace

std::vector<QmodRegistration> qmodRegisteredModules()
{
    std::vector<QmodRegistration> registered;
    const P11Kit* const p11 = p11Kit();
    if (!p11)
        return registered;
    // Unmanaged: p11-kit hands back the modules' own lists without calling
    // into them; C_Initialize is p11_kit_modules_initialize's, never called here.
    CK_FUNCTION_LIST** modules = p11->modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (!modules)
        return registered;
    for (CK_FUNCTION_LIST** module = modules; *module; ++module)
    {
        const std::unique_ptr<char, decltype(&std::free)> name(p11->module_get_name(*module), &std::free);
        const std::unique_ptr<char, decltype(&std::free)> file(p11->module_get_filename(*module), &std::free);
        if (name && file)
            registered.push_back(QmodRegistration{name.get(), file.get()});
    }
    p11->modules_release(modules);
    return registered;
}
