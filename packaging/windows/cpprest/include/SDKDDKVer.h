// cpprestsdk's sources include <SDKDDKVer.h>, as the file is spelled in Microsoft's
// SDK; MinGW-w64 ships it as <sdkddkver.h>, and this file system tells the two apart.
#include <sdkddkver.h>
