/*
 * Turns key=value text into a Config that tells the module how to behave. loadConfig finds the
 * file through the environment and hands its stream to parseConfig, which resets the Config, trims
 * and splits each line and passes the pair to apply. There a table of setters checks and stores
 * the value, while keys starting with fail_ go into the failures map that Config::failure reads
 * later. The first line that is not understood stops the reading, and what earlier lines set stays
 * in the Config.
 */
#include "tools/qmod-standin/standin_config.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace standin {

namespace {

// The carriage return is in the set so that a file with CRLF line ends reads the same; getline has
// already taken the newline. Blanks inside the text stay: " a b \r" becomes "a b".
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Base 0 lets the prefix choose the base: "10" is 10, "0x10" is 16 and "010" is 8. The number must
// reach the end of the text, so "12x" is refused. out is overwritten even when the answer is
// false.
bool parseUnsigned(const std::string& value, unsigned long& out)
{
    // strtoul converts nothing in an empty text and leaves end on the terminator, which would pass
    // the check below as 0.
    if (value.empty())
        return false;
    char* end = nullptr;
    out = std::strtoul(value.c_str(), &end, 0);
    return end && *end == '\0';
}

// Both halves are whole numbers, not a decimal fraction: "2.40" gives 2 and 40, "2.4" gives 2 and
// 4. "2.40.1" fails because the second half stops at its dot. The limit of 255 comes from
// CK_VERSION's one-byte fields, and out keeps its old value on failure.
bool parseVersion(const std::string& value, CK_VERSION& out)
{
    const auto dot = value.find('.');
    unsigned long major = 0;
    unsigned long minor = 0;
    if (dot == std::string::npos || !parseUnsigned(value.substr(0, dot), major) ||
        !parseUnsigned(value.substr(dot + 1), minor) || major > 255 || minor > 255)
        return false;
    out.major = static_cast<CK_BYTE>(major);
    out.minor = static_cast<CK_BYTE>(minor);
    return true;
}

// Two digits make one byte, so "01a0" gives 0x01 and 0xa0. An empty text is a valid, empty result;
// setters that need at least one byte test for that first.
bool parseHex(const std::string& value, std::vector<unsigned char>& out)
{
    if (value.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < value.size(); i += 2)
    {
        unsigned long byte = 0;
        if (!parseUnsigned("0x" + value.substr(i, 2), byte))
            return false;
        out.push_back(static_cast<unsigned char>(byte));
    }
    return true;
}

// Only the two digits count: "true" or "yes" is an error, so a misspelt switch is not taken for
// off.
bool parseBool(const std::string& value, bool& out)
{
    if (value != "0" && value != "1")
        return false;
    out = value == "1";
    return true;
}

// The bound is checked before the cast, so narrowing to unsigned cannot lose bits.
bool parseCount(const std::string& value, unsigned& out)
{
    unsigned long number = 0;
    if (!parseUnsigned(value, number) || number > 64)
        return false;
    out = static_cast<unsigned>(number);
    return true;
}

// The functions whose result a test may choose.
const char* const kFailable[] = {
    "C_Initialize",   "C_GetInfo",     "C_GetSlotList", "C_GetSlotList_with_list",
    "C_GetTokenInfo", "C_OpenSession", "C_Login",       "C_FindObjectsInit",
    "C_FindObjects",  "C_SignInit",    "C_Sign",
};

// Stores one setting and answers false for an unknown key or a value its setter refuses. A key
// that appears twice is simply set again, so the later line wins.
bool apply(Config& config, const std::string& key, const std::string& value)
{
    using Setter = std::function<bool(const std::string&)>;
    // The setters capture config by reference, which is why the table is built for each call and
    // must not outlive it.
    const std::map<std::string, Setter> setters = {
        {"pin",
         [&](const std::string& v) {
             config.pin = v;
             return true;
         }},
        {"tokens", [&](const std::string& v) { return parseCount(v, config.tokens); }},
        {"blank_token", [&](const std::string& v) { return parseBool(v, config.blankToken); }},
        {"already_logged_in", [&](const std::string& v) { return parseBool(v, config.alreadyLoggedIn); }},
        {"keys", [&](const std::string& v) { return parseCount(v, config.keys); }},
        {"signature_length",
         [&](const std::string& v) {
             unsigned long n = 0;
             // C_Sign resizes its answer to this length; 0 passes and means no change.
             if (!parseUnsigned(v, n) || n > 4096)
                 return false;
             config.signatureLength = static_cast<unsigned>(n);
             return true;
         }},
        {"signature_hex", [&](const std::string& v) { return parseHex(v, config.fixedSignature); }},
        {"cryptoki", [&](const std::string& v) { return parseVersion(v, config.cryptoki); }},
        {"library_version", [&](const std::string& v) { return parseVersion(v, config.libraryVersion); }},
        {"manufacturer",
         [&](const std::string& v) {
             // 32 is the size of the manufacturerID fields in PKCS#11. A longer name is refused
             // here, where padded() in the module would cut it.
             config.manufacturer = v;
             return v.size() <= 32;
         }},
        {"key_file",
         [&](const std::string& v) {
             config.keyFile = v;
             return true;
         }},
        {"seed",
         [&](const std::string& v) {
             config.seed = v;
             return true;
         }},
        {"pin_state",
         [&](const std::string& v) {
             // One state at a time: the assignment below replaces the flag and does not combine it
             // with an earlier one.
             const std::map<std::string, CK_FLAGS> states = {{"count_low", CKF_USER_PIN_COUNT_LOW},
                                                             {"final_try", CKF_USER_PIN_FINAL_TRY},
                                                             {"locked", CKF_USER_PIN_LOCKED}};
             const auto state = states.find(v);
             if (state == states.end())
                 return false;
             config.pinState = state->second;
             return true;
         }},
        {"reported_slots", [&](const std::string& v) { return parseUnsigned(v, config.reportedSlots); }},
        {"login_delay_ms",
         [&](const std::string& v) { return parseUnsigned(v, config.loginDelayMs) && config.loginDelayMs <= 600000; }},
        {"pin_pad", [&](const std::string& v) { return parseBool(v, config.pinPad); }},
        {"pad_entry",
         [&](const std::string& v) {
             const std::map<std::string, CK_RV> entries = {
                 {"right", CKR_OK}, {"wrong", CKR_PIN_INCORRECT}, {"cancelled", CKR_FUNCTION_CANCELED}};
             const auto entry = entries.find(v);
             if (entry == entries.end())
                 return false;
             config.padEntry = entry->second;
             return true;
         }},
        {"sign_other_hash", [&](const std::string& v) { return parseBool(v, config.signOtherHash); }},
        {"public_key", [&](const std::string& v) { return parseBool(v, config.publicKey); }},
        {"certificate", [&](const std::string& v) { return parseBool(v, config.certificate); }},
        {"ec_point",
         [&](const std::string& v) {
             const std::map<std::string, EcPointForm> forms = {{"wrapped", EcPointForm::Wrapped},
                                                               {"bare", EcPointForm::Bare},
                                                               {"wrapped_compressed", EcPointForm::WrappedCompressed},
                                                               {"bare_compressed", EcPointForm::BareCompressed},
                                                               {"unreadable", EcPointForm::Unreadable}};
             const auto form = forms.find(v);
             if (form == forms.end())
                 return false;
             config.ecPoint = form->second;
             return true;
         }},
        {"public_key_curve",
         [&](const std::string& v) {
             // Any value but "p384" clears the flag, and the return then separates the valid
             // "p256" from an error.
             config.publicKeyP384 = v == "p384";
             return v == "p256" || v == "p384";
         }},
        {"public_key_id", [&](const std::string& v) { return !v.empty() && parseHex(v, config.publicKeyId); }},
        {"public_key_label",
         [&](const std::string& v) {
             config.publicKeyLabel = v;
             return true;
         }},
        {"private_key_id",
         [&](const std::string& v) {
             // Set even for an empty value, which parseHex accepts: "private_key_id=" therefore
             // means private keys without a CKA_ID, not the default numbering.
             config.privateKeyIdSet = true;
             return parseHex(v, config.privateKeyId);
         }},
        {"stray_public_key",
         [&](const std::string& v) {
             config.strayPublicKey = true;
             return !v.empty() && parseHex(v, config.strayPublicKeyId);
         }},
        {"counters_file",
         [&](const std::string& v) {
             config.countersFile = v;
             return true;
         }},
    };
    const auto setter = setters.find(key);
    if (setter != setters.end())
        return setter->second(value);

    const std::string prefix = "fail_";
    if (key.compare(0, prefix.size(), prefix) != 0)
        return false;
    // For example "fail_C_Login=0xa0" leaves "C_Login" here and stores 160, which is
    // CKR_PIN_INCORRECT.
    const std::string function = key.substr(prefix.size());
    for (const char* known : kFailable)
    {
        // The name must be in kFailable, so a typing error fails the load and does not become a
        // fault that never fires.
        unsigned long code = 0;
        if (function == known && parseUnsigned(value, code))
        {
            config.failures[function] = code;
            return true;
        }
    }
    return false;
}

} // namespace

