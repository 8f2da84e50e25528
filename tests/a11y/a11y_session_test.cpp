// What a screen reader reads of a whole session of the real program: the
// status pane as text with every new line announced, the names of the label,
// the gauge and the PIN entry, the document and the service before the PIN,
// the boxes by their captions, in English and in German, and the session
// driven from the keyboard alone (Tab, Escape, Return).

#include "tests/common/testutil.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using web::json::value;

namespace {

// A name that would disguise itself: markup, an ampersand and a right-to-left
// override that draws "reportfdp.exe" as "reportexe.pdf".
const std::string kHostileName = "Tom & Jerry <b>x</b> report\xe2\x80\xae"
                                 "fdp.exe";
// The same name without the three bytes of the override. Markup and ampersand stay as typed, so a
// pane that took the name for markup would fail the comparison. The literal above is split before
// "fdp" because the f would otherwise be read as part of the hex escape.
const std::string kHostileShown = "Tom & Jerry <b>x</b> reportfdp.exe";

// A name whose first letter is right-to-left: the pane must not draw it
// from its right end ("x.exe\xd7\x91invoice.pdf\xd7\x90"), and a screen
// reader reads it in its own order in the pane and in the prompt.
const std::string kRightToLeftName = "\xd7\x90invoice.pdf\xd7\x91x.exe";

struct Scenario
{
    std::string language; // LANGUAGE for the program
    std::vector<std::string> args;
};

// The keys are the names that runOf() and the tests use; at() throws on a name that is not here.
const std::map<std::string, Scenario>& scenarios()
{
    // Built on first use, when the name constants above, which are initialised at program start,
    // already hold their values.
    static const std::map<std::string, Scenario> all = {
        {"english", {"en", {"--cancel-first", "--document-name", kHostileName}}},
        {"german",
         {"de",
          {"--cancel-first", "--document-name", "Vertrag 2026.pdf", "--pin-caption", "PIN erforderlich",
           "--retry-caption", "Erneut versuchen", "--success-caption", "Erfolg", "--waiting-text",
           "Warte auf Standortdaten \xe2\x80\xa6"}}},
        {"update", {"en", {"--update"}}},
        {"rightToLeft", {"en", {"--document-name", kRightToLeftName}}},
    };
    return all;
}

// Makes one shell word of a text. Nothing is special to the shell between single quotes except the
// quote itself, so a'b becomes 'a'\''b': close the quotes, add an escaped quote, open them again.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One run of a scenario per process (each test case runs in its own).
struct ScenarioRun
{
    // Stays -1 when the script did not end by itself, so it cannot be taken for an exit code.
    int status = -1;
    std::string output;
    // Null until the script's JSON has been read, which is how seen() notices a run without a
    // result.
    value seen;
};

// Runs the script for a scenario on the first request and returns the stored result afterwards, so
// a test may call it again just for the output. References into a std::map survive later
// insertions, so a test can keep the one it got.
const ScenarioRun& runOf(const std::string& name)
{
    static std::map<std::string, ScenarioRun> runs;
    auto found = runs.find(name);
    if (found != runs.end())
        return found->second;
    ScenarioRun& run = runs[name];
    const Scenario& scenario = scenarios().at(name);
    // The process id keeps test processes that run at the same time out of each other's directory;
    // clearing it first removes what an earlier process with the same id left, such as an old
    // seen.json.
    const fs::path work = fs::path(KORVANTA_A11Y_WORK) / (std::to_string(::getpid()) + "-" + name);
    fs::remove_all(work);
    fs::create_directories(work);
    // LC_ALL and LC_MESSAGES are taken out of the environment because either would outrank LANG
    // and let the machine's own locale decide the language of the texts.
    std::string command = "env -u LC_ALL -u LC_MESSAGES LANGUAGE=" + scenario.language +
                          " LANG=" + (scenario.language == "de" ? "de_DE.UTF-8" : "C.UTF-8") + " /usr/bin/python3 " +
                          quoted(KORVANTA_ATSPI_SCRIPT) + " --bin " + quoted(KORVANTA_BIN_DIR) + " --work " +
                          quoted((work / "run").string()) + " --out " + quoted((work / "seen.json").string());
    // Quoting is needed here above all: the hostile name holds spaces, an ampersand and angle
    // brackets, which the shell would act on.
    for (const std::string& arg : scenario.args)
        command += " " + quoted(arg);
    command += " > " + quoted((work / "script.out").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    // std::system() returns a wait status, not the exit code: a script that exits with 3 gives 768
    // on Linux, and WEXITSTATUS makes 3 of it again.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = testutil::ReadFile(work / "script.out");
    std::ifstream in(work / "seen.json");
    // A script that failed early may have written no file; the value then stays null, and the test
    // reports the script's output instead of a parse error.
    if (in)
        run.seen = value::parse(in);
    return run;
}

// A missing key or a value of another type reads as empty text, so a comparison fails with a
// readable message instead of an exception.
std::string str(const value& v, const char* key)
{
    return v.has_field(key) && v.at(key).is_string() ? v.at(key).as_string() : std::string();
}

// An object without a list of states counts as not having the state.
bool hasState(const value& node, const std::string& state)
{
    if (!node.has_field("states"))
        return false;
    for (const value& s : node.at("states").as_array())
        if (s.as_string() == state)
            return true;
    return false;
}

bool hasInterface(const value& node, const std::string& name)
{
    for (const value& s : node.at("interfaces").as_array())
        if (s.as_string() == name)
            return true;
    return false;
}

// Walks the tree depth first and takes a node before its children, so the matches come out in tree
// order. The nodes are copied into the result.
void collect(const value& node, const std::function<bool(const value&)>& match, std::vector<value>& out)
{
    if (match(node))
        out.push_back(node);
    if (node.has_field("children"))
        for (const value& child : node.at("children").as_array())
            collect(child, match, out);
}

std::vector<value> all(const value& tree, const std::string& role)
{
    std::vector<value> out;
    collect(
        tree, [&](const value& n) { return str(n, "role") == role; }, out);
    return out;
}

// The one object of this role (and name, when given) in the tree.
value one(const value& tree, const std::string& role, const std::string& name = std::string())
{
    std::vector<value> out;
    collect(
        tree, [&](const value& n) { return str(n, "role") == role && (name.empty() || str(n, "name") == name); }, out);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Some tests call one() for this check alone and drop the result.
    EXPECT_EQ(out.size(), 1u) << role << " '" << name << "'";
    // With no match the caller gets an empty object, on which str() gives empty text and
    // hasState() gives false, so the checks that follow fail quietly. With several matches it gets
    // the first in tree order.
    return out.empty() ? value::object() : out.front();
}

// Labels without a name are left out, so the tests can compare the whole list and still notice an
// extra or misplaced text.
std::vector<std::string> labelTexts(const value& tree)
{
    std::vector<std::string> texts;
    for (const value& label : all(tree, "label"))
        if (!str(label, "name").empty())
            texts.push_back(str(label, "name"));
    return texts;
}

std::vector<std::string> strings(const value& array)
{
    std::vector<std::string> out;
    for (const value& v : array.as_array())
        out.push_back(v.as_string());
    return out;
}

class ScreenReaderSession : public ::testing::Test
{
protected:
    // The run of the scenario, or a failed test that shows the script's output.
    const value& seen(const std::string& scenario)
    {
        const ScenarioRun& run = runOf(scenario);
        // These checks do not end the test, as the method has to return a reference. Each test
        // therefore asserts on the field it needs before it reads further.
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.seen.is_null()) << run.output;
        return run.seen;
    }

    static std::string serviceHost(const value& seen)
    {
        const std::string base = str(seen, "service"); // http://127.0.0.1:PORT
        return base.substr(base.find("//") + 2);
    }
};

} // namespace

