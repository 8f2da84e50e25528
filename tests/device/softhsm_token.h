#pragma once

// A throw-away SoftHSM2 token in the build tree: its own softhsm2.conf and
// token directory, SOFTHSM2_CONF pointing there while the object lives, one
// initialised token (SoftHSM2 adds a blank one in an extra slot) and, unless
// told otherwise, the P-256 key pair labelled "korvanta", and if asked a
// second key pair under another label. It starts no helper: the module
// keeps the token in files.

#include "tests/common/process_fixture.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

class SoftHsmToken : public ProcessFixture
{
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kPin = "123456";

    SoftHsmToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string())
        : ProcessFixture(parent, "softhsm",
                         {
                             {kModule, "softhsm2"},
                             {"/usr/bin/softhsm2-util", "softhsm2"},
                             {"/usr/bin/pkcs11-tool", "opensc"},
                         })
    {
        const std::string& dir = directory();
        std::filesystem::create_directory(dir + "/tokens");
        std::ofstream(dir + "/softhsm2.conf") << "directories.tokendir = " << dir << "/tokens\n"
                                              << "objectstore.backend = file\n"
                                              << "log.level = ERROR\n";
        setEnv("SOFTHSM2_CONF", dir + "/softhsm2.conf");

        run(std::string("softhsm2-util --init-token --free --label Vossel --pin ") + kPin + " --so-pin 12345678");
        if (withKey)
            run(std::string("pkcs11-tool --module ") + kModule +
                " --keypairgen --key-type EC:prime256v1 --label korvanta --login --pin " + kPin);
        if (!decoyLabel.empty())
            run(std::string("pkcs11-tool --module ") + kModule + " --keypairgen --key-type EC:prime256v1 --label " +
                decoyLabel + " --login --pin " + kPin);
    }
};

} // namespace testutil
