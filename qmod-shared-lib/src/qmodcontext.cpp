/*
 * Gives device operations their PKCS#11 sessions, logins and object searches, and keeps one seeded
 * random generator for the process. Constructing a context seeds the generator if need be; its
 * calls then open a session, log in on it and search with it, through the function list the
 * session took from its bracket. Return codes go back to the caller as they are, except that an
 * already logged-in user counts as CKR_OK.
 */
#include "qmod-shared-lib/src/qmodcontext.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <stdexcept>

namespace {

// Shared by every context of the process; seeded once by the first one.
struct SharedRandom
{
    // The generator keeps a pointer to this context for later reseeding, so the two have to live
    // equally long.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    bool seeded = false;
    unsigned seedCount = 0;
    QmodContext::EntropyFunction entropyFunction = nullptr;
};

SharedRandom& sharedRandom()
{
    // Built on first use and kept until the process ends, so each caller gets the same generator.
    static SharedRandom random;
    return random;
}

// Nine bytes, no terminator: they only need to differ from other users of
// the same entropy source.
constexpr unsigned char kPersonalisation[9] = {'q', 'm', 'o', 'd', '-', 'r', 'n', 'd', '1'};

void seedOnce()
{
    SharedRandom& random = sharedRandom();
    if (random.seeded)
        return;
    mbedtls_entropy_init(&random.entropy);
    mbedtls_ctr_drbg_init(&random.drbg);
    // A source set by a test takes the place of mbedTLS' own collector; null means the collector.
    const QmodContext::EntropyFunction source = random.entropyFunction ? random.entropyFunction : &mbedtls_entropy_func;
    if (mbedtls_ctr_drbg_seed(&random.drbg, source, &random.entropy, kPersonalisation, sizeof kPersonalisation) != 0)
    {
        // Leave nothing half set up, so that the next context starts afresh.
        mbedtls_ctr_drbg_free(&random.drbg);
        mbedtls_entropy_free(&random.entropy);
        throw std::runtime_error("Failed to initialize rnd.");
    }
    // Set only after seeding has succeeded, so true also means that both contexts are initialised
    // and need freeing.
    random.seeded = true;
    ++random.seedCount;
}

} // namespace

// m_notOpen, not the handle's value, says whether there is a session, so a second call does
// nothing, as when the destructor follows an explicit close. An open session implies a function
// list, because rvOpenSession refuses to open one without it.
void QmodSession::close() noexcept
{
    if (m_notOpen)
        return;
    m_functions->C_CloseSession(m_handle);
    m_notOpen = true;
    m_handle = 0;
}

QmodContext::QmodContext(meridian::ILogTarget& log) : m_log(&log)
{
    seedOnce();
}

unsigned QmodContext::seedCount()
{
    return sharedRandom().seedCount;
}

void QmodContext::setEntropyFunctionForTesting(EntropyFunction function)
{
    // The next context seeds afresh from the new source, whatever seeded
    // the generator before: a test sees its own source at work.
    resetForTesting();
    // Has to follow the reset, which clears this pointer.
    sharedRandom().entropyFunction = function;
}

void QmodContext::resetForTesting()
{
    SharedRandom& random = sharedRandom();
    // The contexts are initialised only while seeded is true, since seedOnce frees them again when
    // seeding fails; freeing them at any other time would touch contexts that hold nothing.
    if (random.seeded)
    {
        mbedtls_ctr_drbg_free(&random.drbg);
        mbedtls_entropy_free(&random.entropy);
    }
    random.seeded = false;
    random.seedCount = 0;
    random.entropyFunction = nullptr;
}

CK_RV QmodContext::rvOpenSession(QmodSession& session, std::string& error, CK_SLOT_ID slot, CK_FLAGS flags)
{
    if (!session.m_functions)
    {
        // Nothing was loaded; the device operations check this first, so
        // this only keeps a stray caller from calling through null.
        error = "Failed to open session.";
        return CKR_GENERAL_ERROR;
    }
    // The old session goes first, so after a failed open the holder has none rather than a stale
    // one.
    session.close();

    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = session.m_functions->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
    if (rv != CKR_OK)
    {
        error = "Failed to open session.";
        m_log->logFormatted(meridian::LogWarning, "OpenSession failed: 0x%lx", static_cast<unsigned long>(rv));
        return rv;
    }
    session.m_handle = handle;
    session.m_notOpen = false;
    return CKR_OK;
}

CK_RV QmodContext::rvLogin(QmodSession& session, std::string& error, CK_SLOT_ID slot, const std::string& pin,
                           CK_USER_TYPE userType, CK_FLAGS flags)
{
    // A refused login leaves the session opened here with its holder, which closes it when it is
    // reused or destroyed.
    CK_RV rv = rvOpenSession(session, error, slot, flags);
    if (rv != CKR_OK)
        return rv;

    // The PIN is passed as bytes; C_Login does not write through the pointer.
    rv = session.m_functions->C_Login(session.m_handle, userType,
                                      reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                                      static_cast<CK_ULONG>(pin.size()));
    return loginResult(rv, error);
}

CK_RV QmodContext::rvLoginOnPad(QmodSession& session, std::string& error, CK_SLOT_ID slot, CK_USER_TYPE userType,
                                CK_FLAGS flags)
{
    CK_RV rv = rvOpenSession(session, error, slot, flags);
    if (rv != CKR_OK)
        return rv;
    rv = session.m_functions->C_Login(session.m_handle, userType, nullptr, 0);
    return loginResult(rv, error);
}

// Ends both kinds of login. PKCS#11 keeps the login state per token for the whole application, so
// a login made through another session gives CKR_USER_ALREADY_LOGGED_IN and serves as well. On
// success error is left as it was.
CK_RV QmodContext::loginResult(CK_RV rv, std::string& error)
{
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return CKR_OK;
    error = "qMOD Login failed.";
    m_log->logFormatted(meridian::LogWarning, "Login failed: 0x%lx", static_cast<unsigned long>(rv));
    return rv;
}

CK_RV QmodContext::rvFindByLabelAndClass(QmodSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                                         CK_ULONG& count, const std::string& label)
{
    // The label is compared by its bytes, without a terminator. The attributes only point at label
    // and objectClass, which both last until the search returns.
    CK_ATTRIBUTE findTemplate[2] = {
        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
        {CKA_CLASS, &objectClass, sizeof objectClass},
    };
    return rvFindObjects(session, findTemplate, 2, handles, count);
}

// count goes in as the room in handles and comes out as the number filled. With room for 10, three
// matches give 3 and fifteen give 10, so a full array may mean that more objects exist.
CK_RV QmodContext::rvFindObjects(QmodSession& session, CK_ATTRIBUTE* findTemplate, CK_ULONG templateSize,
                                 CK_OBJECT_HANDLE* handles, CK_ULONG& count)
{
    CK_FUNCTION_LIST_PTR functions = session.m_functions;
    if (!functions)
    {
        count = 0;
        return CKR_GENERAL_ERROR;
    }
    CK_RV rv = functions->C_FindObjectsInit(session.handle(), findTemplate, templateSize);
    if (rv != CKR_OK)
    {
        count = 0;
        return rv;
    }
    CK_ULONG found = 0;
    rv = functions->C_FindObjects(session.handle(), handles, count, &found);
    // A failed search reports 0, so the caller does not read handles that were never filled in.
    count = rv == CKR_OK ? found : 0;
    // Also called after a failed C_FindObjects: a search left active would make the next
    // C_FindObjectsInit on this session fail. Its own result is not examined, and the caller gets
    // that of the search.
    functions->C_FindObjectsFinal(session.handle());
    return rv;
}
