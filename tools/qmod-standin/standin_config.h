#pragma once

#include <p11-kit/pkcs11.h>

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace standin {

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
    std::map<std::string, CK_RV> failures; // function name -> result it returns
    CK_FLAGS pinState = 0;                 // CKF_USER_PIN_* flags the tokens report
    unsigned long reportedSlots = 0;       // 0: the real count; else what counting the slots answers
    bool signOtherHash = false;            // C_Sign signs the SHA-256 of what it is given instead
    bool publicKey = true;                 // the public key object labelled "korvanta" is shown
    bool certificate = false;              // a certificate labelled "korvanta" of the key is shown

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
