#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Result = testutil::CommandResult;

// Standard output and standard error together.
Result Shell(const std::string& command)
{
    return testutil::RunCommand(command + " 2>&1");
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

std::string Architecture()
{
    const std::string arch = Shell("dpkg --print-architecture").output;
    return arch.substr(0, arch.find('\n'));
}

// The newest of the files the package is made from: the program, the test
// program itself, the compiled catalogs, the files the build generates for
// the package and the source files installed as they are.
fs::file_time_type NewestPackageInput()
{
    const fs::path bin(KORVANTA_BIN_DIR);
    const fs::path source(KORVANTA_SOURCE_DIR);
    fs::file_time_type newest = fs::last_write_time(fs::read_symlink("/proc/self/exe"));
    const auto consider = [&newest](const fs::path& path) {
        std::error_code error;
        if (fs::is_regular_file(path, error))
            newest = std::max(newest, fs::last_write_time(path));
        else if (fs::is_directory(path, error))
            for (const auto& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    newest = std::max(newest, entry.last_write_time());
    };
    for (const fs::path& path : {bin / "korvanta-signer", bin / "locale", bin.parent_path() / "resources",
                                 source / "resources", source / "packaging", source / "cmake"})
        consider(path);
    return newest;
}

// A desktop session that knows nothing but an unpacked package under root: a
// clean HOME, the package's share/ as the only data folder, its bin/ first
// in PATH and no desktop environment, so that xdg-utils take their generic
// (freedesktop) path.
std::string CleanSession(const fs::path& work, const fs::path& root)
{
    fs::create_directories(work / "home");
    fs::create_directories(work / "xdg-config-dirs");
    return "env -i HOME=" + Quote(work / "home") + " DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\"" +
           " PATH=" + Quote(root / "usr/bin") + ":/usr/bin:/bin" + " XDG_DATA_DIRS=" + Quote(root / "usr/share") +
           " XDG_CONFIG_DIRS=" + Quote(work / "xdg-config-dirs") + " ";
}

// The unpacked program carries no symbols and every hardening property.
void ExpectStrippedAndHardened(const fs::path& binary)
{
    const Result sections = Shell("readelf -S --wide " + Quote(binary));
    ASSERT_EQ(sections.status, 0) << sections.output;
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);
    EXPECT_EQ(sections.output.find(".symtab"), std::string::npos);
    const Result check = Shell(std::string(KORVANTA_HARDENING_CHECK) + " " + Quote(binary));
    EXPECT_EQ(check.status, 0) << check.output;
}

// The unpacked desktop file and AppStream metadata pass their validators.
void ExpectDesktopEntryAndMetadataValid(const fs::path& root)
{
    const Result desktop =
        Shell("desktop-file-validate " + Quote(root / "usr/share/applications/korvanta-signer.desktop"));
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    EXPECT_EQ(desktop.output.find("error"), std::string::npos) << desktop.output;
    const Result appstream = Shell("appstreamcli validate --no-net " +
                                   Quote(root / "usr/share/metainfo/example.korvanta.signer.metainfo.xml"));
    EXPECT_EQ(appstream.status, 0) << appstream.output;
}

// The files of the installed layout, as the package holds them.
std::set<std::string> InstalledLayout()
{
    std::set<std::string> expected = {
        "/usr/bin/korvanta-signer",
        "/usr/share/korvanta-signer/Copyright.txt",
        "/usr/share/korvanta-signer/logo.png",
        "/usr/share/applications/korvanta-signer.desktop",
        "/usr/share/metainfo/example.korvanta.signer.metainfo.xml",
        "/usr/share/icons/hicolor/scalable/apps/korvanta-signer.svg",
        "/usr/share/man/man1/korvanta-signer.1.gz",
        "/usr/share/doc/korvanta-signer/copyright",
        "/usr/share/doc/korvanta-signer/changelog.gz",
        "/usr/share/locale/de/LC_MESSAGES/korvanta-signer.mo",
    };
    for (int size : {16, 32, 48, 64, 96, 128, 256})
    {
        const std::string px = std::to_string(size);
        expected.insert("/usr/share/icons/hicolor/" + px + "x" + px + "/apps/korvanta-signer.png");
        // The window icon's sizes, read from the resources folder.
        expected.insert("/usr/share/korvanta-signer/korvanta-signer-" + px + ".png");
    }
    return expected;
}

// The files (not folders) under an unpacked root, as absolute paths.
std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert("/" + fs::relative(entry.path(), root).string());
    return files;
}

