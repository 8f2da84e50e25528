#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "device/secret.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/device_failure_cases.h"
#include "tests/device/token_key.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>

#include <random>

using testutil::LogCapture;
using testutil::StandinConfig;

namespace {

using Bytes = std::vector<unsigned char>;

// 32 bytes is the one length that Sign accepts; the test with 0, 31 and 33 bytes covers the
// refusal.
const Bytes kHash(32, 0x5a);

// The parentheses matter: they ask for count copies of byte, where braces would ask for a list of
// two elements.
Bytes repeat(unsigned char byte, size_t count)
{
    return Bytes(count, byte);
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Writes two lower-case digits per byte, high half first, so 0x5a becomes "5a" and a 64-byte
// signature becomes 128 digits for signature_hex.
std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes)
        text += {digits[b >> 4], digits[b & 0x0f]};
    return text;
}

// The stand-in loaded as the application loads it at start-up.
class DeviceStandin : public testutil::FreshModuleLayer
{
protected:
    // The base class must prepare the module layer before the load. If the load fails, the ASSERT
    // in SetUp keeps the test body from running.
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testutil::standinPath()), QmodLoad::Loaded);
    }

    // Sign's exception text, or empty when it succeeded.
    std::string signText(const std::string& pin, CK_SLOT_ID slot, const Bytes& hash, Bytes& signature)
    {
        try
        {
            device::Sign(target, pin, slot, hash, signature);
            return std::string();
        }
        catch (const msg_exception& error)
        {
            return error.what();
        }
    }

    StandinConfig config;
    meridian::WxLogTarget target;
};

using testutil::DeviceStep;

// What device::ProvePin and device::Sign leave for every outcome: the user's
// text, the one warning or error record (or none), the slot of a proven PIN,
// and the module finalised with every session closed. The failures that the
// session tests show to the user too come from their shared table.
struct DeviceCase
{
    std::string name;
    DeviceStep step;
    std::string config;
    const char* pin;
    const char* text; // empty: proven (ProvePin)
    // Counts only together with a non-empty record. With an empty one the test demands that
    // neither errors nor warnings were logged, whatever level stands here.
    wxLogLevel level;
    const char* record; // the one record at that level; empty: no error or warning record
    CK_SLOT_ID slot;    // when proven
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* out)
{
    *out << c.name;
}

// A signature of all zeros: r and s of zero have no DER form.
const std::string kZeroSignature = "signature_hex=" + std::string(128, '0');

std::vector<DeviceCase> deviceCases()
{
    using P = DeviceCase;
    std::vector<DeviceCase> cases = {
        P{"rightPin", DeviceStep::ProvePin, "", "123456", "", wxLOG_Error, "", 1},
        P{"alreadyLoggedIn", DeviceStep::ProvePin, "already_logged_in=1", "123456", "", wxLOG_Error, "", 1},
        P{"blankTokenBesideRealOne_realOneUsed", DeviceStep::ProvePin, "blank_token=1", "123456", "", wxLOG_Error, "",
          2},
        // A token whose information cannot be read is not known to be blank.
        P{"tokenInfoUnreadable_tokenStillUsed", DeviceStep::ProvePin, "fail_C_GetTokenInfo=0x30", "123456", "",
          wxLOG_Error, "", 1},
        P{"onlyBlankToken", DeviceStep::ProvePin, "tokens=0\nblank_token=1", "123456",
          "No Vossel devices found - please insert one and try again.", wxLOG_Error, "", 0},
        P{"initializeFails", DeviceStep::ProvePin, "fail_C_Initialize=0x30", "123456",
          "Failed to initialize qmod library.", wxLOG_Error, "C_Initialize failed: 0x30", 0},
        P{"slotCountFails", DeviceStep::ProvePin, "fail_C_GetSlotList=0x6", "123456", "Failed to find Vossel devices.",
          wxLOG_Error, "C_GetSlotList failed: 0x6", 0},
        P{"slotListFails", DeviceStep::ProvePin, "fail_C_GetSlotList_with_list=0x8000000a", "123456",
          "Failed to find Vossel devices.", wxLOG_Error, "C_GetSlotList failed: 0x8000000a", 0},
        P{"sessionCannotBeOpened", DeviceStep::ProvePin, "fail_C_OpenSession=0xb1", "123456", "Failed to open session.",
          wxLOG_Warning, "OpenSession failed: 0xb1", 0},
        P{"pinLocked_rightPinRefused", DeviceStep::ProvePin, "pin_state=locked", "123456", "qMOD Login failed.",
          wxLOG_Warning, "Login failed: 0xa4", 0},
        // A count to allocate from is only believed up to 256.
        P{"hugeSlotCount_refusedNotAllocated", DeviceStep::ProvePin, "reported_slots=4000000000", "123456",
          "Failed to find Vossel devices.", wxLOG_Error, "C_GetSlotList reported 4000000000 slots, more than 256", 0},
        P{"257Slots_refused", DeviceStep::ProvePin, "reported_slots=257", "123456", "Failed to find Vossel devices.",
          wxLOG_Error, "C_GetSlotList reported 257 slots, more than 256", 0},
        P{"256Slots_read", DeviceStep::ProvePin, "reported_slots=256", "123456", "", wxLOG_Error, "", 1},
        P{"initializeFails", DeviceStep::Sign, "fail_C_Initialize=0x8000000a", "123456",
          "Failed to check for existing key pair, code 8000000a", wxLOG_Error, "", 0},
        P{"sessionCannotBeOpened", DeviceStep::Sign, "fail_C_OpenSession=0xb1", "123456", "Failed to open session.",
          wxLOG_Warning, "OpenSession failed: 0xb1", 0},
        P{"wrongPin", DeviceStep::Sign, "", "000000", "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0", 0},
        P{"zeroSignature_notEncoded", DeviceStep::Sign, kZeroSignature, "123456",
          "Failed to sign document - unable to encode signature.", wxLOG_Error, "", 0},
    };
    // The slot of 0 given to the shared rows is a filler: the test compares slots only for a
    // ProvePin row whose expected text is empty.
    for (const testutil::DeviceFailureCase& f : testutil::kDeviceFailures)
        cases.push_back(P{f.name, f.step, f.config, f.pin, f.text, f.level, f.record, 0});
    // The prefix keeps the test names unique, which GoogleTest requires: "initializeFails" and
    // "sessionCannotBeOpened" each occur for both steps.
    for (DeviceCase& c : cases)
        c.name = (c.step == DeviceStep::ProvePin ? "ProvePin_" : "Sign_") + c.name;
    return cases;
}

