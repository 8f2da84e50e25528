// A software PKCS#11 module standing in for the maker's qmod library: one
// P-256 key pair labelled "korvanta" on a software token, with every fault the
// application must survive selectable through QMOD_STANDIN_CONFIG.

#include "tools/qmod-standin/standin_config.h"
#include "tools/qmod-standin/standin_key.h"

#include <mbedtls/sha256.h>

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// slots() counts up from here. With a blank token in front, that one is slot 1 and the first token
// with the key is slot 2.
constexpr CK_SLOT_ID kFirstSlot = 1;
// Private keys take consecutive handles from here. The configuration allows at most 64 of them, so
// they end at 64 and cannot meet the public key's 100; raising that limit means moving the handles
// below.
constexpr CK_OBJECT_HANDLE kFirstPrivateKey = 1;
constexpr CK_OBJECT_HANDLE kPublicKey = 100;
constexpr CK_OBJECT_HANDLE kStrayPublicKey = 101;
constexpr CK_OBJECT_HANDLE kCertificate = 200;
// The label of the private keys and of the stray public key. The token's own public key and its
// certificate take theirs from the configuration.
constexpr char kLabel[] = "korvanta";
// DER of the OIDs prime256v1 (1.2.840.10045.3.1.7) and secp384r1 (1.3.132.0.34).
const Bytes kP256Params = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kP384Params = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};

// Never stored: slots() derives the list from the configuration each time it is needed. A blank
// token is present but not initialised, and an empty reader is neither.
struct Slot
{
    CK_SLOT_ID id;
    bool tokenPresent;
    bool initialised;
};

// Attribute values are kept as the raw bytes that C_GetAttributeValue copies out and
// C_FindObjectsInit compares. isPrivate decides visibility, so it has to agree with the
// CKA_PRIVATE stored beside it.
struct Object
{
    bool isPrivate;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::set<CK_ATTRIBUTE_TYPE> sensitive; // present, but C_GetAttributeValue gives CKR_ATTRIBUTE_SENSITIVE
};

// Searching and signing are separate operations, each with its own flag, so one session can have
// both open. found is the list of handles that C_FindObjectsInit collected, and foundPosition is
// how far C_FindObjects has handed it out.
struct Session
{
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    bool findActive = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPosition = 0;
    bool signActive = false;
};

// Kept in memory and written out as a whole by writeCounters; the file is never read back.
struct Counters
{
    unsigned long initializeCalls = 0;
    unsigned long finalizeCalls = 0;
    long openSessions = 0;
    unsigned long loginCalls = 0;
    unsigned long padEntries = 0;
};

// All state of the loaded library, guarded by mutex. Keys, objects, sessions and logins live from
// C_Initialize to C_Finalize, while the configuration, the counters and the next session handle
// outlast both.
struct Module
{
    std::string countersFile; // the counters below belong to this file
    std::recursive_mutex mutex;
    // Read again only while the module is not initialised, so it cannot change under open
    // sessions.
    standin::Config config;
    bool initialised = false;
    std::unique_ptr<standin::Key> key;
    std::unique_ptr<standin::Key> strayKey; // another key pair, for a public key that is not the token's
    std::map<CK_OBJECT_HANDLE, Object> objects;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Not reset by C_Finalize, so a handle from before it is not given out again and is answered
    // with CKR_SESSION_HANDLE_INVALID.
    CK_SESSION_HANDLE nextSession = 1;
    // Login belongs to the slot, not the session: one C_Login opens the private objects to every
    // session on the same token, as PKCS#11 has it.
    std::set<CK_SLOT_ID> loggedIn;
    Counters counters;
};

