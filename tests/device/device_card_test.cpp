// A card pulled out of its reader and put back, and the card's own PIN
// counter, through OpenSC's PKCS#11 module over pcscd and a virtual reader
// with an emulated card (tests/device/card_token.h). pcscd takes a while to
// report a card gone or back; each case waits for the state it needs, with a
// deadline, and prints how long that took.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/card_token.h"
#include "tests/device/token_key.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testutil::CardToken;
using testutil::LogCapture;

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const std::string kNoDevice = "No Vossel devices found - please insert one and try again.";

// Every text that Sign may end with when the card goes at some moment of it.
const std::regex kSignFailure("Failed to open session\\.|qMOD Login failed\\.|"
                              "Unable to perform Vossel find operation\\.|"
                              "Unable to find the signing key pair on the Vossel device\\.|"
                              "Failed to check for existing key pair, code [0-9a-f]+|"
                              "Failed to initialize signing of document, code [0-9a-f]+|"
                              "Failed to sign document, code [0-9a-f]+");

class CardStack : public testutil::FreshModuleLayer
{
protected:
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        const auto start = Clock::now();
        try
        {
            card.emplace(KORVANTA_TEST_WORK_DIR, true);
        }
        catch (const std::exception& error)
        {
            FAIL() << "card stack: " << error.what();
        }
        report("stack started and card personalised in", Clock::now() - start);
        LogCapture log;
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), CardToken::kModule), QmodLoad::Loaded) << log.dump();
    }

    void TearDown() override
    {
        FreshModuleLayer::TearDown();
        card.reset();
    }

    // The tokens present, in a bracket of its own as each device operation has.
    static CK_ULONG presentTokens()
    {
        CK_FUNCTION_LIST_PTR f = qmodFunctionList();
        CK_ULONG count = 0;
        if (f->C_Initialize(nullptr) == CKR_OK)
            f->C_GetSlotList(CK_TRUE, nullptr, &count);
        f->C_Finalize(nullptr);
        return count;
    }

    // Waits until the module reports count tokens present and tells how long
    // that took.
    static void waitForTokens(CK_ULONG count, const char* what)
    {
        const auto start = Clock::now();
        while (presentTokens() != count)
        {
            if (Clock::now() - start > std::chrono::seconds(30))
            {
                ADD_FAILURE() << "the module still does not report " << count << " token(s)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        report(what, Clock::now() - start);
    }

    static void report(const std::string& what, Clock::duration elapsed)
    {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        RecordProperty(what, std::to_string(ms));
        std::printf("[  figure  ] %s %lld ms\n", what.c_str(), ms);
    }

    std::string signText(CK_SLOT_ID slot, const Bytes& hash, Bytes& signature)
    {
        try
        {
            device::Sign(target, CardToken::kPin, slot, hash, signature);
            return std::string();
        }
        catch (const msg_exception& error)
        {
            return error.what();
        }
    }

    // A whole signing on the card, checked against the card's public key.
    void expectSigns(CK_SLOT_ID expectedSlot)
    {
        CK_SLOT_ID slot = 0;
        ASSERT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
        EXPECT_EQ(slot, expectedSlot);
        const Bytes point = testutil::readPublicPoint(slot);
        const Bytes hash(32, 0x5a);
        Bytes signature;
        LogCapture log;
        ASSERT_EQ(signText(slot, hash, signature), "");
        EXPECT_TRUE(testutil::verifyDerSignature(point, hash, signature));
        // Sign checked it itself, against the key the card shows.
        EXPECT_FALSE(log.contains("was not checked")) << log.dump();
    }

    std::optional<CardToken> card;
    meridian::WxLogTarget target;
};

TEST_F(CardStack, readersListenOnlyInsideTheStacksOwnNetwork)
{
    // The reader's peer receives VERIFY with the PIN: while a card signs, no
    // peer on this machine's network can reach the readers.
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
    EXPECT_EQ(card->stackInterfaces(), std::vector<std::string>{"lo"});
    const auto ports = card->stackListeningPorts();
    for (const int port : {card->readerPort(), card->readerPort() + 1})
    {
        EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end()) << port;
        EXPECT_TRUE(testutil::portFree(port)) << "port " << port << " is open on this machine's network";
    }
    expectSigns(slot);
}