// The package is built, unpacked and run once for all the checks below.
class DebianPackage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        work = fs::path(KORVANTA_PACKAGE_WORK) / std::to_string(::getpid());
        fs::remove_all(work);
        fs::create_directories(work);
        root = work / "root";

        // CTest runs every case in a process of its own: a package already
        // made from exactly these inputs is checked again, not made again.
        const fs::path made = fs::path(KORVANTA_BIN_DIR).parent_path() /
                              (std::string("korvanta-signer_") + KORVANTA_VERSION_TEXT + "_" + Architecture() + ".deb");
        if (fs::exists(made) && fs::last_write_time(made) > NewestPackageInput())
        {
            packaged = true;
            packageOutput = made.string() + "\n";
        }
        else
        {
            const Result built = Shell(std::string("'") + KORVANTA_SOURCE_DIR + "/scripts/package' --no-build " +
                                       Quote(fs::path(KORVANTA_BIN_DIR).parent_path()));
            packaged = built.status == 0;
            packageOutput = built.output;
        }
        if (!packaged)
            return;
        deb = packageOutput.substr(0, packageOutput.find('\n'));
        dbgsym = fs::path(deb).parent_path() /
                 (std::string("korvanta-signer-dbgsym_") + KORVANTA_VERSION_TEXT + "_" + Architecture() + ".ddeb");
        Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root));
        // What dpkg's trigger does when the package is installed: the cache
        // that xdg-mime reads the scheme's handler from.
        Shell("update-desktop-database " + Quote(root / "usr/share/applications"));
    }

    static void TearDownTestSuite()
    {
        // Kept when something failed: the unpacked tree, the log, the script's output.
        if (!::testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(work);
    }

    static std::string CleanSession() { return ::CleanSession(work, root); }

    static inline fs::path work;
    static inline fs::path root;
    static inline bool packaged = false;
    static inline std::string packageOutput;
    static inline std::string deb;
    static inline fs::path dbgsym;
};

TEST_F(DebianPackage, isNamedForItsVersionAndArchitecture)
{
    ASSERT_TRUE(packaged) << packageOutput;
    EXPECT_EQ(fs::path(deb).filename().string(),
              std::string("korvanta-signer_") + KORVANTA_VERSION_TEXT + "_" + Architecture() + ".deb");
    EXPECT_TRUE(fs::exists(dbgsym)) << dbgsym;
}

TEST_F(DebianPackage, lintianReportsNoErrorOrWarning)
{
    ASSERT_TRUE(packaged) << packageOutput;
    // Tags of every level but pedantic and experimental, so that an info tag
    // is seen too; the check fails on errors and warnings only.
    const Result lintian = Shell("lintian --fail-on error,warning --display-info --tag-display-limit 0 " + Quote(deb) +
                                 " " + Quote(dbgsym));
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    EXPECT_EQ(lintian.output.find("E: "), std::string::npos) << lintian.output;
    EXPECT_EQ(lintian.output.find("W: "), std::string::npos) << lintian.output;
}

// Debian's hardening, on the program as the package holds it (stripped):
// lintian notes none missing, and readelf shows each property.
TEST_F(DebianPackage, programIsHardened)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const Result lintian = Shell("lintian --display-info --tag-display-limit 0 " + Quote(deb));
    EXPECT_EQ(lintian.output.find("hardening-"), std::string::npos) << lintian.output;
    ExpectStrippedAndHardened(root / "usr/bin/korvanta-signer");
}

TEST_F(DebianPackage, desktopEntryAndAppStreamMetadataValidate)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ExpectDesktopEntryAndMetadataValid(root);
}

TEST_F(DebianPackage, holdsExactlyTheInstalledLayout)
{
    ASSERT_TRUE(packaged) << packageOutput;
    std::set<std::string> expected = InstalledLayout();
    expected.insert("/usr/share/applications/mimeinfo.cache"); // made by the test, as dpkg's trigger would
    expected.insert("/usr/share/lintian/overrides/korvanta-signer");
    // Above all: never the stand-in module, a test fixture with a known PIN.
    EXPECT_EQ(FilesUnder(root), expected);
}

TEST_F(DebianPackage, binaryIsStrippedWithItsSymbolsInTheDbgsymPackage)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const fs::path binary = root / "usr/bin/korvanta-signer";
    const Result sections = Shell("readelf -S --wide " + Quote(binary));
    ASSERT_EQ(sections.status, 0) << sections.output;
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);
    EXPECT_EQ(sections.output.find(".symtab"), std::string::npos);

    // The debug file is found by the binary's build id, as gdb looks for it.
    const Result note = Shell("readelf -n " + Quote(binary) + " | sed -n 's/.*Build ID: //p'");
    const std::string id = note.output.substr(0, note.output.find('\n'));
    ASSERT_GT(id.size(), 2u) << note.output;
    const Result debug = Shell("dpkg-deb -c " + Quote(dbgsym));
    EXPECT_NE(debug.output.find("./usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug"),
              std::string::npos)
        << debug.output;
}

