#pragma once

#include "qmod-shared-lib/src/qmod.h"

#include <p11-kit/pkcs11.h>

#include <mutex>

// One C_Initialize ... C_Finalize bracket: the one way module work is done in
// this process, by the device operations and by the support report alike.
// It holds the process-wide module lock (qmodExclusive) from construction to
// destruction, so brackets run one at a time whichever thread opens them;
// sessions (QmodSession) live inside one and close before it finalises.
//
// Made before C_Initialize is called, so that a caller can refuse work on
// its own grounds first and still finalise on every path once it initialised.
class QmodBracket
{
public:
    // Which C_Initialize calls C_Finalize follows.
    enum class Finalize
    {
        // Every one, a failed one too: the device operations, so that
        // whatever happened the next one starts on a finalised library.
        Always,
        // Only one that succeeded: a library that refused, or that was
        // initialised already, is not this bracket's to finalise (the report).
        OwnInitialize,
    };

    explicit QmodBracket(Finalize finalize = Finalize::Always);
    ~QmodBracket();
    QmodBracket(const QmodBracket&) = delete;
    QmodBracket& operator=(const QmodBracket&) = delete;

    // Whether a function list is there to call through; when not, the
    // loader's result says why (qmodLoadResult) and nothing is ever called.
    bool loaded() const { return m_functions != nullptr; }
    QmodLoad load() const;

    // The list every call inside the bracket goes through: the process's,
    // traced when the user's module trace is on or this thread has a trace sink. Null
    // when nothing is loaded.
    CK_FUNCTION_LIST_PTR functions() const { return m_functions; }

    // C_Initialize with a null argument, once; its result. Without a library,
    // CKR_GENERAL_ERROR and no call.
    CK_RV initialize();

private:
    std::unique_lock<std::recursive_mutex> m_exclusive;
    CK_FUNCTION_LIST_PTR m_functions;
    Finalize m_finalize;
    bool m_initializeCalled = false;
    CK_RV m_initialized = CKR_GENERAL_ERROR;
};