// CKR_OK is zero, so callers can write "if (const CK_RV rv = failure(...))" and enter the branch
// only for a chosen fault.
CK_RV Config::failure(const std::string& function) const
{
    const auto found = failures.find(function);
    return found == failures.end() ? CKR_OK : found->second;
}

bool loadConfig(Config& config, std::string& error)
{
    // Reset before anything can return, so no setting of an earlier file survives an unset
    // variable or an unreadable file.
    config = Config();
    const char* path = std::getenv("QMOD_STANDIN_CONFIG");
    if (!path || !*path)
        return true;
    std::ifstream file(path);
    if (!file)
    {
        error = std::string("cannot read ") + path;
        return false;
    }
    return parseConfig(file, config, error);
}

bool parseConfig(std::istream& in, Config& config, std::string& error)
{
    config = Config();
    std::string line;
    while (std::getline(in, line))
    {
        line = trim(line);
        // A # starts a comment only at the beginning of a line; further on it belongs to the
        // value.
        if (line.empty() || line[0] == '#')
            continue;
        // The first equals sign splits the line, so "pin=a=b" sets the PIN "a=b". Without one, the
        // key is the whole line and the test below refuses it before apply is called.
        const auto equals = line.find('=');
        const std::string key = trim(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
        if (equals == std::string::npos || !apply(config, key, value))
        {
            error = "not understood: " + line;
            return false;
        }
    }
    return true;
}

} // namespace standin
