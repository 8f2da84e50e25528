// What the token says of its PIN reaches the status pane: before the prompt
// and after a refused login, beside the login failure's own error box and the
// question whether to try again, which stay as they are.

#include "tests/ui/window_fixture.h"

namespace {

const std::string kToken = "sess-pin-state";
const std::string kBearer = "bearer-pin-state";
const char* const kCountLow = "Few PIN attempts are left on the device.";
const char* const kFinalTry = "One PIN attempt is left: a wrong PIN now locks the device.";
const char* const kLocked = "The device PIN is locked. The device cannot sign until it is unlocked.";

struct PinStateCase
{
    const char* name;
    const char* config;
    const char* pin;                    // null: the prompt is cancelled
    std::vector<const char*> beforeBox; // the pane's lines after "Document ready." while the box is up
    std::vector<const char*> atTheEnd;  // ... once the user declined to try again
};

KORVANTA_PRINT_AS_NAME(PinStateCase)

class PinStateLines : public WindowTest, public ::testing::WithParamInterface<PinStateCase>
{
protected:
    wxString Lines(const std::vector<const char*>& lines) const
    {
        wxString page = "<br/>Connecting to: " + wxString::FromUTF8(m_service->baseUrl()) +
                        "<br/>Confirm location from a registered device.<br/>Document ready.";
        for (const char* line : lines)
            page << "<br/>" << line;
        return page;
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_P(PinStateLines, shownBesideTheLoginBoxAndNotRepeated)
{
    const PinStateCase& c = GetParam();
    m_service = std::make_unique<ReferenceService>(std::vector<std::string>{"--session", kToken + "," + kBearer});
    m_standin.write(c.config);
    OpenWindow({SignCommand(kToken, kBearer, m_service->baseUrl())});

    const auto documentReady = [&] { return Page().Contains("Document ready."); };
    if (c.pin)
    {
        wxString pageWithBox;
        wxTEST_DIALOG(
            EXPECT_TRUE(PumpUntil(documentReady)), ExpectPin(c.pin),
            ExpectBox("qMOD Login failed.", "Error", wxICON_EXCLAMATION, wxID_OK, [&] { pageWithBox = Page(); }),
            ExpectRetry(false));
        EXPECT_EQ(pageWithBox, Lines(c.beforeBox));
    }
    else
    {
        wxTEST_DIALOG(EXPECT_TRUE(PumpUntil(documentReady)), ExpectPin("", wxID_CANCEL), ExpectRetry(false));
    }
    EXPECT_EQ(Page(), Lines(c.atTheEnd));
    EXPECT_EQ(m_service->count("POST", "upload-signature"), 0);
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinStateLines,
    ::testing::Values(
        PinStateCase{"countLow_beforeThePrompt", "pin_state=count_low", nullptr, {}, {kCountLow}},
        PinStateCase{"finalTry_beforeThePrompt", "pin_state=final_try", nullptr, {}, {kFinalTry}},
        PinStateCase{"lockedFlag_beforeThePromptAndOnce", "pin_state=locked", "123456", {kLocked}, {kLocked}},
        // Only the login says so: the line comes with the box.
        PinStateCase{"loginAnswersPinLocked_withTheBox", "fail_C_Login=0xa4", "123456", {kLocked}, {kLocked}},
        PinStateCase{"countLowThenWrongPin_lineNotRepeated", "pin_state=count_low", "000000", {kCountLow}, {kCountLow}},
        PinStateCase{"healthyToken_wrongPin_noLine", "", "000000", {}, {}}),
    [](const ::testing::TestParamInfo<PinStateCase>& info) { return std::string(info.param.name); });

} // namespace
