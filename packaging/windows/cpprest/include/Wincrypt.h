// cpprestsdk's sources include <Wincrypt.h>, as the file is spelled in Microsoft's
// SDK; MinGW-w64 ships it as <wincrypt.h>, and this file system tells the two apart.
#include <wincrypt.h>
