/*
 * Holds the headers and the data stream of one body part and can copy that stream's bytes to an
 * output. The stream is shared through its pointer, so its read position is shared too: whoever
 * reads it rewinds it first, as writeTo does.
 */
#include "orchestrator/model/HttpContent.h"

#include <algorithm>
#include <iterator>

namespace orchestrator::model {

utility::string_t HttpContent::getContentDisposition() const
{
    return m_contentDisposition;
}
void HttpContent::setContentDisposition(const utility::string_t& value)
{
    m_contentDisposition = value;
}

utility::string_t HttpContent::getName() const
{
    return m_name;
}
void HttpContent::setName(const utility::string_t& value)
{
    m_name = value;
}

utility::string_t HttpContent::getFileName() const
{
    return m_fileName;
}
void HttpContent::setFileName(const utility::string_t& value)
{
    m_fileName = value;
}

utility::string_t HttpContent::getContentType() const
{
    return m_contentType;
}
void HttpContent::setContentType(const utility::string_t& value)
{
    m_contentType = value;
}

std::shared_ptr<std::istream> HttpContent::getData() const
{
    return m_data;
}
void HttpContent::setData(std::shared_ptr<std::istream> value)
{
    m_data = std::move(value);
}

void HttpContent::writeTo(std::ostream& stream)
{
    if (!m_data)
        return;
    // The error flags go before the seek, because seekg does nothing on a stream whose fail bit an
    // earlier reader left set.
    m_data->clear();
    m_data->seekg(0, std::ios_base::beg);
    // Stream buffer iterators copy raw bytes; formatted input would skip whitespace.
    std::copy(std::istreambuf_iterator<char>(*m_data), std::istreambuf_iterator<char>(),
              std::ostreambuf_iterator<char>(stream));
}

} // namespace orchestrator::model
