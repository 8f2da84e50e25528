/*
 * Turns a PKCS#11 return code into a log record and an exception; checkCall hands failures to
 * failCall, which fills in the code through withCode.
 */
#include "qmod-shared-lib/src/qmodcall.h"

#include <wx/log.h>
#include <wx/string.h>

std::string withCode(const std::string& userText, CK_RV rv)
{
    wxString text = wxString::FromUTF8(userText.data(), userText.size());
    // For example, CKR_PIN_INCORRECT, 0xA0, is written as a0.
    text.Replace("%x", wxString::Format("%lx", static_cast<unsigned long>(rv)));
    return text.utf8_string();
}

void failCall(CK_RV rv, const char* recordFormat, const std::string& userText)
{
    if (recordFormat)
        wxLogError("%s", wxString::Format(recordFormat, static_cast<unsigned long>(rv)));
    throw ModuleCallError(withCode(userText, rv), rv);
}

void checkCall(CK_RV rv, const char* recordFormat, const std::string& userText)
{
    if (rv != CKR_OK)
        failCall(rv, recordFormat, userText);
}
