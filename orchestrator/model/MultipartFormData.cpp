/*
 * Collects parts and writes them as one multipart/form-data body, separated by a boundary fixed at
 * construction. Each part is kept in a list, which gives the order of writing, and in a map, which
 * answers lookups by name. Writing rewinds the data streams of the parts, so it disturbs anyone
 * reading those streams at the same time.
 */
#include "orchestrator/model/MultipartFormData.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <vector>

namespace orchestrator::model {

namespace {

void writeUtf8(std::ostream& target, const utility::string_t& text)
{
    const std::string bytes = utility::conversions::to_utf8string(text);
    target.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the whole data stream from its start and leaves its bytes in place,
// so that the same body can be written again.
void writeData(std::ostream& target, std::istream& data)
{
    data.clear();
    data.seekg(0, std::ios_base::end);
    // tellg gives -1 on failure, so the test below covers a stream that cannot be measured as well
    // as an empty one.
    const std::streamoff length = data.tellg();
    data.seekg(0, std::ios_base::beg);
    if (length <= 0)
        return;
    std::vector<char> buffer(static_cast<size_t>(length));
    data.read(buffer.data(), length);
    // The count of bytes really read is used, as it can be smaller than the measured length. The
    // part's data is held in memory in full meanwhile.
    target.write(buffer.data(), data.gcount());
}

} // namespace

MultipartFormData::MultipartFormData()
    : m_boundary(utility::conversions::to_string_t(boost::uuids::to_string(boost::uuids::random_generator()())))
{
}

void MultipartFormData::writeTo(std::ostream& target)
{
    for (const auto& content : m_contents)
    {
        // The line break belongs to the delimiter, not to the data before it, so the bytes of a
        // part need no newline of their own.
        target << "\r\n--";
        writeUtf8(target, m_boundary);
        target << "\r\nContent-Disposition: ";
        writeUtf8(target, content->getContentDisposition());
        const utility::string_t name = content->getName();
        if (!name.empty())
        {
            target << "; name=\"";
            writeUtf8(target, name);
            target << "\"";
        }
        const utility::string_t fileName = content->getFileName();
        if (!fileName.empty())
        {
            target << "; filename=\"";
            writeUtf8(target, fileName);
            target << "\"";
        }
        target << "\r\n";
        const utility::string_t contentType = content->getContentType();
        if (!contentType.empty())
        {
            target << "Content-Type: ";
            writeUtf8(target, contentType);
            target << "\r\n";
        }
        // The empty line ends the part's headers and is needed even when no Content-Type was
        // written.
        target << "\r\n";
        if (auto data = content->getData())
            writeData(target, *data);
    }
    // The trailing "--" marks the end of the body; with no parts, this closing delimiter is all
    // that is written.
    target << "\r\n--";
    writeUtf8(target, m_boundary);
    target << "--\r\n";
}

void MultipartFormData::add(std::shared_ptr<HttpContent> content)
{
    // The map entry is made before the pointer is moved into the list, which leaves it null. The
    // part must not be null. With a repeated name, the map entry is replaced but both parts stay
    // in the list and are written.
    m_contentLookup[content->getName()] = content;
    m_contents.push_back(std::move(content));
}

// The request's Content-Type header has to name this same boundary, or the receiver cannot split
// the body.
utility::string_t MultipartFormData::getBoundary()
{
    return m_boundary;
}

std::shared_ptr<HttpContent> MultipartFormData::getContent(const utility::string_t& name) const
{
    const auto found = m_contentLookup.find(name);
    return found == m_contentLookup.end() ? nullptr : found->second;
}

bool MultipartFormData::hasContent(const utility::string_t& name) const
{
    return m_contentLookup.find(name) != m_contentLookup.end();
}

} // namespace orchestrator::model
