#include "common/platform.h"
#include "diagnostics/program.h"
#include "diagnostics/reporter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

// The URL scheme's handler as the desktop has it: the default that xdg-mime
// names, the desktop files that declare the scheme, and the program that the
// default's Exec line starts.
namespace diagnostics {

namespace {

constexpr const char* kSchemeType = "x-scheme-handler/korvanta-signer";
constexpr std::chrono::seconds kProgramLimit{10};
// A desktop file is a few hundred bytes; more is never read.
constexpr size_t kDesktopFileLimit = 64 * 1024;

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A command's first word as the desktop starts it: a path, or a name looked
// up in PATH.
std::string resolveCommand(const std::string& command)
{
    if (command.find('/') != std::string::npos)
        return platform::RealPath(command);
    std::istringstream folders(environmentValue("PATH"));
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + command;
        if (platform::CanExecute(candidate))
            return platform::RealPath(candidate);
    }
    return std::string();
}

// The folders where desktop files lie, most important first, as the XDG
// base directory rules order them.
std::vector<std::string> applicationFolders()
{
    std::vector<std::string> folders{platform::xdgBaseDirectory("XDG_DATA_HOME", ".local/share").utf8_string()};
    std::string dataDirs = environmentValue("XDG_DATA_DIRS");
    if (dataDirs.empty())
        dataDirs = "/usr/local/share:/usr/share";
    std::istringstream list(dataDirs);
    std::string folder;
    while (std::getline(list, folder, ':'))
    {
        if (!folder.empty())
            folders.push_back(folder);
    }
    for (std::string& f : folders)
        f += "/applications";
    return folders;
}

// A desktop file's text (up to the limit), read through a descriptor that is
// close-on-exec, as every file the program opens ("e"); an ifstream has no
// way to ask for that.
std::string desktopFileText(const std::string& desktopFile)
{
    std::string content;
    if (std::FILE* file = std::fopen(desktopFile.c_str(), "re"))
    {
        char buffer[4096];
        size_t got = 0;
        while (content.size() < kDesktopFileLimit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            content.append(buffer, got);
        std::fclose(file);
    }
    return content;
}

// The Exec line of the [Desktop Entry] group, empty when there is none.
std::string execLine(const std::string& desktopFile)
{
    std::istringstream in(desktopFileText(desktopFile));
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.front() == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    }
    return std::string();
}

// The values of a key of the [Desktop Entry] group, split at ';' (empty
// when the key is missing).
std::vector<std::string> entryList(const std::filesystem::path& desktopFile, const std::string& key)
{
    std::istringstream in(desktopFileText(desktopFile.string()));
    std::string line;
    bool inEntry = false;
    std::vector<std::string> values;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.front() == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.rfind(key + "=", 0) == 0)
        {
            std::istringstream list(line.substr(key.size() + 1));
            for (std::string value; std::getline(list, value, ';');)
            {
                if (!value.empty())
                    values.push_back(value);
            }
        }
    }
    return values;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Handler
{
    std::string id;   // the desktop file ID, as the desktop and the portal name it
    std::string file; // where it lies
};

// Every desktop file that declares the scheme's type, as the desktop sees
// them: the folders in the order of the XDG rules, a file in a subfolder
// named by its path with '-' for '/', and an ID seen once only (the first
// one hides the others; one marked Hidden hides and counts for nothing).
std::vector<Handler> schemeHandlers()
{
    namespace fs = std::filesystem;
    std::vector<Handler> handlers;
    std::set<std::string> seen;
    for (const std::string& folder : applicationFolders())
    {
        std::error_code error;
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error))
        {
            if (it->path().extension() == ".desktop" && it->is_regular_file(error))
                files.push_back(it->path());
        }
        // The same order on every machine, whatever the file system's.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
        {
            std::string id = file.lexically_relative(folder).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second)
                continue;
            const std::vector<std::string> hidden = entryList(file, "Hidden");
            if (!hidden.empty() && hidden.front() == "true")
                continue;
            for (const std::string& type : entryList(file, "MimeType"))
            {
                if (lowerCase(type) == kSchemeType)
                {
                    handlers.push_back({id, file.string()});
                    break;
                }
            }
        }
    }
    return handlers;
}

// The first word of an Exec line, quotes removed.
std::string firstWord(const std::string& exec)
{
    std::string word;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i)
    {
        const char c = exec[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && quoted && i + 1 < exec.size())
            word += exec[++i];
        else if (c == ' ' && !quoted)
        {
            if (!word.empty())
                break;
        }
        else
            word += c;
    }
    return word;
}

} // namespace

void CheckScheme(Reporter& report, const Inputs& inputs)
{
    report.Begin(kSchemeCheck, "URL scheme");
    const ProgramResult query = RunProgram({"xdg-mime", "query", "default", kSchemeType}, kProgramLimit,
                                           [&report] { return report.Cancelled(); });
    if (!query.started)
    {
        report.Fail("xdg-mime (xdg-utils) is not installed, so nothing tells which program handles the scheme");
        return;
    }
    if (!query.finished)
    {
        report.Fail("xdg-mime did not answer within 10 s");
        return;
    }
    std::string desktopId = query.output;
    while (!desktopId.empty() && (desktopId.back() == '\n' || desktopId.back() == ' '))
        desktopId.pop_back();
    report.Line(std::string("handler of ") + kSchemeType + ": " +
                (desktopId.empty() ? std::string("none") : Printable(desktopId)));

    // A browser in a sandbox (Flatpak, Snap) hands the link to the desktop
    // portal, which asks the user to choose unless one application alone
    // handles the scheme: the default above does not spare the question.
    const std::vector<Handler> handlers = schemeHandlers();
    report.Line("desktop files that handle the scheme: " + std::to_string(handlers.size()));
    for (const Handler& handler : handlers)
        report.Line("  " + Printable(handler.id) + ": " + Printable(handler.file));
    std::string caution;
    if (handlers.size() > 1)
    {
        caution = std::to_string(handlers.size()) +
                  " desktop files handle the scheme: a browser in a Flatpak or Snap sandbox asks which one to open";
        report.Line("warning: " + caution + "; remove the ones that are not this program's to spare the question");
    }
    if (desktopId.empty() || desktopId.find('/') != std::string::npos)
    {
        report.Fail("no desktop file handles korvanta-signer: links from the signing service cannot start the "
                    "application");
        return;
    }

    std::string desktopFile;
    for (const std::string& folder : applicationFolders())
    {
        const std::string candidate = folder + "/" + desktopId;
        if (platform::CanRead(candidate))
        {
            desktopFile = candidate;
            break;
        }
    }
    if (desktopFile.empty())
    {
        report.Fail("the desktop file " + Printable(desktopId) + " is not in any applications folder");
        return;
    }
    report.Line("desktop file: " + desktopFile);
    const std::string exec = execLine(desktopFile);
    report.Line("Exec: " + Printable(exec));
    const std::string started = resolveCommand(firstWord(exec));
    const std::string self = platform::RealPath(inputs.executable);
    if (started.empty())
        report.Fail("the program of its Exec line is not found");
    else if (started != self)
        report.Fail("its Exec line starts " + started + ", not this program (" + self + ")");
    else
        report.Pass(caution.empty() ? std::string("ok: the Exec line starts this program")
                                    : "ok: the Exec line starts this program, but " + caution);
}

} // namespace diagnostics
