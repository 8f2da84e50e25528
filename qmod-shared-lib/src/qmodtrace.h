#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>

// A trace of module calls for the cases that nothing else explains: each
// call through the traced function list writes one log record with the
// function, the slot or session it concerns, the result in hex with its name
// and the time it took. Never an argument's bytes: a PIN, a hash or a
// signature shows only as a length, where it shows at all.
namespace qmodtrace {

// The standard's name of a result code ("CKR_PIN_INCORRECT"); a code of a
// maker's own range shows as "CKR_VENDOR_DEFINED+0x..."; an unknown one as
// empty.
std::string RvName(CK_RV rv);
// "0xa0 CKR_PIN_INCORRECT": the code in hex, then its name when it has one.
std::string RvText(CK_RV rv);

// A function list whose every entry forwards to real's and writes one
// record. There is one module per process, so there is one traced list; it
// forwards to the real list it was last made for.
CK_FUNCTION_LIST_PTR TracedList(CK_FUNCTION_LIST_PTR real);
// The real list behind a list: the list itself when it is not the traced one.
CK_FUNCTION_LIST_PTR RealList(CK_FUNCTION_LIST_PTR list);

// The trace of every module call (the user's setting): while on, the process's
// function list (qmodFunctionList) is the traced one, from now on and after
// every later load. Switched on the thread that makes the device calls.
void SetModuleTrace(bool on);
bool ModuleTraceOn();
// Applies the setting to the process's function list; the loader calls it
// after each load.
void ApplyModuleTrace();

// The list a bracket opened on this thread calls through: the traced one
// while a ScopedSink lives on this thread, else list as it is.
CK_FUNCTION_LIST_PTR ListForThisThread(CK_FUNCTION_LIST_PTR list);

// While one lives, the brackets opened on this thread (QmodBracket) call
// through the traced list whatever the user's setting, and the records of calls
// made on this thread also go to this sink (besides the log), for a report
// that shows its own calls.
class ScopedSink
{
public:
    using Sink = std::function<void(const std::string& record)>;
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink m_sink;
    Sink* m_previous;
};

} // namespace qmodtrace
