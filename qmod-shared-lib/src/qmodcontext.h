#pragma once

#include "common/ilogtarget.h"
#include "qmod-shared-lib/src/qmodbracket.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <string>

class QmodContext;

// Owns at most one PKCS#11 session. Closing the session ends its login, so
// there is no C_Logout. Lives inside the bracket it is made with and calls
// through that bracket's function list: declare it after the bracket so that
// it closes first.
class QmodSession
{
public:
    explicit QmodSession(const QmodBracket& bracket) : m_functions(bracket.functions()) {}
    ~QmodSession() { close(); }
    QmodSession(const QmodSession&) = delete;
    QmodSession& operator=(const QmodSession&) = delete;

    bool isOpen() const { return !m_notOpen; }
    CK_SESSION_HANDLE handle() const { return m_handle; }
    // The bracket's function list, for calls on this session.
    CK_FUNCTION_LIST_PTR functions() const { return m_functions; }

    // C_CloseSession when open; its result is not examined. Never throws.
    void close() noexcept;

private:
    friend class QmodContext;
    CK_FUNCTION_LIST_PTR m_functions;
    CK_SESSION_HANDLE m_handle = 0;
    bool m_notOpen = true;
};

// The module layer's context for one device operation: carries the log target
// and makes sure the process-wide random generator is seeded.
class QmodContext
{
public:
    // Seeds the shared CTR-DRBG when no earlier context has; throws
    // std::runtime_error("Failed to initialize rnd.") when seeding fails, and
    // the next context then tries again.
    explicit QmodContext(meridian::ILogTarget& log);

    // Opens a session on the slot (closing the one the holder had) without
    // logging in. On failure error holds "Failed to open session." and a
    // warning is logged.
    CK_RV rvOpenSession(QmodSession& session, std::string& error, CK_SLOT_ID slot, CK_FLAGS flags);

    // Opens a session on the slot as rvOpenSession does and logs the user in.
    // CKR_OK also when the token says the user is already logged in. On
    // failure error holds "Failed to open session." or "qMOD Login failed."
    // and a warning is logged.
    CK_RV rvLogin(QmodSession& session, std::string& error, CK_SLOT_ID slot, const std::string& pin,
                  CK_USER_TYPE userType, CK_FLAGS flags);
    // The same for a token with a PIN pad (CKF_PROTECTED_AUTHENTICATION_PATH):
    // C_Login gets no PIN (NULL_PTR, 0), and the module asks the person on the
    // reader's keypad; the call returns once they have typed, cancelled, or
    // the pad timed out.
    CK_RV rvLoginOnPad(QmodSession& session, std::string& error, CK_SLOT_ID slot, CK_USER_TYPE userType,
                       CK_FLAGS flags);

    // One search for objects with this label and class: at most count handles,
    // count is set to the number found. C_FindObjectsFinal follows whenever
    // C_FindObjectsInit succeeded.
    CK_RV rvFindByLabelAndClass(QmodSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                                CK_ULONG& count, const std::string& label);

    // The same search for any template.
    CK_RV rvFindObjects(QmodSession& session, CK_ATTRIBUTE* findTemplate, CK_ULONG templateSize,
                        CK_OBJECT_HANDLE* handles, CK_ULONG& count);

    // How many times the shared generator has been seeded since the process
    // started or the entropy source was last set.
    static unsigned seedCount();

    // Tests replace the entropy source to make seeding fail; null restores
    // mbedTLS' own collector. Either way the next context seeds afresh.
    using EntropyFunction = int (*)(void* state, unsigned char* output, size_t length);
    static void setEntropyFunctionForTesting(EntropyFunction function);

    // Back to a fresh process: the generator unseeded, the count at zero and
    // mbedTLS' own entropy collector in place.
    static void resetForTesting();

private:
    // CKR_OK for a login that holds (already logged in included); otherwise
    // the text and the warning record of a refused one.
    CK_RV loginResult(CK_RV rv, std::string& error);

    meridian::ILogTarget* m_log;
};
