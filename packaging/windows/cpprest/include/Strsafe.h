// cpprestsdk's sources include <Strsafe.h>, as the file is spelled in Microsoft's
// SDK; MinGW-w64 ships it as <strsafe.h>, and this file system tells the two apart.
#include <strsafe.h>
