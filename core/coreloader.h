#pragma once

#include "core/signercore.h"

#include <string>

// Loads the signing core once per run. The program loads it from its own
// library file; a test program that links the core in names it with
// UseLinkedCore first.
namespace core {

// The core, once loaded: the first call loads it (a call from another thread
// meanwhile waits for that load), later ones give the same result. Null when
// it cannot be loaded, with the reason in error.
ISignerCore* Load(std::string& error);

// Settings that the start-up makes before the core is loaded: kept until it
// is, then handed to it; passed straight on once it is loaded.
void SetRunLogFile(const std::string& path);
void SetModuleTrace(bool on);

// For test programs that link the core: Load gives this one.
void UseLinkedCore(SignerCoreEntry entry);

} // namespace core