class DeviceOutcome : public DeviceStandin, public ::testing::WithParamInterface<DeviceCase>
{
};

TEST_P(DeviceOutcome, userTextRecordSlotAndModuleLeftFinalised)
{
    const DeviceCase& c = GetParam();
    // Must come before the device call, which is to meet the configured fault.
    config.write(c.config);
    LogCapture log;
    std::string text;
    // No row expects 999, so a proven PIN passes only if ProvePin really wrote the slot.
    CK_SLOT_ID slot = 999;
    if (c.step == DeviceStep::ProvePin)
    {
        text = device::ProvePin(target, c.pin, slot);
    }
    else
    {
        Bytes signature;
        // Sign is given slot 1 directly, without ProvePin before it, so the Sign rows test its own
        // initialising, session and login.
        text = signText(c.pin, 1, kHash, signature);
    }

    EXPECT_EQ(text, c.text);
    if (*c.record)
    {
        // Comparing the whole list also catches a second record at the same level, such as one
        // failure logged twice.
        EXPECT_EQ(log.texts(c.level), std::vector<std::string>{c.record}) << log.dump();
    }
    else
    {
        EXPECT_TRUE(log.texts(wxLOG_Error).empty() && log.texts(wxLOG_Warning).empty()) << log.dump();
    }
    if (c.step == DeviceStep::ProvePin && !*c.text)
    {
        EXPECT_EQ(slot, c.slot);
    }
    config.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOutcome, ::testing::ValuesIn(deviceCases()),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

using device::PinState;

struct PinStateCase
{
    const char* name;
    const char* config;
    const char* pin;
    device::PinState beforePrompt; // ReadPinState
    device::PinState afterLogin;   // handed to the failure reporter; Unremarkable also when none is called
};

KORVANTA_PRINT_AS_NAME(PinStateCase)

class PinStateOfToken : public DeviceStandin, public ::testing::WithParamInterface<PinStateCase>
{
};

// ReadPinState and ProvePin run one after the other on the same config, so the first must leave
// the module in a state from which the second can start.
TEST_P(PinStateOfToken, readBeforeThePromptAndAfterARefusedLogin)
{
    const PinStateCase& c = GetParam();
    config.write(c.config);
    LogCapture log;

    EXPECT_EQ(device::ReadPinState(), c.beforePrompt);
    // The look ahead of the prompt leaves no record: the login tells.
    EXPECT_TRUE(log.records().empty()) << log.dump();

    // Keeps this value when the reporter is not called. With a locked PIN and a failing
    // C_OpenSession, ReadPinState still gives Locked, but no login takes place and Unremarkable
    // stays.
    PinState reported = PinState::Unremarkable;
    CK_SLOT_ID slot = 0;
    device::ProvePin(target, c.pin, slot, [&](const std::string&, PinState state) { reported = state; });
    EXPECT_EQ(reported, c.afterLogin);
    config.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinStateOfToken,
    ::testing::Values(
        PinStateCase{"healthy_rightPin", "", "123456", PinState::Unremarkable, PinState::Unremarkable},
        PinStateCase{"healthy_wrongPin", "", "000000", PinState::Unremarkable, PinState::Unremarkable},
        PinStateCase{"countLow", "pin_state=count_low", "000000", PinState::CountLow, PinState::CountLow},
        PinStateCase{"finalTry", "pin_state=final_try", "000000", PinState::FinalTry, PinState::FinalTry},
        PinStateCase{"locked", "pin_state=locked", "123456", PinState::Locked, PinState::Locked},
        // A module that answers CKR_PIN_LOCKED without saying so in its flags.
        PinStateCase{"loginAnswersPinLocked", "fail_C_Login=0xa4", "123456", PinState::Unremarkable, PinState::Locked},
        PinStateCase{"lockedButNoSessionOpened_noLoginToJudge", "pin_state=locked\nfail_C_OpenSession=0xb1", "123456",
                     PinState::Locked, PinState::Unremarkable},
        PinStateCase{"noToken", "tokens=0", "123456", PinState::Unremarkable, PinState::Unremarkable},
        PinStateCase{"slotListFails", "fail_C_GetSlotList=0x6", "123456", PinState::Unremarkable,
                     PinState::Unremarkable}),
    [](const ::testing::TestParamInfo<PinStateCase>& info) { return std::string(info.param.name); });

// A token may set several of these flags at once, so the order of the tests inside the mapping
// matters: count low with final try must give FinalTry, and final try with locked must give
// Locked.
TEST(PinStateFromFlags, mostUrgentFlagWins)
{
    EXPECT_EQ(device::PinStateFromFlags(CKF_TOKEN_INITIALIZED), PinState::Unremarkable);
    EXPECT_EQ(device::PinStateFromFlags(CKF_USER_PIN_COUNT_LOW), PinState::CountLow);
    EXPECT_EQ(device::PinStateFromFlags(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY), PinState::FinalTry);
    EXPECT_EQ(device::PinStateFromFlags(CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), PinState::Locked);
}

// The bytes the PIN occupied, read through the buffer the string still owns.
TEST(Wipe, pinBufferZeroedToItsCapacity)
{
    // Two lengths, because common string implementations keep six characters inside the object
    // itself and put a hundred on the heap.
    for (const std::string& secret : {std::string("123456"), std::string(100, '7')})
    {
        std::string pin = secret;
        // Address and capacity are taken before the wipe, since afterwards the string is empty and
        // its own length no longer tells how much to inspect.
        const char* buffer = pin.data();
        const size_t room = pin.capacity();
        try
        {
            device::WipeOnExit wipe(pin);
            // Leaving the scope by an exception shows that the wipe happens in the destructor
            // during unwinding, as it must when signing fails.
            throw msg_exception("the signature failed");
        }
        catch (const msg_exception&)
        {
        }
        EXPECT_TRUE(pin.empty());
        // This has to be fatal: had the string let go of its buffer, the next line would read
        // memory it no longer owns.
        ASSERT_EQ(pin.data(), buffer) << "wiped in place, not moved away";
        EXPECT_EQ(std::string(buffer, room), std::string(room, '\0')) << secret.size();
    }
}

// raw is r followed by s, 32 big-endian bytes each; der is the SEQUENCE of two INTEGERs expected
// from it.
struct DerCase
{
    const char* name;
    Bytes raw;
    Bytes der;
};

KORVANTA_PRINT_AS_NAME(DerCase)

class SignDer : public DeviceStandin, public ::testing::WithParamInterface<DerCase>
{
};

TEST_P(SignDer, rawSignatureBecomesMinimalDer)
{
    const DerCase& c = GetParam();
    ASSERT_EQ(c.raw.size(), 64u);
    // A fixed signature is no signature by the token's key: with no public
    // key on the token to check it against, the encoding alone is tested.
    config.write("public_key=0\nsignature_hex=" + hex(c.raw));
    Bytes signature;

    ASSERT_EQ(signText("123456", 1, kHash, signature), "");

    EXPECT_EQ(signature, c.der);
    // Shrinking a vector keeps its capacity, so the room made for the module's answer still shows
    // after the result was cut to some 70 bytes.
    EXPECT_EQ(signature.capacity() >= 4096, true) << "the vector was sized for the module's answer";
}

// DER integers are signed and minimal. In the first row r starts with 0x80 and gets a 0x00 in
// front, making 33 bytes (0x21); s likewise, so the content is 2 * (2 + 33) = 70 (0x46) and the
// whole is 72 bytes. In the second row r loses two zeros and has 30 bytes (0x1e), while s keeps
// its zero because 0x80 follows: 32 + 34 = 66 (0x42). The third needs no change: 2 * 34 = 68
// (0x44).
INSTANTIATE_TEST_SUITE_P(
    Cases, SignDer,
    ::testing::Values(
        DerCase{"topBitsSet_72Bytes", join({{0x80}, repeat(0x01, 31), repeat(0xff, 32)}),
                join({{0x30, 0x46, 0x02, 0x21, 0x00, 0x80}, repeat(0x01, 31), {0x02, 0x21, 0x00}, repeat(0xff, 32)})},
        DerCase{"leadingZerosDropped", join({{0x00, 0x00, 0x7f}, repeat(0x01, 29), {0x00, 0x80}, repeat(0x02, 30)}),
                join({{0x30, 0x42, 0x02, 0x1e, 0x7f}, repeat(0x01, 29), {0x02, 0x20, 0x00, 0x80}, repeat(0x02, 30)})},
        DerCase{"below0x80_70Bytes", join({repeat(0x11, 32), repeat(0x22, 32)}),
                join({{0x30, 0x44, 0x02, 0x20}, repeat(0x11, 32), {0x02, 0x20}, repeat(0x22, 32)})}),
    [](const ::testing::TestParamInfo<DerCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceStandin, Sign_realSignatures_verifyAgainstTokensPublicKey)
{
    const Bytes point = testutil::readPublicPoint(1);
    // A fixed seed gives the same hashes on each run, so a failure can be traced by the index in
    // the message.
    std::mt19937 random(20261215);
    // Enough signatures that r and s take every DER length between them.
    for (int i = 0; i < 40; ++i)
    {
        Bytes hash(32);
        for (unsigned char& b : hash)
            b = static_cast<unsigned char>(random());
        Bytes signature;
        ASSERT_EQ(signText("123456", 1, hash, signature), "");
        // The bounds follow from DER: two one-byte integers take 2 + 3 + 3 = 8 bytes, and two of
        // 33 bytes take 2 + 35 + 35 = 72.
        EXPECT_GE(signature.size(), 8u);
        EXPECT_LE(signature.size(), 72u);
        EXPECT_TRUE(testutil::verifyDerSignature(point, hash, signature)) << "signature " << i;
    }
    config.expectBalanced();
}

TEST_F(DeviceStandin, Sign_afterAFailure_nextAttemptStartsClean)
{
    // 0x5 comes from the signing call itself, after session and login, so there is state to undo
    // before the next attempt. The same signature vector is passed again, so the second call must
    // also cope with whatever the first left in it.
    config.write("fail_C_Sign=0x5");
    Bytes signature;
    EXPECT_EQ(signText("123456", 1, kHash, signature), "Failed to sign document, code 5");
    config.write("");
    EXPECT_EQ(signText("123456", 1, kHash, signature), "");
    EXPECT_TRUE(testutil::verifyDerSignature(testutil::readPublicPoint(1), kHash, signature));
    config.expectBalanced();
}

TEST_F(DeviceStandin, Sign_hashNot32Bytes_refusedBeforeTheModuleIsTouched)
{
    // The empty hash and both neighbours of the valid length, so a check for "at least" or "at
    // most" 32 would be caught.
    for (size_t size : {0, 31, 33})
    {
        Bytes signature;
        EXPECT_EQ(signText("123456", 1, Bytes(size, 0x01), signature),
                  "Failed to sign document - invalid document hash.")
            << size;
    }
    // Only the loader's own bracket was counted.
    EXPECT_EQ(config.counters().at("initialize"), 1);
    config.expectBalanced();
}

// Derives from the bare module layer and not from DeviceStandin, so iLoadLib is not run and the
// function list stays null.
class DeviceWithoutModule : public testutil::FreshModuleLayer
{
};

TEST_F(DeviceWithoutModule, ProvePinAndSign_failWithoutCallingThroughNull)
{
    // Makes sure of the precondition; with a module left loaded the rest would prove nothing about
    // the null list.
    ASSERT_EQ(qmodFunctionList(), nullptr);
    meridian::WxLogTarget target;
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(device::ProvePin(target, "123456", slot), "Failed to initialize qmod library.");
    Bytes signature;
    try
    {
        device::Sign(target, "123456", 1, kHash, signature);
        // Reached only if Sign returns normally. Without it, a call that silently did nothing
        // would pass.
        FAIL() << "no exception";
    }
    catch (const msg_exception& error)
    {
        EXPECT_STREQ(error.what(), "Failed to initialize qmod library.");
    }
}

} // namespace