TEST_F(DebianPackage, dependsOnTheLibrariesTheBinaryUsesAndRecommendsProxyPlugins)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const std::string depends = Shell("dpkg-deb -f " + Quote(deb) + " Depends").output;
    for (const char* library : {"libc6", "libstdc++6", "libwxgtk3.2-1", "libcpprest2.10", "libproxy1v5",
                                "libmbedcrypto7", "libcurl4", "libp11-kit0"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
    // The proxy as the desktop has it needs libproxy's plugins.
    const std::string recommends = Shell("dpkg-deb -f " + Quote(deb) + " Recommends").output;
    EXPECT_EQ(recommends, "libproxy1-plugin-gsettings | libproxy1-plugin-kconfig, libproxy1-plugin-webkit\n");
}

TEST_F(DebianPackage, manualPageNamesTheModuleFolder)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const Result page = Shell("zcat " + Quote(root / "usr/share/man/man1/korvanta-signer.1.gz"));
    ASSERT_EQ(page.status, 0) << page.output;
    for (const std::string& text : {std::string(KORVANTA_MODULE_DIR), std::string("QMOD_LIBRARY"),
                                    std::string("https_proxy"), std::string("XDG_DATA_HOME")})
        EXPECT_NE(page.output.find(text), std::string::npos) << text;
    const Result lint = Shell("MANWIDTH=80 man --warnings -E UTF-8 -l " +
                              Quote(root / "usr/share/man/man1/korvanta-signer.1.gz") + " >/dev/null");
    EXPECT_EQ(lint.output, "");
}

TEST_F(DebianPackage, xdgMimeNamesOurDesktopFileForTheScheme)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const Result query = Shell(CleanSession() + "xdg-mime query default x-scheme-handler/korvanta-signer");
    EXPECT_EQ(query.status, 0) << query.output;
    EXPECT_EQ(query.output, "korvanta-signer.desktop\n");
}

// The executables of the korvanta-signer processes of one session (told
// apart from those of tests running beside this one by the session's data
// folder in their environment), looked for until it is stopped.
class SessionProgramWatch
{
public:
    explicit SessionProgramWatch(const fs::path& dataHome)
        : m_marker("XDG_DATA_HOME=" + dataHome.string()), m_thread([this] { watch(); })
    {
    }
    ~SessionProgramWatch() { stop(); }
    SessionProgramWatch(const SessionProgramWatch&) = delete;
    SessionProgramWatch& operator=(const SessionProgramWatch&) = delete;

    std::set<std::string> stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }

private:
    void watch()
    {
        while (!m_stop)
        {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/proc", error))
            {
                const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
                if (error || exe.filename() != "korvanta-signer")
                    continue;
                // The environment is NUL-separated; the marker is one whole entry.
                const std::string environment = '\0' + testutil::ReadFile(entry.path() / "environ") + '\0';
                if (environment.find('\0' + m_marker + '\0') != std::string::npos)
                    m_seen.insert(exe.string());
            }
            // How often to look: the program lives for the whole session, seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const std::string m_marker;
    std::atomic<bool> m_stop{false};
    std::set<std::string> m_seen;
    std::thread m_thread;
};

// A whole signing session (the tests' driver), with the sign URL handed to
// xdg-open as a browser does, in a clean session of the package unpacked under root. The
// reference service comes from the build. Whether or not the package is
// installed on this machine too, the program that ran must be the unpacked
// one, and it reads its window icons from the unpacked resources folder.
void ExpectWholeSessionWithUnpackedProgram(const fs::path& work, const fs::path& root)
{
    const fs::path session = work / "session";
    SessionProgramWatch watch(session / "data");
    const Result run =
        Shell(CleanSession(work, root) + "bash '" + KORVANTA_SOURCE_DIR + "/tests/e2e/drive_session.sh' --bin '" +
              KORVANTA_BIN_DIR + "' --work " + Quote(session) + " --timeout 60 --open-with xdg-open" +
              " --window-icon " + Quote(work / "window-icon.txt"));
    const std::set<std::string> programs = watch.stop();
    EXPECT_EQ(run.status, 0) << run.output << testutil::ReadFile(session / "app.out");
    EXPECT_NE(run.output.find("the service verified the signature: OK"), std::string::npos) << run.output;
    EXPECT_EQ(programs, std::set<std::string>{(root / "usr/bin/korvanta-signer").string()});
    const std::string icon = testutil::ReadFile(work / "window-icon.txt");
    EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << icon;
}

TEST_F(DebianPackage, xdgOpenRunsAWholeSessionWithTheUnpackedProgram)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ExpectWholeSessionWithUnpackedProgram(work, root);
}

