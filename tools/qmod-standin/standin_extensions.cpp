// The maker's extension entry points. The application only checks that they
// exist and never calls them; here they refuse whatever they are asked.

#include <p11-kit/pkcs11.h>

#define STANDIN_EXTENSION(name)                                                                                        \
    extern "C" __attribute__((visibility("default"))) unsigned long name(void)                                         \
    {                                                                                                                  \
        return CKR_FUNCTION_NOT_SUPPORTED;                                                                             \
    }

STANDIN_EXTENSION(u32GetTokenConfig)
STANDIN_EXTENSION(u32SetMaxLoginFailCnt)
STANDIN_EXTENSION(u32SetSessionTimeout)
STANDIN_EXTENSION(u32SetPasswordLengths)
STANDIN_EXTENSION(u32SetBitOptions)
STANDIN_EXTENSION(u32FactoryReset)
STANDIN_EXTENSION(u32BackupStorage)
STANDIN_EXTENSION(u32RestoreStorage)
STANDIN_EXTENSION(pOpenPort)
STANDIN_EXTENSION(vClosePort)
STANDIN_EXTENSION(bWrite)
STANDIN_EXTENSION(bRead)
STANDIN_EXTENSION(pListDevices)
STANDIN_EXTENSION(vFreeDeviceList)

// Kept apart so that a variant of the module can leave it out (slot 8, the
// one the loader looks up out of order).
#if !defined(STANDIN_WITHOUT_READ_LOG_ENTRIES)
STANDIN_EXTENSION(bReadLogEntries)
#endif
