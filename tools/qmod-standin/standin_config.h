#pragma once

#include <p11-kit/pkcs11.h>

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace standin {

// The forms of CKA_EC_POINT that modules give: the standard's DER OCTET
// STRING or the bare point, uncompressed (04 || X || Y) or compressed
// (02|03 || X); or an attribute that cannot be read (CKR_ATTRIBUTE_SENSITIVE).
enum class EcPointForm
{
    Wrapped,
    Bare,
    WrappedCompressed,
    BareCompressed,
    Unreadable,
};

// What the stand-in module is told to do, read from the key=value file named
// by QMOD_STANDIN_CONFIG (see README.md). Defaults: the maker's healthy module.
struct Config
{
    std::string pin = "123456";
    unsigned tokens = 1;                       // initialised tokens holding the key
    bool blankToken = false;                   // an uninitialised token in an extra, first slot
    bool alreadyLoggedIn = false;              // C_Login answers CKR_USER_ALREADY_LOGGED_IN
    unsigned keys = 1;                         // private keys labelled "korvanta" per token
    unsigned signatureLength = 0;              // 0: as produced; else cut or zero-padded to this
    std::vector<unsigned char> fixedSignature; // returned instead of a real signature
    CK_VERSION cryptoki = {2, 40};
    CK_VERSION libraryVersion = {1, 6};
    std::string manufacturer = "meridianCrypto";
    std::string keyFile;
    std::string seed = "korvanta";
    std::string countersFile;
    std::map<std::string, CK_RV> failures;           // function name -> result it returns
    CK_FLAGS pinState = 0;                           // CKF_USER_PIN_* flags the tokens report
    unsigned long reportedSlots = 0;                 // 0: the real count; else what counting the slots answers
    bool signOtherHash = false;                      // C_Sign signs the SHA-256 of what it is given instead
    bool publicKey = true;                           // the public key object labelled "korvanta" is shown
    bool certificate = false;                        // a certificate labelled "korvanta" of the key is shown
    EcPointForm ecPoint = EcPointForm::Wrapped;      // how the public key's CKA_EC_POINT is given
    bool publicKeyP384 = false;                      // the public key shows the scalar's point on P-384
    std::vector<unsigned char> publicKeyId = {0x01}; // CKA_ID of the public key and the certificate
    std::string publicKeyLabel = "korvanta";         // their CKA_LABEL
    bool privateKeyIdSet = false;                    // else the private keys' CKA_ID are 01, 02, ...
    std::vector<unsigned char> privateKeyId;         // the private keys' CKA_ID; empty: none
    bool strayPublicKey = false;                     // a public key labelled "korvanta" of another key pair
    std::vector<unsigned char> strayPublicKeyId;     // its CKA_ID
    unsigned long loginDelayMs = 0;                  // C_Login answers only after this long
    bool pinPad = false;                             // CKF_PROTECTED_AUTHENTICATION_PATH: the PIN is typed on a pad
    CK_RV padEntry = CKR_OK;                         // what the pad's entry gives a C_Login without a PIN

    // The result a function is told to fail with, or CKR_OK.
    CK_RV failure(const std::string& function) const;
};

// Reads the file named by QMOD_STANDIN_CONFIG into config (defaults when the
// variable is unset). False, with the reason in error, when the file cannot
// be read or holds a key or value that is not understood.
bool loadConfig(Config& config, std::string& error);

// The same for the file's text: config starts from the defaults.
bool parseConfig(std::istream& in, Config& config, std::string& error);

} // namespace standin