TEST_F(ScreenReaderSession, pane_readsEveryLineAsTextAndAnnouncesEachNewOne)
{
    const value& s = seen("english");
    ASSERT_TRUE(s.has_field("atSuccess")) << runOf("english").output;
    // The lines in the order the session must write them. The texts, the walk, the insertions and
    // the announcements below are all checked against this one list.
    const std::vector<std::string> lines = {"Connecting to: " + str(s, "service"),
                                            "Confirm location from a registered device.",
                                            "Document ready.",
                                            "Document: " + kHostileShown,
                                            "Signing.",
                                            "Uploading signature.",
                                            "Done."};
    // Each line is written with its newline in front, so the pane's text starts with an empty line
    // and does not end in a newline.
    std::string shown;
    for (const std::string& line : lines)
        shown += "\n" + line;

    const value pane = one(s.at("atSuccess").at("main"), "log", "Messages");
    EXPECT_EQ(str(pane, "text"), shown);
    EXPECT_TRUE(hasInterface(pane, "Text"));
    EXPECT_TRUE(hasState(pane, "read_only"));
    EXPECT_TRUE(hasState(pane, "multi_line"));
    // Line by line, as a screen reader walks the text.
    std::vector<std::string> walked = {"\n"};
    // The walk has eight entries for seven lines: the empty first one, six that end in a newline
    // and the last, which has none.
    for (size_t i = 0; i < lines.size(); ++i)
        walked.push_back(lines[i] + (i + 1 < lines.size() ? "\n" : ""));
    EXPECT_EQ(strings(s.at("atSuccess").at("paneLines")), walked);

    // What is signed is in the pane before the PIN is asked for.
    const value atPrompt = one(s.at("atPinPrompt").at("main"), "log", "Messages");
    // Compared as a whole, so the text must stop after the document line: "Signing." must not be
    // there yet.
    EXPECT_EQ(str(atPrompt, "text"), "\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]);

    // Each line as it came: inserted at the end of the text, and announced.
    std::vector<std::string> inserted;
    std::vector<std::string> announced;
    for (const value& e : s.at("events").as_array())
    {
        // Events of other objects, such as the status label, are dropped; what remains is in the
        // order it was recorded.
        if (str(e, "role") != "log")
            continue;
        if (str(e, "type") == "object:text-changed:insert")
            inserted.push_back(str(e, "text"));
        if (str(e, "type") == "object:announcement")
            announced.push_back(str(e, "text"));
    }
    std::vector<std::string> insertedLines;
    for (const std::string& line : lines)
        insertedLines.push_back("\n" + line);
    // An insertion carries the newline in front of the line, the announcement just the line.
    // Comparing whole lists also catches a line that came twice or a pane that was rewritten.
    EXPECT_EQ(inserted, insertedLines);
    EXPECT_EQ(announced, lines);
}

TEST_F(ScreenReaderSession, updateLine_readWithItsLinkText)
{
    const value& s = seen("update");
    ASSERT_TRUE(s.has_field("atUpdate")) << runOf("update").output;
    const std::vector<std::string> walked = strings(s.at("atUpdate").at("paneLines"));
    ASSERT_FALSE(walked.empty());
    // The update line must be the last one and read as this plain sentence, with no markup and no
    // newline behind it.
    EXPECT_EQ(walked.back(), "Please download a newer version of the signing application.");
}

TEST_F(ScreenReaderSession, rightToLeftName_readInItsOrderInThePaneAndThePrompt)
{
    const value& s = seen("rightToLeft");
    ASSERT_TRUE(s.has_field("atPinPrompt")) << runOf("rightToLeft").output;
    const std::string pane = str(one(s.at("atPinPrompt").at("main"), "log", "Messages"), "text");
    const std::string line = "\nDocument: " + kRightToLeftName;
    // Compares the end of the pane. The smaller of the two sizes is subtracted because the
    // unsigned difference would wrap if the pane were shorter than the line; the whole pane is
    // compared then.
    EXPECT_EQ(pane.substr(pane.size() - std::min(pane.size(), line.size())), line) << pane;
    // The full list in tree order: the request for the PIN, then the document, then the service.
    EXPECT_EQ(labelTexts(s.at("atPinPrompt").at("prompt")),
              (std::vector<std::string>{"Please enter the Vossel device PIN", "Document: " + kRightToLeftName,
                                        "Service: " + serviceHost(s)}));
    EXPECT_EQ(s.at("exitStatus").as_integer(), 0);
}

TEST_F(ScreenReaderSession, labelGaugeAndPinEntry_haveNamesAndTheGaugeItsValue)
{
    const value& s = seen("english");
    ASSERT_TRUE(s.has_field("atPinPrompt")) << runOf("english").output;
    const value& main = s.at("atPinPrompt").at("main");
    one(main, "label", "Status");
    // Asserted apart from the prompt's tree because the label's waiting text is read at another
    // moment; a run that missed it must fail with this message.
    ASSERT_TRUE(s.at("waitingLabel").is_object()) << "the waiting label was never read";
    EXPECT_EQ(str(s.at("waitingLabel"), "name"), "Status");
    EXPECT_EQ(str(s.at("waitingLabel"), "text"), "Waiting for location data...");
    const value gauge = one(main, "progress bar", "Progress");
    ASSERT_TRUE(gauge.has_field("value"));
    EXPECT_EQ(gauge.at("value").as_array().size(), 3u); // minimum, current, maximum

    const value& prompt = s.at("atPinPrompt").at("prompt");
    EXPECT_EQ(str(prompt, "name"), "PIN required");
    EXPECT_EQ(labelTexts(prompt),
              (std::vector<std::string>{"Please enter the Vossel device PIN", "Document: " + kHostileShown,
                                        "Service: " + serviceHost(s)}));
    const value entry = one(prompt, "password text", "Please enter the Vossel device PIN");
    // The focus in the entry and OK as the default button are what let a user type the PIN and
    // press Return without Tab.
    EXPECT_TRUE(hasState(entry, "focused"));
    EXPECT_TRUE(hasState(one(prompt, "push button", "OK"), "default"));
}

TEST_F(ScreenReaderSession, keyboardAlone_tabEscapeAndReturnCarryTheSessionAndBoxesReadTheirCaptions)
{
    const value& s = seen("english");
    ASSERT_TRUE(s.has_field("tabOrder")) << runOf("english").output;
    // The focus starts in the PIN entry; Tab reaches both buttons and
    // Shift+Tab comes back to the entry.
    const auto& order = s.at("tabOrder").as_array();
    // Five stops: the start, two with Tab and two with Shift+Tab. With buttons A and B they must
    // read entry, A, B, A, entry.
    ASSERT_EQ(order.size(), 5u);
    // A stop is a pair of role and name, joined here with a space; a stop recorded as something
    // else reads "nothing" and fails the comparison.
    const auto focused = [&](size_t i) {
        return order.at(i).is_array() ? order.at(i).at(0).as_string() + " " + order.at(i).at(1).as_string()
                                      : std::string("nothing");
    };
    EXPECT_EQ(focused(0), "password text Please enter the Vossel device PIN");
    // As a set, so either button may come first, while two stops on the same button still fail.
    EXPECT_EQ((std::set<std::string>{focused(1), focused(2)}),
              (std::set<std::string>{"push button OK", "push button Cancel"}));
    EXPECT_EQ(focused(3), focused(1));
    EXPECT_EQ(focused(4), focused(0));

    // Escape cancelled the prompt: the retry question, read by its caption.
    ASSERT_TRUE(s.has_field("retry"));
    EXPECT_EQ(str(s.at("retry"), "role"), "alert");
    EXPECT_EQ(str(s.at("retry"), "name"), "Retry");
    EXPECT_EQ(labelTexts(s.at("retry")), std::vector<std::string>{"Do you want to try again?"});
    EXPECT_TRUE(hasState(one(s.at("retry"), "push button", "Yes"), "default"));

    ASSERT_TRUE(s.has_field("atSuccess"));
    EXPECT_EQ(str(s.at("atSuccess").at("box"), "name"), "Success");
    EXPECT_EQ(labelTexts(s.at("atSuccess").at("box")), std::vector<std::string>{"Signing completed."});

    // Return on the second prompt and on the box: signed, verified, ended.
    EXPECT_EQ(s.at("exitStatus").as_integer(), 0);
    // The prompt came up twice, but the cancelled round must leave no signature: exactly one is
    // expected.
    ASSERT_EQ(s.at("signatureVerified").size(), 1u);
    EXPECT_TRUE(s.at("signatureVerified").at(0).as_bool());
}

TEST_F(ScreenReaderSession, german_namesLinesAndCaptionsInGerman)
{
    // The captions of the prompt, the retry question and the success box are given in German on
    // the scenario's command line. The other German texts checked here, such as "Fortschritt",
    // "Meldungen" and "Dokument bereit.", are not, so they show that the program itself follows
    // the language.
    const value& s = seen("german");
    ASSERT_TRUE(s.has_field("atSuccess")) << runOf("german").output;
    const value& main = s.at("atPinPrompt").at("main");
    one(main, "label", "Status");
    one(main, "progress bar", "Fortschritt");
    const value pane = one(s.at("atSuccess").at("main"), "log", "Meldungen");
    // The newlines on both sides make sure that these are two whole lines, one directly after the
    // other.
    EXPECT_NE(str(pane, "text").find("\nDokument bereit.\nDokument: Vertrag 2026.pdf\n"), std::string::npos)
        << str(pane, "text");

    const std::string prompt = "Bitte geben Sie die PIN des Vossel-Ger\xc3\xa4ts ein";
    EXPECT_EQ(str(s.at("atPinPrompt").at("prompt"), "name"), "PIN erforderlich");
    EXPECT_EQ(labelTexts(s.at("atPinPrompt").at("prompt")),
              (std::vector<std::string>{prompt, "Dokument: Vertrag 2026.pdf", "Dienst: " + serviceHost(s)}));
    one(s.at("atPinPrompt").at("prompt"), "password text", prompt);
    EXPECT_EQ(str(s.at("retry"), "name"), "Erneut versuchen");
    EXPECT_EQ(str(s.at("atSuccess").at("box"), "name"), "Erfolg");
    EXPECT_EQ(s.at("exitStatus").as_integer(), 0);
}
