#pragma once

// A throw-away SoftHSM2 token in the build tree: its own softhsm2.conf and
// token directory, SOFTHSM2_CONF pointing there while the object lives, one
// initialised token (SoftHSM2 adds a blank one in an extra slot) and, unless
// told otherwise, the P-256 key pair labelled "korvanta", and if asked a
// second key pair under another label.

#include "tests/common/testutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace testutil {

class SoftHsmToken
{
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kPin = "123456";

    SoftHsmToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string())
    {
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/softhsm-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed in " + parent);
        m_dir = pattern;
        std::filesystem::create_directory(m_dir + "/tokens");
        std::ofstream(m_dir + "/softhsm2.conf") << "directories.tokendir = " << m_dir << "/tokens\n"
                                                << "objectstore.backend = file\n"
                                                << "log.level = ERROR\n";
        m_conf.emplace("SOFTHSM2_CONF", m_dir + "/softhsm2.conf");

        run(std::string("softhsm2-util --init-token --free --label Vossel --pin ") + kPin + " --so-pin 12345678");
        if (withKey)
            run(std::string("pkcs11-tool --module ") + kModule +
                " --keypairgen --key-type EC:prime256v1 --label korvanta --login --pin " + kPin);
        if (!decoyLabel.empty())
            run(std::string("pkcs11-tool --module ") + kModule + " --keypairgen --key-type EC:prime256v1 --label " +
                decoyLabel + " --login --pin " + kPin);
    }

    ~SoftHsmToken()
    {
        m_conf.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    const std::string& directory() const { return m_dir; }

private:
    static void run(const std::string& command)
    {
        const std::string quiet = command + " >/dev/null 2>&1";
        if (std::system(quiet.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

    std::string m_dir;
    std::optional<testutil::EnvVar> m_conf;
};

} // namespace testutil
