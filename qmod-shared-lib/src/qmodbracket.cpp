/*
 * Opens and ends one stretch of module work, with the recorded C_Initialize call and its result
 * deciding whether the destructor finalises.
 */
#include "qmod-shared-lib/src/qmodbracket.h"

#include "qmod-shared-lib/src/qmodtrace.h"

// m_exclusive is declared first, so the lock is held before the function list is read and until
// the destructor body has finished.
QmodBracket::QmodBracket(Finalize finalize)
    : m_exclusive(qmodExclusive()), m_functions(qmodtrace::ListForThisThread(qmodFunctionList())), m_finalize(finalize)
{
}

QmodBracket::~QmodBracket()
{
    if (!m_initializeCalled)
        return;
    if (m_finalize == Finalize::Always || m_initialized == CKR_OK)
        m_functions->C_Finalize(nullptr);
}

QmodLoad QmodBracket::load() const
{
    return m_functions ? QmodLoad::Loaded : qmodLoadResult();
}

CK_RV QmodBracket::initialize()
{
    if (!m_functions || m_initializeCalled)
        return m_initialized;
    m_initializeCalled = true;
    m_initialized = m_functions->C_Initialize(nullptr);
    return m_initialized;
}
