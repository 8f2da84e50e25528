/*
 * Checks the PKCS#11 side of a signing session without a PIN, in two steps. CheckModule loads a
 * module library, reports where it came from and asks it for its information; its return value
 * tells CheckTokensAndKey whether there is anything to examine. That one lists the tokens,
 * requires exactly one usable token, and looks on it for the labelled key. Each step opens its own
 * QmodBracket and initialises through it before asking the module for anything. A result that must
 * follow the bracket's closing calls is kept in a variable outside its block and written
 * afterwards.
 */
#include "common/platform.h"
#include "common/settings.h"
#include "common/wxlogtarget.h"
#include "diagnostics/reporter.h"
#include "qmod-shared-lib/src/qmodbracket.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "qmod-shared-lib/src/qmodtokens.h"
#include "qmod-shared-lib/src/qmodtrace.h"

#include <p11-kit/pkcs11.h>
#include <wx/filename.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace diagnostics {

namespace {

constexpr const char* kKeyLabel = "korvanta";
// Room for handles in one search, as the signing session searches.
constexpr CK_ULONG kSearchCapacity = 64;

// A blank-padded fixed-size field of a PKCS#11 structure as text.
std::string padded(const CK_UTF8CHAR* field, size_t size)
{
    // The field has no terminator, so its size is passed explicitly. A 32-byte label holding
    // "korvanta" and 24 blanks becomes "korvanta"; a field of blanks only becomes empty. Trimming
    // comes before Printable, which would turn trailing NULs into "?" that the loop could no
    // longer remove.
    std::string text(reinterpret_cast<const char*>(field), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return Printable(text);
}

std::string versionText(const CK_VERSION& version)
{
    // Both parts are single bytes, so the longest text is "255.255": seven characters and the
    // terminator fit easily.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(version.major),
                  static_cast<unsigned>(version.minor));
    return text;
}

// The file the module's code was loaded from.
std::string loadedFrom(CK_FUNCTION_LIST_PTR functions)
{
    const std::string file = platform::LibraryFileOf(reinterpret_cast<const void*>(functions->C_GetInfo));
    return file.empty() ? std::string("(unknown)") : file;
}

std::string loadOutcome(QmodLoad result, const std::string& candidate)
{
    switch (result)
    {
    case QmodLoad::Loaded:
        return "loaded and vetted";
    case QmodLoad::NotLoadable:
        // A name with a slash is a path and can be looked up on disk; a bare name is searched for
        // by the system's loader, so testing it as a file would look in the current directory
        // instead. A path that exists but did not load falls through to the last text.
        if (candidate.find('/') != std::string::npos && !wxFileName::FileExists(wxString::FromUTF8(candidate)))
            return "no such file";
        if (candidate.find('/') == std::string::npos)
            return "not found in the system's library folders";
        return "cannot be loaded, or has no C_GetFunctionList";
    case QmodLoad::Refused:
        return "refused: a Cryptoki version other than 2.x, C_Initialize or C_GetInfo failed, or the maker's library "
               "is older than 1.6";
    case QmodLoad::ExtensionMissing:
        return "refused: the maker's library lacks one of its fifteen extension entry points";
    }
    return "refused";
}

std::string flagsText(CK_FLAGS flags)
{
    // The flags are independent, so the texts add up: initialised, count low and login required
    // together give "initialised, PIN count low, login required".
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

// Whether the report may go on after C_Initialize. A library initialised
// already by someone else in this process is still checked; the report's
// bracket leaves it initialised for them.
bool initialized(CK_RV rv)
{
    return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

// Begins the key's section and returns its failure, empty for none; the
// caller ends the section once the module's bracket is closed, so that the
// trace of the closing calls stays inside the section.
std::string checkKey(Reporter& report, const QmodBracket& bracket, CK_SLOT_ID slot)
{
    report.Begin(kKeyCheck, "Key");
    report.Line("looking for objects labelled \"korvanta\" on slot " + std::to_string(slot) + " without logging in");
    meridian::WxLogTarget log;
    try
    {
        // The session is declared last and so destroyed first, and both are gone on every return
        // from here, before the caller's bracket closes.
        QmodContext context(log);
        QmodSession session(bracket);
        std::string error;
        // CKF_SERIAL_SESSION alone, without CKF_RW_SESSION, asks for a read-only session, which is
        // enough for searching.
        const CK_RV opened = context.rvOpenSession(session, error, slot, CKF_SERIAL_SESSION);
        if (opened != CKR_OK)
            return "a session without login cannot be opened: " + qmodtrace::RvText(opened);
        struct Kind
        {
            CK_OBJECT_CLASS objectClass;
            const char* name;
        };
        CK_ULONG privateKeys = 0;
        for (const Kind& kind : {Kind{CKO_PUBLIC_KEY, "public key"}, Kind{CKO_CERTIFICATE, "certificate"},
                                 Kind{CKO_PRIVATE_KEY, "private key"}})
        {
            CK_OBJECT_HANDLE handles[kSearchCapacity];
            // Goes in as the room in handles and comes back as the number found, so it has to be
            // set again for each kind; otherwise a search that found nothing would leave the next
            // one no room.
            CK_ULONG count = kSearchCapacity;
            const CK_RV rv = context.rvFindByLabelAndClass(session, kind.objectClass, handles, count, kKeyLabel);
            std::string line = std::string(kind.name) + ": ";
            if (rv != CKR_OK)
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
        // A count of zero or one passes: zero proves nothing before login, whereas two visible
        // keys are already too many for signing.
        if (privateKeys > 1)
            return "the token holds more than one private key labelled \"korvanta\": signing would fail";
        return std::string();
    }
    catch (const std::runtime_error& error)
    {
        // The module layer's random generator could not be seeded; GetPIN
        // would fail the same way.
        return std::string("the module layer cannot start: ") + error.what();
    }
}

} // namespace

bool CheckModule(Reporter& report)
{
    report.Begin(kModuleCheck, "Module library");
    const std::vector<std::string> candidates = qmodCandidatePaths();
    report.Line("looked for: " + candidates.front() + ", then " + candidates.back() +
                " through the system's library folders, then the module registered with p11-kit as " +
                kQmodRegisteredName);
    const std::vector<QmodRegistration> registered = qmodRegisteredModules();
    report.Line("modules registered with p11-kit: " + std::to_string(registered.size()));
    bool ours = false;
    for (const QmodRegistration& registration : registered)
    {
        // Only the first registration with the right name is marked as used: once ours is set, a
        // second one of that name is listed as not used. With no match at all, ours stays false
        // and the line after the loop says so.
        const bool named = registration.name == kQmodRegisteredName && !ours;
        ours = ours || named;
        report.Line("  " + Printable(registration.name) + ": " + Printable(registration.file) +
                    (named ? " (used when the places before it hold no module: it is registered as " +
                                 std::string(kQmodRegisteredName) + ")"
                           : " (not used: only the registration named " + std::string(kQmodRegisteredName) + " is)"));
    }
    if (!ours)
        report.Line(std::string("no module is registered with p11-kit as ") + kQmodRegisteredName);

    // The loader logs its own records; the report says what they mean.
    std::vector<QmodLoadAttempt> attempts;
    if (!qmodLoadUnlessLoaded(attempts))
        report.Line("loaded earlier in this run");
    for (const QmodLoadAttempt& attempt : attempts)
        report.Line(attempt.path + ": " + loadOutcome(attempt.result, attempt.path));

    // Filled inside the block and reported after it, when the bracket is closed, so that the trace
    // of the closing calls comes before the section's result.
    std::string failure;
    {
        QmodBracket bracket(QmodBracket::Finalize::OwnInitialize);
        if (!bracket.loaded())
        {
            report.Fail("no module library could be loaded");
            return false;
        }

        CK_FUNCTION_LIST_PTR functions = bracket.functions();
        CK_FUNCTION_LIST_PTR real = qmodtrace::RealList(functions);
        report.Line("file: " + loadedFrom(real));
        report.Line("Cryptoki version of its function list: " + versionText(real->version));
        const QmodExtensions& extensions = qmodExtensions();
        const auto present = std::count_if(std::begin(extensions.entry), std::end(extensions.entry),
                                           [](void* entry) { return entry != nullptr; });
        std::string missing;
        // Here slot is an index into the extension table, not a PKCS#11 slot. A null entry is an
        // absent entry point; the names collected are the ones that the count above leaves out.
        for (int slot = 0; slot < QmodExtensions::kCount; ++slot)
        {
            if (!extensions.entry[slot])
                missing += std::string(missing.empty() ? "" : ", ") + QmodExtensions::kNames[slot];
        }
        report.Line(
            "maker's extension entry points: " + std::to_string(present) + " of " +
            std::to_string(QmodExtensions::kCount) + " present" +
            (extensions.count ? " (required: the maker's library)" : " (not required: another maker's library)") +
            (missing.empty() ? "" : "; missing: " + missing));

        // Zeroed, so that a field the module leaves untouched is all NULs, which padded() trims to
        // an empty text.
        CK_INFO info;
        std::memset(&info, 0, sizeof info);
        CK_RV rv = bracket.initialize();
        // Initialising must come first, as C_GetInfo would otherwise answer
        // CKR_CRYPTOKI_NOT_INITIALIZED. The assignment in the second condition reuses rv, so that
        // the failure text carries the code of the call that failed.
        if (!initialized(rv))
            failure = "C_Initialize failed: " + qmodtrace::RvText(rv);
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
void checkTokensAndKey(Reporter& report, const QmodBracket& bracket, bool& keyChecked, std::string& keyFailure);

} // namespace

void CheckTokensAndKey(Reporter& report, bool moduleLoaded)
{
    report.Begin(kTokenCheck, "Slots and tokens");
    if (!moduleLoaded)
    {
        // Both sections still appear, each marked as not checked. Skip records no failure, so the
        // report's first failure stays the one found earlier.
        report.Skip("no module library");
        report.Begin(kKeyCheck, "Key");
        report.Skip("no module library");
        return;
    }
    // Tells who ends which section. True means that the key section was begun and still lacks its
    // result, given by keyFailure, empty for a pass. False means that checkTokensAndKey already
    // ended whatever it began, so nothing is written here.
    bool keyChecked = false;
    std::string keyFailure;
    {
        QmodBracket bracket(QmodBracket::Finalize::OwnInitialize);
        const CK_RV rv = bracket.initialize();
        if (!initialized(rv))
        {
            report.Fail("C_Initialize failed: " + qmodtrace::RvText(rv) +
                        "; GetPIN would show \"Failed to initialize qmod library.\"");
            return;
        }
        checkTokensAndKey(report, bracket, keyChecked, keyFailure);
    }
    if (!keyChecked)
        return;
    if (keyFailure.empty())
        report.Pass();
    else
        report.Fail(keyFailure);
}

namespace {

void checkTokensAndKey(Reporter& report, const QmodBracket& bracket, bool& keyChecked, std::string& keyFailure)
{
    // The slot choice of the signing session, without a PIN: the tokens
    // present, less those known to be blank; exactly one must remain.
    const QmodSlotList list = qmodSlotsWithToken(bracket);
    if (list.result != CKR_OK || list.tooMany())
    {
        report.Fail("the slot list cannot be read (" +
                    (list.result != CKR_OK ? qmodtrace::RvText(list.result)
                                           : std::to_string(list.reported) + " slots reported") +
                    "); GetPIN would show \"Failed to find Vossel devices.\"");
        return;
    }
    report.Line("slots with a token: " + std::to_string(list.slots.size()));

    std::vector<QmodToken> candidates;
    for (CK_SLOT_ID slot : list.slots)
    {
        const QmodToken token = qmodReadToken(bracket, slot);
        // Text from the token is shown through padded(), with sizeof giving the length since these
        // members are arrays: 32, 32 and 16 bytes.
        if (token.infoResult != CKR_OK)
            report.Line("slot " + std::to_string(slot) +
                        ": token information unreadable: " + qmodtrace::RvText(token.infoResult));
        else
            report.Line("slot " + std::to_string(slot) + ": label \"" +
                        padded(token.info.label, sizeof token.info.label) + "\", manufacturer \"" +
                        padded(token.info.manufacturerID, sizeof token.info.manufacturerID) + "\", model \"" +
                        padded(token.info.model, sizeof token.info.model) + "\"; " + flagsText(token.info.flags));
        if (token.usable())
            candidates.push_back(token);
    }

    if (candidates.empty())
    {
        // An empty slot list and a list of blank tokens lead to the same GetPIN message, but the
        // report tells them apart.
        report.Fail(std::string(list.slots.empty() ? "no token" : "only blank tokens") +
                    "; GetPIN would show \"No Vossel devices found - please insert one and try again.\"");
        // keyChecked stays false on this path, so the key section has to be begun and ended here.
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
    const CK_SLOT_ID slot = candidates.front().slot;
    const CK_FLAGS flags = candidates.front().info.flags;
    // How the PIN will be asked: on the reader's keypad for a token with a
    // pad, unless the setting forces the typed PIN.
    if (!(flags & CKF_PROTECTED_AUTHENTICATION_PATH))
        report.Line("no PIN pad: GetPIN would ask for the PIN and log in on slot " + std::to_string(slot));
    else if (settings::OpenConfig()->ReadBool(settings::kTypedPinKey, false))
        report.Line(std::string("PIN pad, but ") + settings::kTypedPinKey +
                    " is set: GetPIN would ask for the PIN and log in on slot " + std::to_string(slot));
    else
        report.Line("PIN pad: GetPIN would ask for the PIN on the reader's keypad and log in on slot " +
                    std::to_string(slot) + ", once: the signature follows in the same session");
    // The flags can be set together, so the gravest is tested first: with both final try and count
    // low set, the report speaks of one attempt left. A locked PIN fails the token check, yet the
    // key is still looked for, as that needs no login.
    if (flags & CKF_USER_PIN_LOCKED)
        report.Fail("the PIN of the token is locked: no login can succeed until it is unlocked");
    else if (flags & CKF_USER_PIN_FINAL_TRY)
        report.Pass("ok, but one PIN attempt is left: a wrong PIN now locks the token");
    else if (flags & CKF_USER_PIN_COUNT_LOW)
        report.Pass("ok, but few PIN attempts are left");
    else
        report.Pass();

    // A cancellation between the two sections leaves keyChecked false, so no key section appears
    // and the caller writes nothing more.
    if (report.Cancelled())
        return;
    keyFailure = checkKey(report, bracket, slot);
    keyChecked = true;
}

} // namespace

} // namespace diagnostics
