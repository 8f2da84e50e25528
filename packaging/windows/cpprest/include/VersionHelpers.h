// cpprestsdk's sources include <VersionHelpers.h>, as the file is spelled in Microsoft's
// SDK; MinGW-w64 ships it as <versionhelpers.h>, and this file system tells the two apart.
#include <versionhelpers.h>
