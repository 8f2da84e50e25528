// A stand-in for a program the signer starts (the browser): it writes what it
// was given to the file named by its first argument, then ends.
//   descriptors: 0 1 2        the descriptors open in it, in order
//   PATH: /usr/bin:/bin       its PATH ("unset" when there is none)
//   arguments: A B            its further arguments
// The file appears whole (written aside, then renamed), so that a test that
// sees it reads all of it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Read before anything else is opened; the folder's own descriptor is
    // not one the program was given.
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 3;
    std::vector<int> held;
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(folder))
            held.push_back(fd);
    }
    closedir(folder);
    std::sort(held.begin(), held.end());

    std::string text = "descriptors:";
    for (const int fd : held)
        text += " " + std::to_string(fd);
    const char* path = std::getenv("PATH");
    text += std::string("\nPATH: ") + (path ? path : "unset") + "\narguments:";
    for (int i = 2; i < argc; ++i)
        text += std::string(" ") + argv[i];
    text += "\n";

    const std::string aside = std::string(argv[1]) + ".part";
    const int out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return 4;
    const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(out);
    return written && std::rename(aside.c_str(), argv[1]) == 0 ? 0 : 5;
}
