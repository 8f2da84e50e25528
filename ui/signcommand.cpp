/*
 * Reports failure for every command and leaves the output strings untouched.
 */
#include "ui/signcommand.h"

bool ParseSignCommand(const wxString&, std::string&, std::string&, std::string&)
{
    return false;
}
