#pragma once

#include "common/msg_exception.h"

#include <p11-kit/pkcs11.h>

#include <string>

// The one place where a module's return code becomes words: a record for the
// log with the code in hex (the user never sees the code otherwise) and an
// exception with the user's text.
class ModuleCallError : public msg_exception
{
public:
    ModuleCallError(std::string userText, CK_RV code) : msg_exception(std::move(userText)), m_code(code) {}
    CK_RV code() const { return m_code; }

private:
    CK_RV m_code;
};

// The user's text with each "%x" replaced by the code in lower-case hex
// without prefix. The text is UTF-8, translated by the caller.
std::string withCode(const std::string& userText, CK_RV rv);

// CKR_OK passes. Any other code logs recordFormat (error level; its one
// "%lx" takes the code; null: no record) and throws ModuleCallError with
// withCode(userText, rv).
void checkCall(CK_RV rv, const char* recordFormat, const std::string& userText);

// The same for a failure that has no code of its own worth showing.
[[noreturn]] void failCall(CK_RV rv, const char* recordFormat, const std::string& userText);
