#pragma once

#include <cpprest/asyncrt_utils.h>
#include <cpprest/details/basic_types.h>

#include <istream>
#include <memory>
#include <ostream>

namespace orchestrator::model {

// One part of a multipart body. The data stream is shared, never copied: a
// part made from another part reads the same bytes.
class HttpContent
{
public:
    HttpContent() = default;
    virtual ~HttpContent() = default;

    virtual utility::string_t getContentDisposition() const;
    virtual void setContentDisposition(const utility::string_t& value);

    virtual utility::string_t getName() const;
    virtual void setName(const utility::string_t& value);

    virtual utility::string_t getFileName() const;
    virtual void setFileName(const utility::string_t& value);

    virtual utility::string_t getContentType() const;
    virtual void setContentType(const utility::string_t& value);

    virtual std::shared_ptr<std::istream> getData() const;
    virtual void setData(std::shared_ptr<std::istream> value);

    // Writes the data only, from the start of its stream; no part headers.
    virtual void writeTo(std::ostream& stream);

private:
    utility::string_t m_contentDisposition;
    utility::string_t m_name;
    utility::string_t m_fileName;
    utility::string_t m_contentType;
    std::shared_ptr<std::istream> m_data;
};

} // namespace orchestrator::model