TEST_F(CardStack, pulledAtThePinPrompt_noDevicesFound_andTheRetrySignsOnceItIsBack)
{
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
    // The prompt is up: its look ahead saw the card.
    EXPECT_EQ(device::ReadPinState(), device::PinState::Unremarkable);

    card->pull();
    waitForTokens(0, "card pulled: gone for the module after");
    std::vector<std::string> shown;
    CK_SLOT_ID none = 0;
    EXPECT_EQ(device::ProvePin(target, CardToken::kPin, none,
                               [&](const std::string& text, device::PinState state) {
                                   shown.push_back(text);
                                   EXPECT_EQ(state, device::PinState::Unremarkable);
                               }),
              kNoDevice);
    EXPECT_EQ(shown, std::vector<std::string>{kNoDevice});

    card->insert();
    waitForTokens(1, "card put back: present for the module after");
    expectSigns(slot);
}

TEST_F(CardStack, pulledBetweenLoginAndSignature_signFailsWithItsText_andSignsOnceItIsBack)
{
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
    const Bytes hash(32, 0x11);
    Bytes signature;

    card->pull();
    // Before pcscd has told anyone: whichever step meets the missing card
    // fails with its own text, at once.
    const auto start = Clock::now();
    const std::string early = signText(slot, hash, signature);
    report("Sign just after the pull failed in", Clock::now() - start);
    EXPECT_TRUE(std::regex_match(early, kSignFailure)) << early;
    std::printf("[  figure  ] Sign just after the pull: \"%s\"\n", early.c_str());

    waitForTokens(0, "card pulled: gone for the module after");
    EXPECT_EQ(signText(slot, hash, signature), "Failed to open session.");

    card->insert();
    waitForTokens(1, "card put back: present for the module after");
    expectSigns(slot);
}

TEST_F(CardStack, pulledWhileItSigns_failedToSignWithTheModulesCode_andSignsOnceItIsBack)
{
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
    card->pull();
    waitForTokens(0, "card pulled: gone for the module after");
    card->insert(true);
    waitForTokens(1, "card put back: present for the module after");

    const auto start = Clock::now();
    Bytes signature;
    const std::string text = signText(slot, Bytes(32, 0x22), signature);
    report("Sign with the card leaving at the signature failed in", Clock::now() - start);
    EXPECT_TRUE(std::regex_match(text, std::regex("Failed to sign document, code [0-9a-f]+"))) << text;
    std::printf("[  figure  ] Sign with the card leaving at the signature: \"%s\"\n", text.c_str());

    waitForTokens(0, "card gone at the signature: gone for the module after");
    card->insert();
    waitForTokens(1, "card put back: present for the module after");
    expectSigns(slot);
}

TEST_F(CardStack, wrongPins_finalTryThenLocked_fromTheCardsCounter_andThePukUnblocks)
{
    ASSERT_EQ(CardToken::kPinTries, 3);
    EXPECT_EQ(device::ReadPinState(), device::PinState::Unremarkable);

    struct Attempt
    {
        const char* pin;
        device::PinState state; // reported with the refusal and read before the next prompt
        const char* code;
    };
    // OpenSC reports the final try and the lock from the card's counter; a
    // low count it never reports for this card.
    const Attempt attempts[] = {
        {"999999", device::PinState::Unremarkable, "0xa0"},
        {"999999", device::PinState::FinalTry, "0xa0"},
        {"999999", device::PinState::Locked, "0xa4"},
        {CardToken::kPin, device::PinState::Locked, "0xa4"},
    };
    for (const Attempt& attempt : attempts)
    {
        LogCapture log;
        std::optional<device::PinState> reported;
        CK_SLOT_ID slot = 0;
        EXPECT_EQ(device::ProvePin(target, attempt.pin, slot,
                                   [&](const std::string&, device::PinState state) { reported = state; }),
                  "qMOD Login failed.");
        EXPECT_EQ(reported, attempt.state) << attempt.pin;
        EXPECT_EQ(log.texts(wxLOG_Warning), std::vector<std::string>{std::string("Login failed: ") + attempt.code});
        EXPECT_EQ(device::ReadPinState(), attempt.state);
    }
    EXPECT_EQ(device::PinStateLine(device::PinState::FinalTry),
              "<br/>One PIN attempt is left: a wrong PIN now locks the device.");
    EXPECT_EQ(device::PinStateLine(device::PinState::Locked),
              "<br/>The device PIN is locked. The device cannot sign until it is unlocked.");

    // The card's PUK sets a new PIN and a full counter.
    const std::string unblock = std::string("pkcs15-tool --reader 0 --unblock-pin --auth-id 01 --puk ") +
                                CardToken::kPuk + " --new-pin " + CardToken::kPin + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(unblock.c_str()), 0);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(device::ProvePin(target, CardToken::kPin, slot), "");
    EXPECT_EQ(device::ReadPinState(), device::PinState::Unremarkable);
}

} // namespace
