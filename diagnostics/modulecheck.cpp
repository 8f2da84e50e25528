#include "diagnostics/reporter.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodtrace.h"

#include <p11-kit/pkcs11.h>
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dlfcn.h>

namespace diagnostics {

namespace {

constexpr const char* kKeyLabel = "korvanta";
// As the signing session reads the slot list: a larger count is a module's
// fault, never a size to allocate.
constexpr CK_ULONG kMaxSlots = 256;

// A blank-padded fixed-size field of a PKCS#11 structure as text.
std::string padded(const CK_UTF8CHAR* field, size_t size)
{
    std::string text(reinterpret_cast<const char*>(field), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return Printable(text);
}

std::string versionText(const CK_VERSION& version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(version.major),
                  static_cast<unsigned>(version.minor));
    return text;
}

// The file the module's code was loaded from.
std::string loadedFrom(CK_FUNCTION_LIST_PTR functions)
{
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(reinterpret_cast<void*>(functions->C_GetInfo), &info) && info.dli_fname)
        return info.dli_fname;
    return "(unknown)";
}

std::string loadFailure(int result, const std::string& candidate)
{
    switch (result)
    {
    case 1:
        if (candidate.find('/') != std::string::npos && !wxFileName::FileExists(wxString::FromUTF8(candidate)))
            return "no such file";
        if (candidate.find('/') == std::string::npos)
            return "not found in the system's library folders";
        return "cannot be loaded, or has no C_GetFunctionList";
    case 2:
        return "refused: a Cryptoki version other than 2.x, C_Initialize or C_GetInfo failed, or the maker's library "
               "is older than 1.6";
    case 3:
        return "refused: the maker's library lacks one of its fifteen extension entry points";
    default:
        return "refused";
    }
}

std::string flagsText(CK_FLAGS flags)
{
    std::string text = (flags & CKF_TOKEN_INITIALIZED) ? "initialised" : "NOT initialised";
    if (flags & CKF_USER_PIN_LOCKED)
        text += ", PIN LOCKED";
    if (flags & CKF_USER_PIN_FINAL_TRY)
        text += ", PIN final try";
    if (flags & CKF_USER_PIN_COUNT_LOW)
        text += ", PIN count low";
    if (flags & CKF_PROTECTED_AUTHENTICATION_PATH)
        text += ", protected authentication path (PIN pad)";
    if (flags & CKF_LOGIN_REQUIRED)
        text += ", login required";
    return text;
}

// The bracket of this check: finalises what it initialised, and only that
// (a library that was initialised already belongs to someone else).
class Bracket
{
public:
    explicit Bracket(CK_FUNCTION_LIST_PTR functions) : m_functions(functions)
    {
        m_rv = functions->C_Initialize(nullptr);
    }
    ~Bracket()
    {
        if (m_rv == CKR_OK)
            m_functions->C_Finalize(nullptr);
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;
    CK_RV rv() const { return m_rv; }

private:
    CK_FUNCTION_LIST_PTR m_functions;
    CK_RV m_rv;
};

class Session
{
public:
    Session(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot) : m_functions(functions)
    {
        m_rv = functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_handle);
    }
    ~Session()
    {
        if (m_rv == CKR_OK)
            m_functions->C_CloseSession(m_handle);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_RV rv() const { return m_rv; }
    CK_SESSION_HANDLE handle() const { return m_handle; }

private:
    CK_FUNCTION_LIST_PTR m_functions;
    CK_SESSION_HANDLE m_handle = 0;
    CK_RV m_rv;
};

// How many objects of the class carry the label, as seen without a login;
// -1 with the code in rv when the search failed.
long countObjects(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, CK_RV& rv)
{
    CK_ATTRIBUTE search[2] = {
        {CKA_LABEL, const_cast<char*>(kKeyLabel), static_cast<CK_ULONG>(std::strlen(kKeyLabel))},
        {CKA_CLASS, &objectClass, sizeof objectClass},
    };
    rv = functions->C_FindObjectsInit(session, search, 2);
    if (rv != CKR_OK)
        return -1;
    CK_OBJECT_HANDLE handles[64];
    CK_ULONG found = 0;
    rv = functions->C_FindObjects(session, handles, 64, &found);
    functions->C_FindObjectsFinal(session);
    return rv == CKR_OK ? static_cast<long>(found) : -1;
}

// Begins the key's section and returns its failure, empty for none; the
// caller ends the section once the module's bracket is closed, so that the
// trace of the closing calls stays inside the section.
std::string checkKey(Reporter& report, CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot)
{
    report.Begin(kKeyCheck, "Key");
    report.Line("looking for objects labelled \"korvanta\" on slot " + std::to_string(slot) + " without logging in");
    Session session(functions, slot);
    if (session.rv() != CKR_OK)
        return "a session without login cannot be opened: " + qmodtrace::RvText(session.rv());
    struct Kind
    {
        CK_OBJECT_CLASS objectClass;
        const char* name;
    };
    long privateKeys = 0;
    for (const Kind& kind : {Kind{CKO_PUBLIC_KEY, "public key"}, Kind{CKO_CERTIFICATE, "certificate"},
                             Kind{CKO_PRIVATE_KEY, "private key"}})
    {
        CK_RV rv = CKR_OK;
        const long count = countObjects(functions, session.handle(), kind.objectClass, rv);
        std::string line = std::string(kind.name) + ": ";
        if (count < 0)
            line += "the search failed: " + qmodtrace::RvText(rv);
        else if (count == 0 && kind.objectClass == CKO_PRIVATE_KEY)
            line += "not visible before login (usual: a token shows its private keys only after the PIN, so this "
                    "says nothing about whether the key is there)";
        else if (count == 0)
            line += "not visible before login";
        else
            line += "visible (" + std::to_string(count) + ")";
        report.Line(line);
        if (kind.objectClass == CKO_PRIVATE_KEY)
            privateKeys = count;
    }
    if (privateKeys > 1)
        return "the token holds more than one private key labelled \"korvanta\": signing would fail";
    return std::string();
}

} // namespace

bool CheckModule(Reporter& report)
{
    report.Begin(kModuleCheck, "Module library");
    // The signing session may be at the module at the same moment.
    const auto exclusive = qmodExclusive();
    const std::vector<std::string> candidates = qmodCandidatePaths();
    report.Line("looked for: " + candidates.front() + ", then " + candidates.back() +
                " through the system's library folders");

    CK_FUNCTION_LIST_PTR& list = qmodFunctionList();
    if (list)
        report.Line("loaded earlier in this run");
    else
    {
        // The loader logs its own records; the report says what they mean.
        for (const std::string& candidate : candidates)
        {
            const int result = iLoadLib(qmodModule(), list, candidate);
            report.Line(candidate + ": " +
                        (result == 0 ? std::string("loaded and vetted") : loadFailure(result, candidate)));
            if (result == 0)
                break;
        }
        qmodtrace::ApplyModuleTrace();
    }
    if (!list)
    {
        report.Fail("no module library could be loaded");
        return false;
    }

    CK_FUNCTION_LIST_PTR real = qmodtrace::RealList(list);
    report.Line("file: " + loadedFrom(real));
    report.Line("Cryptoki version of its function list: " + versionText(real->version));
    const QmodExtensions& extensions = qmodExtensions();
    const auto present = std::count_if(std::begin(extensions.entry), std::end(extensions.entry),
                                       [](void* entry) { return entry != nullptr; });
    std::string missing;
    for (int slot = 0; slot < QmodExtensions::kCount; ++slot)
    {
        if (!extensions.entry[slot])
            missing += std::string(missing.empty() ? "" : ", ") + QmodExtensions::kNames[slot];
    }
    report.Line("maker's extension entry points: " + std::to_string(present) + " of " +
                std::to_string(QmodExtensions::kCount) + " present" +
                (extensions.count ? " (required: the maker's library)" : " (not required: another maker's library)") +
                (missing.empty() ? "" : "; missing: " + missing));

    std::string failure;
    {
        CK_FUNCTION_LIST_PTR functions = qmodtrace::TracedList(real);
        Bracket bracket(functions);
        CK_INFO info;
        std::memset(&info, 0, sizeof info);
        CK_RV rv = CKR_OK;
        if (bracket.rv() != CKR_OK && bracket.rv() != CKR_CRYPTOKI_ALREADY_INITIALIZED)
            failure = "C_Initialize failed: " + qmodtrace::RvText(bracket.rv());
        else if ((rv = functions->C_GetInfo(&info)) != CKR_OK)
            failure = "C_GetInfo failed: " + qmodtrace::RvText(rv);
        else
        {
            report.Line("manufacturer: " + padded(info.manufacturerID, sizeof info.manufacturerID));
            report.Line("library: " + padded(info.libraryDescription, sizeof info.libraryDescription) + ", version " +
                        versionText(info.libraryVersion));
        }
    }
    if (!failure.empty())
    {
        report.Fail(failure);
        return false;
    }
    report.Pass();
    return true;
}

namespace {

// The tokens' section, ended here, and the key's section, begun here and
// ended by the caller once the bracket is closed.
void checkTokensAndKey(Reporter& report, CK_FUNCTION_LIST_PTR functions, bool& keyChecked, std::string& keyFailure);

} // namespace

void CheckTokensAndKey(Reporter& report, bool moduleLoaded)
{
    report.Begin(kTokenCheck, "Slots and tokens");
    const auto exclusive = qmodExclusive();
    if (!moduleLoaded)
    {
        report.Skip("no module library");
        report.Begin(kKeyCheck, "Key");
        report.Skip("no module library");
        return;
    }
    bool keyChecked = false;
    std::string keyFailure;
    {
        CK_FUNCTION_LIST_PTR functions = qmodtrace::TracedList(qmodtrace::RealList(qmodFunctionList()));
        Bracket bracket(functions);
        if (bracket.rv() != CKR_OK && bracket.rv() != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        {
            report.Fail("C_Initialize failed: " + qmodtrace::RvText(bracket.rv()) +
                        "; GetPIN would show \"Failed to initialize qmod library.\"");
            return;
        }
        checkTokensAndKey(report, functions, keyChecked, keyFailure);
    }
    if (!keyChecked)
        return;
    if (keyFailure.empty())
        report.Pass();
    else
        report.Fail(keyFailure);
}

namespace {

void checkTokensAndKey(Reporter& report, CK_FUNCTION_LIST_PTR functions, bool& keyChecked, std::string& keyFailure)
{
    // The slot choice of the signing session, without a PIN: the tokens
    // present, less those known to be blank; exactly one must remain.
    CK_ULONG count = 0;
    CK_RV rv = functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK || count > kMaxSlots)
    {
        report.Fail("the slot list cannot be read (" +
                    (rv != CKR_OK ? qmodtrace::RvText(rv) : std::to_string(count) + " slots reported") +
                    "); GetPIN would show \"Failed to find Vossel devices.\"");
        return;
    }
    std::vector<CK_SLOT_ID> slots(count);
    if (count > 0)
    {
        rv = functions->C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv != CKR_OK)
        {
            report.Fail("the slot list cannot be read (" + qmodtrace::RvText(rv) +
                        "); GetPIN would show \"Failed to find Vossel devices.\"");
            return;
        }
        slots.resize(std::min<size_t>(count, slots.size()));
    }
    report.Line("slots with a token: " + std::to_string(slots.size()));

    std::vector<std::pair<CK_SLOT_ID, CK_FLAGS>> candidates;
    for (CK_SLOT_ID slot : slots)
    {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        rv = functions->C_GetTokenInfo(slot, &info);
        if (rv != CKR_OK)
        {
            report.Line("slot " + std::to_string(slot) + ": token information unreadable: " + qmodtrace::RvText(rv));
            candidates.emplace_back(slot, 0);
            continue;
        }
        report.Line("slot " + std::to_string(slot) + ": label \"" + padded(info.label, sizeof info.label) +
                    "\", manufacturer \"" + padded(info.manufacturerID, sizeof info.manufacturerID) + "\", model \"" +
                    padded(info.model, sizeof info.model) + "\"; " + flagsText(info.flags));
        if (info.flags & CKF_TOKEN_INITIALIZED)
            candidates.emplace_back(slot, info.flags);
    }

    if (candidates.empty())
    {
        report.Fail(std::string(slots.empty() ? "no token" : "only blank tokens") +
                    "; GetPIN would show \"No Vossel devices found - please insert one and try again.\"");
        report.Begin(kKeyCheck, "Key");
        report.Skip("no token");
        return;
    }
    if (candidates.size() > 1)
    {
        report.Fail(std::to_string(candidates.size()) +
                    " initialised tokens; GetPIN would show \"Failed to find Vossel devices.\"");
        report.Begin(kKeyCheck, "Key");
        report.Skip("more than one token");
        return;
    }
    const CK_SLOT_ID slot = candidates.front().first;
    const CK_FLAGS flags = candidates.front().second;
    report.Line("GetPIN would ask for the PIN and log in on slot " + std::to_string(slot));
    if (flags & CKF_USER_PIN_LOCKED)
        report.Fail("the PIN of the token is locked: no login can succeed until it is unlocked");
    else if (flags & CKF_USER_PIN_FINAL_TRY)
        report.Pass("ok, but one PIN attempt is left: a wrong PIN now locks the token");
    else if (flags & CKF_USER_PIN_COUNT_LOW)
        report.Pass("ok, but few PIN attempts are left");
    else
        report.Pass();

    if (report.Cancelled())
        return;
    keyFailure = checkKey(report, functions, slot);
    keyChecked = true;
}

} // namespace

} // namespace diagnostics