// A local static is built at the first call, and C++ makes that construction thread-safe, so no
// exported function depends on the order of static initialisation.
Module& module()
{
    static Module instance;
    return instance;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Counts belong to the counters file: a configuration that names another
// file (the next test) starts them again at zero.
void followCountersFile(Module& m)
{
    if (m.config.countersFile == m.countersFile)
        return;
    m.countersFile = m.config.countersFile;
    m.counters = Counters();
}

// Rewrites the whole file each time, so a reader finds totals and not a log. The caller holds the
// lock. A file that cannot be opened is passed over: counting never changes the result of a
// PKCS#11 call.
void writeCounters(const Module& m)
{
    if (m.config.countersFile.empty())
        return;
    if (FILE* file = std::fopen(m.config.countersFile.c_str(), "w"))
    {
        std::fprintf(file, "initialize=%lu\nfinalize=%lu\nopen_sessions=%ld\nlogin=%lu\npad_entries=%lu\n",
                     m.counters.initializeCalls, m.counters.finalizeCalls, m.counters.openSessions,
                     m.counters.loginCalls, m.counters.padEntries);
        std::fclose(file);
    }
}

// The order gives the ids. blank_token=1 with tokens=2 yields slot 1 blank and slots 2 and 3 with
// the key; tokens=0 without a blank token yields slot 1 with no token in it. The list is therefore
// never empty.
std::vector<Slot> slots(const standin::Config& config)
{
    std::vector<Slot> result;
    CK_SLOT_ID id = kFirstSlot;
    if (config.blankToken)
        result.push_back({id++, true, false});
    for (unsigned i = 0; i < config.tokens; ++i)
        result.push_back({id++, true, true});
    if (result.empty())
        result.push_back({id, false, false}); // a reader with nothing inserted
    return result;
}

// Returns a copy, because the list it searches is a temporary that is gone after the loop.
std::optional<Slot> findSlot(const standin::Config& config, CK_SLOT_ID id)
{
    for (const Slot& slot : slots(config))
        if (slot.id == id)
            return slot;
    return std::nullopt;
}

// PKCS#11 text fields have a fixed width, are filled up with blanks and carry no terminating zero.
// Text longer than the field is cut.
void padded(CK_UTF8CHAR* field, size_t size, const std::string& text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Copies the value's memory as it lies, in the machine's byte order, which is how PKCS#11 passes
// numbers in attributes. The size follows T, so callers first convert constants to the attribute's
// own type, such as CK_OBJECT_CLASS; a plain int would have another length and never match a
// search.
template <typename T>
Bytes bytesOf(const T& value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    return Bytes(p, p + sizeof value);
}

// CK_BBOOL is a single byte, so the bool is not passed through bytesOf.
Bytes boolean(bool value)
{
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

// CKA_EC_POINT as the standard has it: the DER OCTET STRING of the point.
Bytes wrapped(const Bytes& point)
{
    Bytes value(2 + point.size());
    value[0] = 0x04;
    // One length byte is enough in DER up to 127. An uncompressed P-256 point of 65 bytes gives 04
    // 41 and 67 bytes in all, a P-384 point of 97 bytes gives 04 61.
    value[1] = static_cast<unsigned char>(point.size());
    std::copy(point.begin(), point.end(), value.begin() + 2);
    return value;
}

// Shared by the token's key and the stray one, so the two differ only in the label, id, curve and
// point passed in.
Object publicKeyObject(const Bytes& label, const Bytes& id, const Bytes& params, const Bytes& ecPoint)
{
    Object pub{false, {}, {}};
    pub.attributes[CKA_CLASS] = bytesOf(CK_OBJECT_CLASS(CKO_PUBLIC_KEY));
    pub.attributes[CKA_KEY_TYPE] = bytesOf(CK_KEY_TYPE(CKK_EC));
    pub.attributes[CKA_LABEL] = label;
    pub.attributes[CKA_ID] = id;
    pub.attributes[CKA_TOKEN] = boolean(true);
    pub.attributes[CKA_PRIVATE] = boolean(false);
    pub.attributes[CKA_VERIFY] = boolean(true);
    pub.attributes[CKA_EC_PARAMS] = params;
    pub.attributes[CKA_EC_POINT] = ecPoint;
    // Stored as false and not left out: a missing attribute would be answered with
    // CKR_ATTRIBUTE_TYPE_INVALID.
    for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_WRAP, CKA_DERIVE, CKA_MODIFIABLE})
        pub.attributes[type] = boolean(false);
    pub.attributes[CKA_LOCAL] = boolean(true);
    return pub;
}

// The token's public key as the configuration asks it to be shown.
Object tokenPublicKey(Module& m)
{
    using standin::EcPointForm;
    const standin::Config& c = m.config;
    const Bytes label(c.publicKeyLabel.begin(), c.publicKeyLabel.end());
    // Returns before the point form is looked at, so with the P-384 curve the point is always
    // wrapped and uncompressed, whatever ec_point says.
    if (c.publicKeyP384)
        return publicKeyObject(label, c.publicKeyId, kP384Params, wrapped(m.key->publicPointOnP384()));
    // The form is split into two independent questions, compressed or not and bare or wrapped.
    // Unreadable answers no to both and so starts as the default form.
    const bool compressed = c.ecPoint == EcPointForm::WrappedCompressed || c.ecPoint == EcPointForm::BareCompressed;
    const Bytes point = m.key->publicPoint(compressed);
    const bool bare = c.ecPoint == EcPointForm::Bare || c.ecPoint == EcPointForm::BareCompressed;
    Object pub = publicKeyObject(label, c.publicKeyId, kP256Params, bare ? point : wrapped(point));
    // The value stays in the object and is only marked. That makes C_GetAttributeValue answer
    // CKR_ATTRIBUTE_SENSITIVE, where a removed attribute would give CKR_ATTRIBUTE_TYPE_INVALID.
    if (c.ecPoint == EcPointForm::Unreadable)
        pub.sensitive.insert(CKA_EC_POINT);
    return pub;
}

// Builds one set of objects that all initialised tokens share; visibleObject decides per session
// what shows. m.key must be loaded and m.strayKey settled beforehand, since the points and the
// certificate are computed here.
void buildObjects(Module& m)
{
    m.objects.clear();
    // The size counts the terminating zero, which must not become part of the label or searches
    // for it would fail.
    const Bytes label(kLabel, kLabel + sizeof kLabel - 1);

    // All private key objects stand for the same scalar in m.key. With keys=2 they have handles 1
    // and 2 and, by default, the ids 01 and 02, while their signatures verify against the same
    // public key.
    for (unsigned i = 0; i < m.config.keys; ++i)
    {
        Object key{true, {}, {}};
        key.attributes[CKA_CLASS] = bytesOf(CK_OBJECT_CLASS(CKO_PRIVATE_KEY));
        key.attributes[CKA_KEY_TYPE] = bytesOf(CK_KEY_TYPE(CKK_EC));
        key.attributes[CKA_LABEL] = label;
        // Three cases: numbered ids by default, one configured id shared by all the keys, or no
        // CKA_ID at all when the configured one is empty.
        if (!m.config.privateKeyIdSet)
            key.attributes[CKA_ID] = Bytes{static_cast<unsigned char>(i + 1)};
        else if (!m.config.privateKeyId.empty())
            key.attributes[CKA_ID] = m.config.privateKeyId;
        key.attributes[CKA_TOKEN] = boolean(true);
        key.attributes[CKA_PRIVATE] = boolean(true);
        key.attributes[CKA_SIGN] = boolean(true);
        key.attributes[CKA_SENSITIVE] = boolean(true);
        key.attributes[CKA_EXTRACTABLE] = boolean(false);
        // False means that one login serves any number of signatures; C_Sign asks for no new PIN
        // in between.
        key.attributes[CKA_ALWAYS_AUTHENTICATE] = boolean(false);
        key.attributes[CKA_EC_PARAMS] = kP256Params;
        for (CK_ATTRIBUTE_TYPE type : {CKA_DECRYPT, CKA_UNWRAP, CKA_DERIVE, CKA_MODIFIABLE})
            key.attributes[type] = boolean(false);
        for (CK_ATTRIBUTE_TYPE type : {CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL})
            key.attributes[type] = boolean(true);
        m.objects[kFirstPrivateKey + i] = key;
    }
    if (m.config.publicKey)
        m.objects[kPublicKey] = tokenPublicKey(m);
    // C_Initialize creates strayKey only when the configuration asks for it, so the pointer
    // doubles as the switch.
    if (m.strayKey)
        m.objects[kStrayPublicKey] =
            publicKeyObject(label, m.config.strayPublicKeyId, kP256Params, wrapped(m.strayKey->publicPoint()));

    if (m.config.certificate)
    {
        Object cert{false, {}, {}};
        cert.attributes[CKA_CLASS] = bytesOf(CK_OBJECT_CLASS(CKO_CERTIFICATE));
        cert.attributes[CKA_CERTIFICATE_TYPE] = bytesOf(CK_CERTIFICATE_TYPE(CKC_X_509));
        // Label and id are the public key's settings, so the certificate can be matched to it.
        // They apply even when the public key object itself is not shown.
        cert.attributes[CKA_LABEL] = Bytes(m.config.publicKeyLabel.begin(), m.config.publicKeyLabel.end());
        cert.attributes[CKA_ID] = m.config.publicKeyId;
        cert.attributes[CKA_TOKEN] = boolean(true);
        cert.attributes[CKA_PRIVATE] = boolean(false);
        // Made from the P-256 pair, also when the public key object shows a P-384 point. If it
        // cannot be written, the value is present but empty.
        cert.attributes[CKA_VALUE] = m.key->certificate();
        m.objects[kCertificate] = cert;
    }
}

// The pointer leads into the map and holds until that session is erased. Opening other sessions
// does not move it, because std::map keeps its nodes in place. Use it only under the lock.
Session* findSession(Module& m, CK_SESSION_HANDLE handle)
{
    const auto found = m.sessions.find(handle);
    return found == m.sessions.end() ? nullptr : &found->second;
}

// An object the session may see: the token must be initialised, and private
// objects only show after login.
const Object* visibleObject(Module& m, const Session& session, CK_OBJECT_HANDLE handle)
{
    const std::optional<Slot> slot = findSlot(m.config, session.slot);
    if (!slot || !slot->initialised)
        return nullptr;
    const auto found = m.objects.find(handle);
    if (found == m.objects.end())
        return nullptr;
    // Callers cannot tell a hidden private object from an unknown handle by the null alone;
    // C_SignInit looks the handle up again to separate the two.
    if (found->second.isPrivate && !m.loggedIn.count(session.slot))
        return nullptr;
    return &found->second;
}

// Takes the session out of the map, so the iterator and any pointer from findSession to it are
// dead afterwards. The slot is copied first because the rest still needs it.
void endSession(Module& m, std::map<CK_SESSION_HANDLE, Session>::iterator it)
{
    const CK_SLOT_ID slot = it->second.slot;
    m.sessions.erase(it);
    --m.counters.openSessions;
    // Asked after the erase, so the session just closed does not count as another one.
    const bool othersOnSlot = std::any_of(m.sessions.begin(), m.sessions.end(),
                                          [slot](const auto& entry) { return entry.second.slot == slot; });
    // Closing the last session of a token ends its login.
    if (!othersOnSlot && !m.config.alreadyLoggedIn)
        m.loggedIn.erase(slot);
    writeCounters(m);
}

// Functions the application never calls and the stand-in does not offer.
template <typename F>
struct NotSupported;
// Takes the parameter types apart from the function pointer type, so each stub has exactly the
// signature its table entry demands, without being written out by hand.
template <typename... Args>
struct NotSupported<CK_RV (*)(Args...)>
{
    static CK_RV call(Args...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};
// Relies on the header naming each pointer type CK_ plus the function: C_InitToken becomes
// NotSupported<CK_C_InitToken>::call.
#define STANDIN_NOT_SUPPORTED(name) NotSupported<CK_##name>::call

// Returns from the calling function, so it fits only functions that return CK_RV. It has to stand
// after the lock, since initialised is shared state. The caller supplies the closing semicolon.
#define STANDIN_REQUIRE_INITIALISED(m)                                                                                 \
    if (!(m).initialised)                                                                                              \
    return CKR_CRYPTOKI_NOT_INITIALIZED

// Declared ahead because C_GetFunctionList uses the table, while the table needs the address of
// every function defined below.
CK_FUNCTION_LIST& functionList();

} // namespace

extern "C"
{

    // Reads the configuration, counts the call, checks the arguments, applies a chosen fault and
    // only then creates keys and objects. initialised is set last, so after any failure the module
    // still counts as not initialised and the next call reads the configuration afresh.
    CK_RV C_Initialize(CK_VOID_PTR initArgs)
    {
        Module& m = module();
        Lock lock(m.mutex);
        if (!m.initialised)
        {
            // Re-read every time, so that one test process can change the fault
            // between two device operations.
            std::string error;
            const bool understood = standin::loadConfig(m.config, error);
            // Called even when the file was not understood, because the lines before the faulty
            // one, counters_file among them, may already be in effect.
            followCountersFile(m);
            if (!understood)
            {
                std::fprintf(stderr, "qmod stand-in: %s\n", error.c_str());
                ++m.counters.initializeCalls;
                return CKR_GENERAL_ERROR;
            }
        }
        // Counted before the checks below, so refused calls and those with a chosen fault show in
        // the counters too.
        ++m.counters.initializeCalls;
        writeCounters(m);
        // PKCS#11 reserves this pointer and requires it to be null; the locking callbacks in the
        // same structure are not looked at.
        if (initArgs && static_cast<CK_C_INITIALIZE_ARGS_PTR>(initArgs)->pReserved)
            return CKR_ARGUMENTS_BAD;
        if (m.initialised)
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (const CK_RV rv = m.config.failure("C_Initialize"))
            return rv;

        // Loaded in a local pointer and moved into the module only on success, so m.key never
        // holds a half-loaded key.
        auto key = std::make_unique<standin::Key>();
        std::string error;
        if (!key->load(m.config, error))
        {
            std::fprintf(stderr, "qmod stand-in: %s\n", error.c_str());
            return CKR_GENERAL_ERROR;
        }
        m.key = std::move(key);
        m.strayKey.reset();
        if (m.config.strayPublicKey)
        {
            // Another key pair, derived from another seed and never written anywhere.
            standin::Config other;
            // The suffix changes the hash the scalar comes from: the seed "korvanta" gives the
            // stray key the seed "korvanta stray". It is as repeatable as the token's own key.
            other.seed = m.config.seed + " stray";
            auto stray = std::make_unique<standin::Key>();
            if (!stray->load(other, error))
            {
                std::fprintf(stderr, "qmod stand-in: %s\n", error.c_str());
                // The token's key was already in place; dropping it leaves nothing behind from a
                // failed initialisation.
                m.key.reset();
                return CKR_GENERAL_ERROR;
            }
            m.strayKey = std::move(stray);
        }
        // Has to follow both keys, whose points go into the objects.
        buildObjects(m);
        m.sessions.clear();
        m.loggedIn.clear();
        // Entering the slots here has two effects: C_Login finds the user already logged in, and
        // private objects show without any login.
        if (m.config.alreadyLoggedIn)
            for (const Slot& slot : slots(m.config))
                if (slot.initialised)
                    m.loggedIn.insert(slot.id);
        m.initialised = true;
        return CKR_OK;
    }

    // The call is counted before it is checked, so a second finalize shows in the counters
    // although it is refused.
    CK_RV C_Finalize(CK_VOID_PTR reserved)
    {
        Module& m = module();
        Lock lock(m.mutex);
        ++m.counters.finalizeCalls;
        writeCounters(m);
        if (reserved)
            return CKR_ARGUMENTS_BAD;
        STANDIN_REQUIRE_INITIALISED(m);
        // Sessions still open are dropped but stay counted: a caller that
        // forgot to close one must show in the counters.
        m.sessions.clear();
        // Clearing the logins means that a new C_Initialize starts without one, unless
        // already_logged_in is set.
        m.loggedIn.clear();
        m.objects.clear();
        m.key.reset();
        m.strayKey.reset();
        m.initialised = false;
        return CKR_OK;
    }

    CK_RV C_GetInfo(CK_INFO_PTR info)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        if (!info)
            return CKR_ARGUMENTS_BAD;
        // Chosen faults come after the argument checks, so a bad call is reported as such even
        // while a fault is set.
        if (const CK_RV rv = m.config.failure("C_GetInfo"))
            return rv;
        info->cryptokiVersion = m.config.cryptoki;
        padded(info->manufacturerID, sizeof info->manufacturerID, m.config.manufacturer);
        info->flags = 0;
        padded(info->libraryDescription, sizeof info->libraryDescription, "qmod stand-in software token");
        info->libraryVersion = m.config.libraryVersion;
        return CKR_OK;
    }

    // Works without C_Initialize, since a loader needs this table before it can call anything
    // else.
    CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
    {
        if (!list)
            return CKR_ARGUMENTS_BAD;
        Module& m = module();
        Lock lock(m.mutex);
        if (!m.initialised)
        {
            // The loader reads the Cryptoki version from the list before it
            // initialises, so the configuration is read here as well.
            std::string error;
            // The result is ignored on purpose here: this call still hands out the table, and
            // C_Initialize reads the file again and reports the error.
            standin::loadConfig(m.config, error);
            followCountersFile(m);
        }
        // The table is a single shared object, so the new version also shows through pointers
        // handed out earlier.
        functionList().version = m.config.cryptoki;
        *list = &functionList();
        return CKR_OK;
    }

    // Follows the PKCS#11 pattern of two calls: a null list asks for the number, a second call
    // with a buffer fetches the ids.
    CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        if (!count)
            return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = m.config.failure("C_GetSlotList"))
            return rv;
        // A fault of its own for the second call, so that the count can succeed and the fetch
        // after it fail.
        if (list)
            if (const CK_RV rv = m.config.failure("C_GetSlotList_with_list"))
                return rv;
        std::vector<CK_SLOT_ID> ids;
        for (const Slot& slot : slots(m.config))
            if (!tokenPresent || slot.tokenPresent)
                ids.push_back(slot.id);
        // reported_slots changes only this answer. With reported_slots=5 and one token the query
        // says 5, while the fetch fills in one id and sets the count to 1.
        if (!list)
        {
            *count = m.config.reportedSlots ? m.config.reportedSlots : ids.size();
            return CKR_OK;
        }
        // The needed number is reported along with the error, so the caller can enlarge its buffer
        // and try again.
        if (*count < ids.size())
        {
            *count = ids.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(ids.begin(), ids.end(), list);
        *count = ids.size();
        return CKR_OK;
    }

    CK_RV C_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const std::optional<Slot> slot = findSlot(m.config, id);
        if (!slot)
            return CKR_SLOT_ID_INVALID;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        padded(info->slotDescription, sizeof info->slotDescription, "qmod stand-in slot " + std::to_string(id));
        padded(info->manufacturerID, sizeof info->manufacturerID, m.config.manufacturer);
        // The slot is described as a reader with removable tokens, and the last flag alone tells
        // whether one is inserted.
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->tokenPresent ? CKF_TOKEN_PRESENT : 0);
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    }

    CK_RV C_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const std::optional<Slot> slot = findSlot(m.config, id);
        if (!slot)
            return CKR_SLOT_ID_INVALID;
        // A slot without a token has no token information, although C_GetSlotInfo still describes
        // it.
        if (!slot->tokenPresent)
            return CKR_TOKEN_NOT_PRESENT;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = m.config.failure("C_GetTokenInfo"))
            return rv;
        std::memset(info, 0, sizeof *info);
        // A blank token has a label of 32 blanks, the padded form of the empty text.
        padded(info->label, sizeof info->label, slot->initialised ? "Vossel" : "");
        padded(info->manufacturerID, sizeof info->manufacturerID, m.config.manufacturer);
        padded(info->model, sizeof info->model, "stand-in");
        // Sixteen digits and the terminator snprintf writes; only the digits reach the 16-byte
        // field. Slot 2 becomes 0000000000000002, so every token has its own serial number.
        char serial[17];
        std::snprintf(serial, sizeof serial, "%016lu", static_cast<unsigned long>(id));
        padded(info->serialNumber, sizeof info->serialNumber, serial);
        info->flags = CKF_RNG | CKF_LOGIN_REQUIRED;
        // A blank token reports none of these: no PIN state and no pad, whatever the configuration
        // says.
        if (slot->initialised)
            info->flags |= CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | m.config.pinState |
                           (m.config.pinPad ? CKF_PROTECTED_AUTHENTICATION_PATH : 0);
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        // Counts this slot's sessions in the live map, so it falls back to zero after C_Finalize,
        // unlike the open_sessions counter.
        info->ulSessionCount = static_cast<CK_ULONG>(std::count_if(
            m.sessions.begin(), m.sessions.end(), [id](const auto& entry) { return entry.second.slot == id; }));
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = 0;
        info->ulMaxPinLen = 64;
        info->ulMinPinLen = 4;
        info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->hardwareVersion = {1, 0};
        // The configured library version is shown here as the token's firmware too, so one setting
        // changes both.
        info->firmwareVersion = m.config.libraryVersion;
        // Left blank, which fits the flags: CKF_CLOCK_ON_TOKEN is not among them, and the time has
        // a meaning only with it.
        padded(info->utcTime, sizeof info->utcTime, "");
        return CKR_OK;
    }

    // One mechanism, raw ECDSA: the caller hashes first and C_Sign signs what it is given. The
    // count and the fetch work as in C_GetSlotList.
    CK_RV C_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        if (!findSlot(m.config, id))
            return CKR_SLOT_ID_INVALID;
        if (!count)
            return CKR_ARGUMENTS_BAD;
        if (list)
        {
            if (*count < 1)
            {
                *count = 1;
                return CKR_BUFFER_TOO_SMALL;
            }
            list[0] = CKM_ECDSA;
        }
        *count = 1;
        return CKR_OK;
    }

    CK_RV C_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        if (!findSlot(m.config, id))
            return CKR_SLOT_ID_INVALID;
        if (type != CKM_ECDSA)
            return CKR_MECHANISM_INVALID;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        // Sizes in bits. Both limits are 256 because the token signs with P-256 only, even when
        // its public key object shows P-384.
        info->ulMinKeySize = 256;
        info->ulMaxKeySize = 256;
        info->flags = CKF_SIGN | CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
        return CKR_OK;
    }

    // A blank token accepts sessions as well, since its token is present; its sessions then see no
    // objects and cannot log in.
    CK_RV C_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const std::optional<Slot> slot = findSlot(m.config, id);
        if (!slot)
            return CKR_SLOT_ID_INVALID;
        if (!slot->tokenPresent)
            return CKR_TOKEN_NOT_PRESENT;
        // PKCS#11 keeps this flag for old callers and demands that it is always set.
        if (!(flags & CKF_SERIAL_SESSION))
            return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!handle)
            return CKR_ARGUMENTS_BAD;
        // Comes before the handle is assigned and the session counted, so a refused open leaves no
        // trace in open_sessions.
        if (const CK_RV rv = m.config.failure("C_OpenSession"))
            return rv;
        *handle = m.nextSession++;
        Session session;
        session.slot = id;
        // Kept as given, because C_GetSessionInfo returns them and derives the read-write state
        // from them.
        session.flags = flags;
        m.sessions[*handle] = session;
        ++m.counters.openSessions;
        writeCounters(m);
        return CKR_OK;
    }

    CK_RV C_CloseSession(CK_SESSION_HANDLE handle)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const auto found = m.sessions.find(handle);
        if (found == m.sessions.end())
            return CKR_SESSION_HANDLE_INVALID;
        // endSession also logs the token out when this was its last session.
        endSession(m, found);
        return CKR_OK;
    }

    CK_RV C_CloseAllSessions(CK_SLOT_ID id)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        if (!findSlot(m.config, id))
            return CKR_SLOT_ID_INVALID;
        for (auto it = m.sessions.begin(); it != m.sessions.end();)
        {
            // The next position is taken first, because endSession erases the node that it points
            // to.
            auto next = std::next(it);
            if (it->second.slot == id)
                endSession(m, it);
            it = next;
        }
        return CKR_OK;
    }

    CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        // Looked up by slot, so a login made through one session shows in the state of all the
        // others on that token.
        const bool user = m.loggedIn.count(session->slot) > 0;
        const bool rw = (session->flags & CKF_RW_SESSION) != 0;
        info->slotID = session->slot;
        info->state = rw ? (user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION)
                         : (user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION);
        info->flags = session->flags;
        info->ulDeviceError = 0;
        return CKR_OK;
    }

    // Runs in two locked parts with the configured delay between them. The first only counts the
    // call and reads the delay; the second does the login from the start, because sessions may
    // have been closed or the module finalized in the meantime.
    CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength)
    {
        Module& m = module();
        unsigned long delayMs = 0;
        {
            // Counted as the call begins, so that a test sees a slow login
            // under way.
            Lock lock(m.mutex);
            STANDIN_REQUIRE_INITIALISED(m);
            ++m.counters.loginCalls;
            writeCounters(m);
            // Copied while the lock is held, since the configuration must not be read outside it.
            delayMs = m.config.loginDelayMs;
        }
        // A slow token, or a person at the pad: nothing else of the module
        // is held up meanwhile.
        if (delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Lock lock(m.mutex);
        // Asked again because C_Finalize can run during the wait. For the same reason the session
        // is looked up only now: a pointer from before the wait could be dead.
        STANDIN_REQUIRE_INITIALISED(m);
        const Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (userType != CKU_USER)
            return CKR_USER_TYPE_INVALID;
        const std::optional<Slot> slot = findSlot(m.config, session->slot);
        if (!slot || !slot->initialised)
            return CKR_USER_PIN_NOT_INITIALIZED;
        // A chosen result returns before loggedIn is touched, so private objects stay hidden after
        // it.
        if (const CK_RV rv = m.config.failure("C_Login"))
            return rv;
        // A locked PIN wins over an existing login and over the right PIN. The two other states,
        // count_low and final_try, are only reported by C_GetTokenInfo and do not change the
        // result here.
        if (m.config.pinState & CKF_USER_PIN_LOCKED)
            return CKR_PIN_LOCKED;
        if (m.loggedIn.count(session->slot))
            return CKR_USER_ALREADY_LOGGED_IN;
        if (!pin && pinLength > 0)
            return CKR_ARGUMENTS_BAD;
        // A null PIN means entry on the pad only when the configuration gives the token one. If
        // the caller passes a PIN, it is compared below even on a token with a pad.
        if (!pin && m.config.pinPad)
        {
            // The PIN goes from the pad to the token; the module only learns
            // what came of it.
            ++m.counters.padEntries;
            writeCounters(m);
            // A wrong or cancelled entry is counted like a right one but leaves the token logged
            // out.
            if (m.config.padEntry != CKR_OK)
                return m.config.padEntry;
            m.loggedIn.insert(session->slot);
            return CKR_OK;
        }
        // PKCS#11 passes the PIN with a length and no terminator. A null PIN without a pad becomes
        // the empty text, which matches only an empty configured PIN.
        const std::string given = pin ? std::string(reinterpret_cast<const char*>(pin), pinLength) : std::string();
        // Wrong attempts change nothing: the PIN state stays as configured, and the next try is
        // judged on its own.
        if (given != m.config.pin)
            return CKR_PIN_INCORRECT;
        m.loggedIn.insert(session->slot);
        return CKR_OK;
    }

    // Ends the login for the whole token, so other sessions on the slot lose sight of the private
    // objects too.
    CK_RV C_Logout(CK_SESSION_HANDLE handle)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!m.loggedIn.erase(session->slot))
            return CKR_USER_NOT_LOGGED_IN;
        return CKR_OK;
    }

    // Answers every attribute of the template by itself and goes on after a failure, as PKCS#11
    // asks, so a caller gets the readable ones even when the result is an error. Lengths are
    // usually asked first: a wrapped P-256 point reports 67, and a second call with 67 bytes of
    // room fetches it.
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle, CK_ATTRIBUTE_PTR attributes,
                              CK_ULONG count)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        const Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        const Object* object = visibleObject(m, *session, objectHandle);
        if (!object)
            return CKR_OBJECT_HANDLE_INVALID;
        if (!attributes && count > 0)
            return CKR_ARGUMENTS_BAD;
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < count; ++i)
        {
            CK_ATTRIBUTE& attribute = attributes[i];
            const auto found = object->attributes.find(attribute.type);
            if (found == object->attributes.end() || object->sensitive.count(attribute.type))
            {
                // The standard's mark for a value that was not delivered; callers must test for it
                // before using the length as a size.
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = found == object->attributes.end() ? CKR_ATTRIBUTE_TYPE_INVALID : CKR_ATTRIBUTE_SENSITIVE;
                continue;
            }
            const Bytes& value = found->second;
            if (!attribute.pValue)
            {
                attribute.ulValueLen = value.size();
            }
            else if (attribute.ulValueLen < value.size())
            {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                // Does not replace an error already noted, while a missing or sensitive attribute
                // overwrites whatever was there. A template can thus meet several faults, but one
                // code is returned.
                if (result == CKR_OK)
                    result = CKR_BUFFER_TOO_SMALL;
            }
            else
            {
                std::memcpy(attribute.pValue, value.data(), value.size());
                // Set to the true size, because the caller's buffer may have been larger.
                attribute.ulValueLen = value.size();
            }
        }
        return result;
    }

    // Does the whole search at once and stores the handles in the session; C_FindObjects only
    // hands them out. Objects that become visible through a later login are therefore not part of
    // a search already begun.
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR findTemplate, CK_ULONG count)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (session->findActive)
            return CKR_OPERATION_ACTIVE;
        if (!findTemplate && count > 0)
            return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = m.config.failure("C_FindObjectsInit"))
            return rv;
        session->found.clear();
        session->foundPosition = 0;
        // The map is ordered by handle, so results always come as private keys, public key, stray
        // public key, certificate.
        for (const auto& entry : m.objects)
        {
            if (!visibleObject(m, *session, entry.first))
                continue;
            bool matches = true;
            // All attributes of the template have to match. An empty template skips the loop and
            // so finds every visible object.
            for (CK_ULONG i = 0; i < count && matches; ++i)
            {
                const auto found = entry.second.attributes.find(findTemplate[i].type);
                const auto* wanted = static_cast<const unsigned char*>(findTemplate[i].pValue);
                // The order of the tests matters: the entry must exist before its size is read,
                // and the sizes must agree before the bytes are compared. For an empty value the
                // caller's pointer is not touched, as it may be null.
                matches = found != entry.second.attributes.end() &&
                          found->second.size() == findTemplate[i].ulValueLen &&
                          (found->second.empty() || std::equal(found->second.begin(), found->second.end(), wanted));
            }
            if (matches)
                session->found.push_back(entry.first);
        }
        session->findActive = true;
        return CKR_OK;
    }

    CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR handles, CK_ULONG capacity, CK_ULONG_PTR count)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!session->findActive)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (!handles || !count)
            return CKR_ARGUMENTS_BAD;
        // The search stays open after a chosen fault, so the caller still has to end it with
        // C_FindObjectsFinal.
        if (const CK_RV rv = m.config.failure("C_FindObjects"))
            return rv;
        CK_ULONG n = 0;
        // Goes on where the last call stopped. With three matches and room for two, successive
        // calls give 2, 1 and 0 handles; a count of zero with CKR_OK tells the caller that the
        // search is exhausted.
        while (n < capacity && session->foundPosition < session->found.size())
            handles[n++] = session->found[session->foundPosition++];
        *count = n;
        return CKR_OK;
    }

    // Until this is called, a new C_FindObjectsInit on the session is refused with
    // CKR_OPERATION_ACTIVE.
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!session->findActive)
            return CKR_OPERATION_NOT_INITIALIZED;
        session->findActive = false;
        session->found.clear();
        return CKR_OK;
    }

    // Checks the mechanism and the key and then only marks the session. The handle is not kept,
    // because C_Sign uses m.key, which stands behind every private key object.
    CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!mechanism)
            return CKR_ARGUMENTS_BAD;
        if (session->signActive)
            return CKR_OPERATION_ACTIVE;
        if (const CK_RV rv = m.config.failure("C_SignInit"))
            return rv;
        if (mechanism->mechanism != CKM_ECDSA)
            return CKR_MECHANISM_INVALID;
        // CKM_ECDSA takes no parameter, so either a pointer or a length is an error.
        if (mechanism->pParameter || mechanism->ulParameterLen)
            return CKR_MECHANISM_PARAM_INVALID;
        const Object* object = visibleObject(m, *session, key);
        // An object that exists but is hidden is taken as a missing login; a handle that belongs
        // to no object is invalid. Before C_Login, handle 1 gives the first answer and handle 99
        // the second.
        if (!object)
            return m.objects.count(key) ? CKR_USER_NOT_LOGGED_IN : CKR_KEY_HANDLE_INVALID;
        // The public keys and the certificate are not private objects, so they are refused here.
        if (!object->isPrivate)
            return CKR_KEY_FUNCTION_NOT_PERMITTED;
        session->signActive = true;
        return CKR_OK;
    }

    CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signatureLength)
    {
        Module& m = module();
        Lock lock(m.mutex);
        STANDIN_REQUIRE_INITIALISED(m);
        Session* session = findSession(m, handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        if (!session->signActive)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (!signatureLength || (!data && dataLength > 0))
        {
            // Bad arguments end the operation, so the caller has to start again with C_SignInit.
            session->signActive = false;
            return CKR_ARGUMENTS_BAD;
        }
        const size_t produced = m.config.fixedSignature.empty() ? 64 : m.config.fixedSignature.size();
        // The length promised to the caller. It is worked out before signing so that the length
        // query and the real call agree: 64 by default, the size of a fixed signature, or the
        // configured length in place of either.
        const size_t length = m.config.signatureLength ? m.config.signatureLength : produced;
        // A length query or a too small buffer leaves the operation active, as
        // the standard asks.
        if (!signature)
        {
            *signatureLength = length;
            return CKR_OK;
        }
        if (*signatureLength < length)
        {
            *signatureLength = length;
            return CKR_BUFFER_TOO_SMALL;
        }
        // From here on the operation is over whatever comes of it, including a chosen fault or a
        // failed signature.
        session->signActive = false;
        if (const CK_RV rv = m.config.failure("C_Sign"))
            return rv;

        Bytes raw = m.config.fixedSignature;
        if (raw.empty())
        {
            unsigned char computed[64];
            // A well-formed signature, only of another hash.
            unsigned char other[32];
            // The buffer is declared outside this block because data points to it until the
            // signing below is done. The hash is taken over the given bytes, so the signature does
            // not verify against what the caller sent.
            if (m.config.signOtherHash)
            {
                mbedtls_sha256_ret(data, dataLength, other, 0);
                data = other;
                dataLength = sizeof other;
            }
            if (!m.key->sign(data, dataLength, computed))
                return CKR_FUNCTION_FAILED;
            raw.assign(computed, computed + sizeof computed);
        }
        // Cuts or fills to the promised length, also for a fixed signature. With
        // signature_length=70 the 64 bytes are followed by six zeros; with 63 the last byte of s
        // is lost.
        raw.resize(length, 0);
        std::copy(raw.begin(), raw.end(), signature);
        *signatureLength = length;
        return CKR_OK;
    }

} // extern "C"

