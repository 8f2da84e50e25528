#pragma once

#include <wx/valtext.h>

// The server-address prompt's entry may not be empty or hold a character
// outside ASCII; which addresses it takes is the origin rule's
// (trustedorigins::IsAcceptedServerUrl).
wxTextValidator MakeServerUrlValidator();