// The RPM for Fedora and openSUSE, from the same build: made once, checked
// with rpmlint, listed against the .deb and unpacked with rpm2cpio into a
// temporary root, where it runs a whole session as the .deb does.
class RpmPackage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        work = fs::path(KORVANTA_PACKAGE_WORK) / ("rpm-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        root = work / "root";
        const fs::path build = fs::path(KORVANTA_BIN_DIR).parent_path();
        const std::string machine = Shell("uname -m").output;
        rpm = build / (std::string("korvanta-signer-") + KORVANTA_VERSION_TEXT + "-1." +
                       machine.substr(0, machine.find('\n')) + ".rpm");
        deb = build / (std::string("korvanta-signer_") + KORVANTA_VERSION_TEXT + "_" + Architecture() + ".deb");
        if (fs::exists(rpm) && fs::last_write_time(rpm) > NewestPackageInput())
            packaged = true;
        else
        {
            const Result built =
                Shell(std::string("'") + KORVANTA_SOURCE_DIR + "/scripts/package' --rpm --no-build " + Quote(build));
            packaged = built.status == 0 && fs::exists(rpm);
            packageOutput = built.output;
        }
        if (!packaged)
            return;
        fs::create_directories(root);
        Shell("cd " + Quote(root) + " && rpm2cpio " + Quote(rpm) + " | cpio -idm --quiet");
        // What the desktop's file triggers do when the package is installed.
        Shell("update-desktop-database " + Quote(root / "usr/share/applications"));
    }

    static void TearDownTestSuite()
    {
        if (!::testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(work);
    }

    // The paths of the package's files (not its folders), from its own listing.
    static std::set<std::string> Listed(const std::string& command)
    {
        std::set<std::string> files;
        std::istringstream lines(Shell(command).output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                files.insert(line);
        return files;
    }

    static inline fs::path work;
    static inline fs::path root;
    static inline fs::path rpm;
    static inline fs::path deb;
    static inline bool packaged = false;
    static inline std::string packageOutput;
};

TEST_F(RpmPackage, rpmlintReportsNoError)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const Result lint =
        Shell("rpmlint -c '" + std::string(KORVANTA_SOURCE_DIR) + "/packaging/rpmlint.toml' " + Quote(rpm));
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_NE(lint.output.find(" 0 errors,"), std::string::npos) << lint.output;
}

// The same files as the .deb, but for lintian's overrides, which mean
// nothing to an RPM system; and unpacked, exactly those.
TEST_F(RpmPackage, holdsTheDebsFilesButLintiansOverrides)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ASSERT_TRUE(fs::exists(deb)) << deb;
    const std::set<std::string> inRpm = Listed("rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\\n]' " +
                                               Quote(rpm) + " | sed -n 's/^-[^ ]* //p'");
    std::set<std::string> inDeb = Listed("dpkg-deb -c " + Quote(deb) + " | awk '/^-/ { print substr($6, 2) }'");
    inDeb.erase("/usr/share/lintian/overrides/korvanta-signer");
    EXPECT_EQ(inRpm, inDeb);
    std::set<std::string> unpacked = InstalledLayout();
    unpacked.insert("/usr/share/applications/mimeinfo.cache"); // made by the test, as the triggers would
    EXPECT_EQ(FilesUnder(root), unpacked);
}

TEST_F(RpmPackage, requiresFedorasPackagesByName)
{
    ASSERT_TRUE(packaged) << packageOutput;
    const std::string requires = Shell("rpm -qpR " + Quote(rpm)).output;
    for (const char* package : {"wxGTK >= 3.2", "gtk3", "cpprest >= 2.10", "libcurl >= 7.85", "mbedtls >= 2.28",
                                "libproxy", "openssl-libs", "p11-kit"})
        EXPECT_NE(requires.find(package), std::string::npos) << package << " missing from:\n" << requires;
    // Named, not sonames of this machine's libraries, which need not be Fedora's.
    EXPECT_EQ(requires.find(".so"), std::string::npos) << requires;
}

TEST_F(RpmPackage, programIsStrippedAndHardened)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ExpectStrippedAndHardened(root / "usr/bin/korvanta-signer");
}

TEST_F(RpmPackage, desktopEntryAndAppStreamMetadataValidate)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ExpectDesktopEntryAndMetadataValid(root);
    const Result query = Shell(CleanSession(work, root) + "xdg-mime query default x-scheme-handler/korvanta-signer");
    EXPECT_EQ(query.output, "korvanta-signer.desktop\n");
}

TEST_F(RpmPackage, xdgOpenRunsAWholeSessionWithTheUnpackedProgram)
{
    ASSERT_TRUE(packaged) << packageOutput;
    ExpectWholeSessionWithUnpackedProgram(work, root);
}

} // namespace