namespace {

// The table that C_GetFunctionList hands out. It is not const, because the version in its first
// entry is replaced by the configured one on each such call.
CK_FUNCTION_LIST& functionList()
{
    // Filled by position, so the entries must keep the order of CK_FUNCTION_LIST. Many neighbours
    // have the same signature, C_EncryptInit and C_DecryptInit for example, and swapping two such
    // entries would compile without a warning. To offer another function, replace its stub in
    // place.
    static CK_FUNCTION_LIST list = {
        {2, 40},
        C_Initialize,
        C_Finalize,
        C_GetInfo,
        C_GetFunctionList,
        C_GetSlotList,
        C_GetSlotInfo,
        C_GetTokenInfo,
        C_GetMechanismList,
        C_GetMechanismInfo,
        STANDIN_NOT_SUPPORTED(C_InitToken),
        STANDIN_NOT_SUPPORTED(C_InitPIN),
        STANDIN_NOT_SUPPORTED(C_SetPIN),
        C_OpenSession,
        C_CloseSession,
        C_CloseAllSessions,
        C_GetSessionInfo,
        STANDIN_NOT_SUPPORTED(C_GetOperationState),
        STANDIN_NOT_SUPPORTED(C_SetOperationState),
        C_Login,
        C_Logout,
        STANDIN_NOT_SUPPORTED(C_CreateObject),
        STANDIN_NOT_SUPPORTED(C_CopyObject),
        STANDIN_NOT_SUPPORTED(C_DestroyObject),
        STANDIN_NOT_SUPPORTED(C_GetObjectSize),
        C_GetAttributeValue,
        STANDIN_NOT_SUPPORTED(C_SetAttributeValue),
        C_FindObjectsInit,
        C_FindObjects,
        C_FindObjectsFinal,
        STANDIN_NOT_SUPPORTED(C_EncryptInit),
        STANDIN_NOT_SUPPORTED(C_Encrypt),
        STANDIN_NOT_SUPPORTED(C_EncryptUpdate),
        STANDIN_NOT_SUPPORTED(C_EncryptFinal),
        STANDIN_NOT_SUPPORTED(C_DecryptInit),
        STANDIN_NOT_SUPPORTED(C_Decrypt),
        STANDIN_NOT_SUPPORTED(C_DecryptUpdate),
        STANDIN_NOT_SUPPORTED(C_DecryptFinal),
        STANDIN_NOT_SUPPORTED(C_DigestInit),
        STANDIN_NOT_SUPPORTED(C_Digest),
        STANDIN_NOT_SUPPORTED(C_DigestUpdate),
        STANDIN_NOT_SUPPORTED(C_DigestKey),
        STANDIN_NOT_SUPPORTED(C_DigestFinal),
        C_SignInit,
        C_Sign,
        STANDIN_NOT_SUPPORTED(C_SignUpdate),
        STANDIN_NOT_SUPPORTED(C_SignFinal),
        STANDIN_NOT_SUPPORTED(C_SignRecoverInit),
        STANDIN_NOT_SUPPORTED(C_SignRecover),
        STANDIN_NOT_SUPPORTED(C_VerifyInit),
        STANDIN_NOT_SUPPORTED(C_Verify),
        STANDIN_NOT_SUPPORTED(C_VerifyUpdate),
        STANDIN_NOT_SUPPORTED(C_VerifyFinal),
        STANDIN_NOT_SUPPORTED(C_VerifyRecoverInit),
        STANDIN_NOT_SUPPORTED(C_VerifyRecover),
        STANDIN_NOT_SUPPORTED(C_DigestEncryptUpdate),
        STANDIN_NOT_SUPPORTED(C_DecryptDigestUpdate),
        STANDIN_NOT_SUPPORTED(C_SignEncryptUpdate),
        STANDIN_NOT_SUPPORTED(C_DecryptVerifyUpdate),
        STANDIN_NOT_SUPPORTED(C_GenerateKey),
        STANDIN_NOT_SUPPORTED(C_GenerateKeyPair),
        STANDIN_NOT_SUPPORTED(C_WrapKey),
        STANDIN_NOT_SUPPORTED(C_UnwrapKey),
        STANDIN_NOT_SUPPORTED(C_DeriveKey),
        STANDIN_NOT_SUPPORTED(C_SeedRandom),
        STANDIN_NOT_SUPPORTED(C_GenerateRandom),
        STANDIN_NOT_SUPPORTED(C_GetFunctionStatus),
        STANDIN_NOT_SUPPORTED(C_CancelFunction),
        STANDIN_NOT_SUPPORTED(C_WaitForSlotEvent),
    };
    return list;
}

} // namespace
