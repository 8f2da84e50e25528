// A library planted where the module search must never look. Merely opening
// it leaves a marker file, so a test sees an open even when nothing is called.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMarker()
{
    if (const char* path = std::getenv("KORVANTA_PLANTED_MARKER"))
        if (std::FILE* file = std::fopen(path, "w"))
            std::fclose(file);
}

} // namespace
