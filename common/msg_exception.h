#pragma once

#include <exception>
#include <string>

// A failure whose text is meant for the user. The message is UTF-8.
class msg_exception : public std::exception
{
public:
    explicit msg_exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};
