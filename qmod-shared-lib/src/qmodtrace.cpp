/*
 * Puts a second function list in front of a loaded PKCS#11 module: its entries time the real call,
 * then write one record to the log and, if the calling thread has a sink, to that sink too.
 * TracedList copies the real list, replaces the entries with forwarders and remembers where they
 * forward; RealList leads back. The process-wide setting swaps the pointer held by
 * qmodFunctionList, while a ScopedSink changes the choice for its own thread. Both share one
 * traced list and one real pointer, so tracing another module also redirects traced pointers
 * handed out earlier.
 */
#include "qmod-shared-lib/src/qmodtrace.h"

#include "qmod-shared-lib/src/qmod.h"

#include <wx/log.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qmodtrace {

namespace {

struct KnownCode
{
    CK_RV code;
    const char* name;
};

// The # operator takes the argument before macro expansion, so the text is the constant's name and
// not its number, and the two cannot drift apart.
#define KNOWN(code)                                                                                                    \
    {                                                                                                                  \
        code, #code                                                                                                    \
    }
// The codes the standard defines, as p11-kit's header names them; nothing in
// p11-kit gives a code's name (p11_kit_strerror gives a sentence).
constexpr KnownCode kKnownCodes[] = {
    KNOWN(CKR_OK),
    KNOWN(CKR_CANCEL),
    KNOWN(CKR_HOST_MEMORY),
    KNOWN(CKR_SLOT_ID_INVALID),
    KNOWN(CKR_GENERAL_ERROR),
    KNOWN(CKR_FUNCTION_FAILED),
    KNOWN(CKR_ARGUMENTS_BAD),
    KNOWN(CKR_NO_EVENT),
    KNOWN(CKR_NEED_TO_CREATE_THREADS),
    KNOWN(CKR_CANT_LOCK),
    KNOWN(CKR_ATTRIBUTE_READ_ONLY),
    KNOWN(CKR_ATTRIBUTE_SENSITIVE),
    KNOWN(CKR_ATTRIBUTE_TYPE_INVALID),
    KNOWN(CKR_ATTRIBUTE_VALUE_INVALID),
    KNOWN(CKR_ACTION_PROHIBITED),
    KNOWN(CKR_DATA_INVALID),
    KNOWN(CKR_DATA_LEN_RANGE),
    KNOWN(CKR_DEVICE_ERROR),
    KNOWN(CKR_DEVICE_MEMORY),
    KNOWN(CKR_DEVICE_REMOVED),
    KNOWN(CKR_ENCRYPTED_DATA_INVALID),
    KNOWN(CKR_ENCRYPTED_DATA_LEN_RANGE),
    KNOWN(CKR_FUNCTION_CANCELED),
    KNOWN(CKR_FUNCTION_NOT_PARALLEL),
    KNOWN(CKR_FUNCTION_NOT_SUPPORTED),
    KNOWN(CKR_KEY_HANDLE_INVALID),
    KNOWN(CKR_KEY_SIZE_RANGE),
    KNOWN(CKR_KEY_TYPE_INCONSISTENT),
    KNOWN(CKR_KEY_NOT_NEEDED),
    KNOWN(CKR_KEY_CHANGED),
    KNOWN(CKR_KEY_NEEDED),
    KNOWN(CKR_KEY_INDIGESTIBLE),
    KNOWN(CKR_KEY_FUNCTION_NOT_PERMITTED),
    KNOWN(CKR_KEY_NOT_WRAPPABLE),
    KNOWN(CKR_KEY_UNEXTRACTABLE),
    KNOWN(CKR_MECHANISM_INVALID),
    KNOWN(CKR_MECHANISM_PARAM_INVALID),
    KNOWN(CKR_OBJECT_HANDLE_INVALID),
    KNOWN(CKR_OPERATION_ACTIVE),
    KNOWN(CKR_OPERATION_NOT_INITIALIZED),
    KNOWN(CKR_PIN_INCORRECT),
    KNOWN(CKR_PIN_INVALID),
    KNOWN(CKR_PIN_LEN_RANGE),
    KNOWN(CKR_PIN_EXPIRED),
    KNOWN(CKR_PIN_LOCKED),
    KNOWN(CKR_SESSION_CLOSED),
    KNOWN(CKR_SESSION_COUNT),
    KNOWN(CKR_SESSION_HANDLE_INVALID),
    KNOWN(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    KNOWN(CKR_SESSION_READ_ONLY),
    KNOWN(CKR_SESSION_EXISTS),
    KNOWN(CKR_SESSION_READ_ONLY_EXISTS),
    KNOWN(CKR_SESSION_READ_WRITE_SO_EXISTS),
    KNOWN(CKR_SIGNATURE_INVALID),
    KNOWN(CKR_SIGNATURE_LEN_RANGE),
    KNOWN(CKR_TEMPLATE_INCOMPLETE),
    KNOWN(CKR_TEMPLATE_INCONSISTENT),
    KNOWN(CKR_TOKEN_NOT_PRESENT),
    KNOWN(CKR_TOKEN_NOT_RECOGNIZED),
    KNOWN(CKR_TOKEN_WRITE_PROTECTED),
    KNOWN(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    KNOWN(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    KNOWN(CKR_USER_ALREADY_LOGGED_IN),
    KNOWN(CKR_USER_NOT_LOGGED_IN),
    KNOWN(CKR_USER_PIN_NOT_INITIALIZED),
    KNOWN(CKR_USER_TYPE_INVALID),
    KNOWN(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    KNOWN(CKR_USER_TOO_MANY_TYPES),
    KNOWN(CKR_WRAPPED_KEY_INVALID),
    KNOWN(CKR_WRAPPED_KEY_LEN_RANGE),
    KNOWN(CKR_WRAPPING_KEY_HANDLE_INVALID),
    KNOWN(CKR_WRAPPING_KEY_SIZE_RANGE),
    KNOWN(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    KNOWN(CKR_RANDOM_SEED_NOT_SUPPORTED),
    KNOWN(CKR_RANDOM_NO_RNG),
    KNOWN(CKR_DOMAIN_PARAMS_INVALID),
    KNOWN(CKR_CURVE_NOT_SUPPORTED),
    KNOWN(CKR_BUFFER_TOO_SMALL),
    KNOWN(CKR_SAVED_STATE_INVALID),
    KNOWN(CKR_INFORMATION_SENSITIVE),
    KNOWN(CKR_STATE_UNSAVEABLE),
    KNOWN(CKR_CRYPTOKI_NOT_INITIALIZED),
    KNOWN(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    KNOWN(CKR_MUTEX_BAD),
    KNOWN(CKR_MUTEX_NOT_LOCKED),
    KNOWN(CKR_NEW_PIN_MODE),
    KNOWN(CKR_NEXT_OTP),
    KNOWN(CKR_EXCEEDED_MAX_ITERATIONS),
    KNOWN(CKR_FIPS_SELF_TEST_FAILED),
    KNOWN(CKR_LIBRARY_LOAD_FAILED),
    KNOWN(CKR_PIN_TOO_WEAK),
    KNOWN(CKR_PUBLIC_KEY_INVALID),
    KNOWN(CKR_FUNCTION_REJECTED),
};
#undef KNOWN

// Points into the innermost ScopedSink living on this thread; null when there is none.
thread_local ScopedSink::Sink* t_sink = nullptr;
// Holds the setting alone. A change reaches the calls through ApplyModuleTrace, which swaps the
// process's list.
std::atomic<bool> g_moduleTrace{false};

// The list the traced entries forward to. Written when a loaded list is first
// traced (after the load, by the setting or by the first bracket of a report),
// before any call goes through the traced list.
std::atomic<CK_FUNCTION_LIST_PTR> g_real{nullptr};
// Its address is also the mark by which TracedList and RealList recognise a list that is already
// traced.
CK_FUNCTION_LIST g_traced;

// Must not run before TracedList has set g_real, since the pointer is not checked. The entries
// that call it are handed out after that.
CK_FUNCTION_LIST& real()
{
    return *g_real.load();
}

// What a call concerns, read from its first argument.
enum class Subject
{
    None,
    Slot,
    Session,
};

// Slots print in decimal and sessions in hex: handle 26 gives " slot 26" or " session 0x1a". The
// leading space lets writeRecord join the parts as they are, and None gives an empty text.
std::string subjectText(Subject subject, CK_ULONG handle)
{
    char text[64] = {};
    if (subject == Subject::Slot)
        std::snprintf(text, sizeof text, " slot %lu", static_cast<unsigned long>(handle));
    else if (subject == Subject::Session)
        std::snprintf(text, sizeof text, " session 0x%lx", static_cast<unsigned long>(handle));
    return text;
}

// A record reads, for example, "PKCS#11 C_Login session 0x1: 0xa0 CKR_PIN_INCORRECT (1500 us)".
void writeRecord(const char* function, const std::string& subject, CK_RV rv, std::chrono::steady_clock::duration took,
                 const std::string& detail)
{
    // Whole microseconds: a decimal point would follow the user's locale.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const std::string record =
        std::string("PKCS#11 ") + function + subject + detail + ": " + RvText(rv) + " (" + std::to_string(us) + " us)";
    wxLogMessage("%s", wxString::FromUTF8(record));
    // The second test skips a ScopedSink made with an empty function, which would throw when
    // called. The sink runs before the traced call returns to its caller, so a slow sink delays
    // that caller.
    if (t_sink && *t_sink)
        (*t_sink)(record);
}

// Declared without a body, so an entry whose type does not fit the specialisation below, such as
// one not returning CK_RV, fails to compile.
template <typename Function>
struct Tracer;

template <typename First, typename... Rest>
struct Tracer<CK_RV (*)(First, Rest...)>
{
    // A function list holds bare function pointers with no room for state, so the member to call,
    // its name and its kind of subject are template arguments. Each entry thus gets a static
    // function of its own.
    template <CK_RV (*CK_FUNCTION_LIST::*Member)(First, Rest...), const char* Name, Subject Kind>
    static CK_RV call(First first, Rest... rest)
    {
        const auto start = std::chrono::steady_clock::now();
        const CK_RV rv = (real().*Member)(first, rest...);
        // Taken before any text is built, so the time covers the module's work and not the
        // logging.
        const auto took = std::chrono::steady_clock::now() - start;
        std::string subject;
        // A pointer as first argument, as in C_Initialize, has no handle to cast, and the branch
        // is dropped at compile time. C_WaitForSlotEvent starts with an integer flag word, which
        // is why Subject::None must still yield an empty text.
        if constexpr (std::is_integral_v<First>)
            subject = subjectText(Kind, static_cast<CK_ULONG>(first));
        writeRecord(Name, subject, rv, took, std::string());
        return rv;
    }
};

// Signing names the lengths, never the bytes.
constexpr char kSignName[] = "C_Sign";
// Written by hand because the generic forwarder passes no detail. Its signature must match the
// C_Sign entry, to which fillTracedList assigns it.
CK_RV tracedSign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signatureLength)
{
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = real().C_Sign(session, data, dataLength, signature, signatureLength);
    const auto took = std::chrono::steady_clock::now() - start;
    char detail[96] = {};
    // The signature length is read after the call, so it is the module's answer: with a null
    // signature buffer, the size needed. A null length pointer shows as 0.
    std::snprintf(detail, sizeof detail, " data %lu bytes, signature %lu bytes", static_cast<unsigned long>(dataLength),
                  signatureLength ? static_cast<unsigned long>(*signatureLength) : 0UL);
    writeRecord(kSignName, subjectText(Subject::Session, session), rv, took, detail);
    return rv;
}

// One name constant per entry, for the template argument.
#define TRACE_NAME(name) constexpr char k_##name[] = #name;
// clang-format off
#define FOR_EACH_ENTRY(X, S, T) \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetFunctionList) X(C_GetSlotList) S(C_GetSlotInfo) \
    S(C_GetTokenInfo) S(C_GetMechanismList) S(C_GetMechanismInfo) S(C_InitToken) T(C_InitPIN) T(C_SetPIN) \
    S(C_OpenSession) T(C_CloseSession) S(C_CloseAllSessions) T(C_GetSessionInfo) T(C_GetOperationState) \
    T(C_SetOperationState) T(C_Login) T(C_Logout) T(C_CreateObject) T(C_CopyObject) T(C_DestroyObject) \
    T(C_GetObjectSize) T(C_GetAttributeValue) T(C_SetAttributeValue) T(C_FindObjectsInit) T(C_FindObjects) \
    T(C_FindObjectsFinal) T(C_EncryptInit) T(C_Encrypt) T(C_EncryptUpdate) T(C_EncryptFinal) T(C_DecryptInit) \
    T(C_Decrypt) T(C_DecryptUpdate) T(C_DecryptFinal) T(C_DigestInit) T(C_Digest) T(C_DigestUpdate) \
    T(C_DigestKey) T(C_DigestFinal) T(C_SignInit) T(C_SignUpdate) T(C_SignFinal) T(C_SignRecoverInit) \
    T(C_SignRecover) T(C_VerifyInit) T(C_Verify) T(C_VerifyUpdate) T(C_VerifyFinal) T(C_VerifyRecoverInit) \
    T(C_VerifyRecover) T(C_DigestEncryptUpdate) T(C_DecryptDigestUpdate) T(C_SignEncryptUpdate) \
    T(C_DecryptVerifyUpdate) T(C_GenerateKey) T(C_GenerateKeyPair) T(C_WrapKey) T(C_UnwrapKey) T(C_DeriveKey) \
    T(C_SeedRandom) T(C_GenerateRandom) T(C_GetFunctionStatus) T(C_CancelFunction) X(C_WaitForSlotEvent)
// clang-format on
FOR_EACH_ENTRY(TRACE_NAME, TRACE_NAME, TRACE_NAME)

template <typename Function>
struct PointerTracer
{
    // The entry's pointer type selects the Tracer specialisation, which takes the argument types
    // from it, so no signature is repeated here.
    template <Function CK_FUNCTION_LIST::*Member, const char* Name, Subject Kind>
    static constexpr Function entry()
    {
        return &Tracer<Function>::template call<Member, Name, Kind>;
    }
};

// The first argument of these is a slot, a session or nothing to name
// (a pointer, a flag word).
#define TRACE_NONE(name)                                                                                               \
    list.name = PointerTracer<CK_##name>::entry<&CK_FUNCTION_LIST::name, k_##name, Subject::None>();
#define TRACE_SLOT(name)                                                                                               \
    list.name = PointerTracer<CK_##name>::entry<&CK_FUNCTION_LIST::name, k_##name, Subject::Slot>();
#define TRACE_SESSION(name)                                                                                            \
    list.name = PointerTracer<CK_##name>::entry<&CK_FUNCTION_LIST::name, k_##name, Subject::Session>();

void fillTracedList(CK_FUNCTION_LIST& list)
{
    // The three macros go to the X, S and T entries in that order. C_Sign is not in
    // FOR_EACH_ENTRY, so without the assignment below it would keep the module's own pointer and
    // go unrecorded.
    FOR_EACH_ENTRY(TRACE_NONE, TRACE_SLOT, TRACE_SESSION)
    list.C_Sign = &tracedSign;
}

} // namespace

// The table is searched first, and the maker's range is tried after it: 0x80000003 gives
// "CKR_VENDOR_DEFINED+0x3". An unknown code below that range gives an empty string, which RvText
// relies on.
std::string RvName(CK_RV rv)
{
    for (const KnownCode& known : kKnownCodes)
    {
        if (known.code == rv)
            return known.name;
    }
    if (rv >= CKR_VENDOR_DEFINED)
    {
        char text[48] = {};
        std::snprintf(text, sizeof text, "CKR_VENDOR_DEFINED+0x%lx",
                      static_cast<unsigned long>(rv - CKR_VENDOR_DEFINED));
        return text;
    }
    return std::string();
}

std::string RvText(CK_RV rv)
{
    char code[32] = {};
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rv));
    const std::string name = RvName(rv);
    // A code without a name is given as hex alone, with no trailing space.
    return name.empty() ? std::string(code) : std::string(code) + " " + name;
}

CK_FUNCTION_LIST_PTR TracedList(CK_FUNCTION_LIST_PTR realList)
{
    if (!realList)
        return nullptr;
    // Without this test the traced list would become its own real list, and each forwarder would
    // call itself without end.
    if (realList == &g_traced)
        return realList;
    // Compared by address, so asking again for the same module's list leaves the copy as it is.
    if (g_real.load() != realList)
    {
        // Entries this file does not trace (none today) forward untouched.
        std::memcpy(&g_traced, realList, sizeof g_traced);
        // Replaces the copied function pointers; the version field stays as the module gave it.
        fillTracedList(g_traced);
        g_real = realList;
    }
    return &g_traced;
}

// Null and untraced lists come back unchanged, so a caller need not know which kind it holds.
CK_FUNCTION_LIST_PTR RealList(CK_FUNCTION_LIST_PTR list)
{
    return list == &g_traced ? g_real.load() : list;
}

void SetModuleTrace(bool on)
{
    // Set before the call below, which reads it. With no module loaded only the flag changes, and
    // iFindAndLoadLib applies it after its search.
    g_moduleTrace = on;
    ApplyModuleTrace();
}

bool ModuleTraceOn()
{
    return g_moduleTrace;
}

void ApplyModuleTrace()
{
    // A reference, so the assignment below changes the process's own pointer.
    CK_FUNCTION_LIST_PTR& list = qmodFunctionList();
    if (!list)
        return;
    // Going through RealList first makes this repeatable from either state: on twice still
    // forwards to the module, and off restores the module's own list.
    list = g_moduleTrace ? TracedList(RealList(list)) : RealList(list);
}

CK_FUNCTION_LIST_PTR ListForThisThread(CK_FUNCTION_LIST_PTR list)
{
    // Without a sink the list passes as it came, which is already the traced one while the setting
    // is on. The process's pointer is not touched.
    return t_sink ? TracedList(RealList(list)) : list;
}

ScopedSink::ScopedSink(Sink sink) : m_sink(std::move(sink)), m_previous(t_sink)
{
    // The address of a member is stored, so the object must stay where it is while it lives. An
    // outer sink gets no records until this one ends.
    t_sink = &m_sink;
}

// Sinks must end in the reverse order of their making and on the thread that made them, as t_sink
// is per thread; local variables do both.
ScopedSink::~ScopedSink()
{
    t_sink = m_previous;
}

} // namespace qmodtrace
