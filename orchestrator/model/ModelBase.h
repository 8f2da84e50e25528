/*
 * Defines the interface of the resources and the conversions their fields go through. A derived
 * class keeps a bool beside each field and hands both to readMember, writeMember, readPart or
 * writePart. These templates pick the fromJson, toJson, fromHttpContent or toHttpContent overload
 * by the field's type, so a field of a new type needs overloads of its own. The flag decides what
 * is written, and reading raises it for the fields that the input contains.
 */
#pragma once

#include "orchestrator/model/HttpContent.h"
#include "orchestrator/model/MultipartFormData.h"

#include <cpprest/details/basic_types.h>
#include <cpprest/json.h>

#include <cstdint>
#include <memory>

namespace orchestrator::model {

// Base of the service's JSON resources, with the single-value conversions the
// models, the endpoints and the client core share. Bad input is reported only
// through the boolean results; nothing here throws its own exceptions.
class ModelBase
{
public:
    ModelBase() = default;
    virtual ~ModelBase() = default;

    virtual void validate() = 0;

    virtual web::json::value toJson() const = 0;
    virtual bool fromJson(const web::json::value& json) = 0;

    // The prefix goes in front of each part name, so that resources with equal field names can be
    // kept apart in one body.
    virtual void toMultipart(std::shared_ptr<MultipartFormData> multipart,
                             const utility::string_t& namePrefix) const = 0;
    virtual bool fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) = 0;

    virtual bool isSet() const;

    // Pass a string_t, not a literal: a character pointer converts to bool ahead of string_t and
    // would pick the boolean overload. A plain int does not compile, being equally close to
    // int64_t and bool.
    static web::json::value toJson(const utility::string_t& value);
    static web::json::value toJson(int64_t value);
    static web::json::value toJson(bool value);

    static bool fromJson(const web::json::value& json, utility::string_t& value);
    static bool fromJson(const web::json::value& json, int64_t& value);
    static bool fromJson(const web::json::value& json, bool& value);

    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name, const utility::string_t& value,
                                                      const utility::string_t& contentType = utility::string_t());
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name, int64_t value,
                                                      const utility::string_t& contentType = utility::string_t());
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name, bool value,
                                                      const utility::string_t& contentType = utility::string_t());
    // Takes over the headers of an existing part under a new name and shares its data stream.
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name,
                                                      const std::shared_ptr<HttpContent>& value);

    // A null part returns false and leaves the value as it was, unlike fromJson, which resets the
    // value on a mismatch.
    static bool fromHttpContent(const std::shared_ptr<HttpContent>& part, utility::string_t& value);
    static bool fromHttpContent(const std::shared_ptr<HttpContent>& part, int64_t& value);
    static bool fromHttpContent(const std::shared_ptr<HttpContent>& part, bool& value);

    static bool fromString(const utility::string_t& text, int64_t& value);
    static bool fromString(const utility::string_t& text, bool& value);

protected:
    // The multipart name prefix with its separating "." (none for an empty prefix).
    static utility::string_t partPrefix(const utility::string_t& namePrefix);

    // Reads one field from a JSON object: an absent or null member leaves the
    // field alone; any other member sets it (empty on a type mismatch).
    template <typename T>
    static bool readMember(const web::json::value& json, const utility::char_t* key, T& field, bool& isSet)
    {
        // Absence counts as success, so optional fields do not make the whole read fail. Reading
        // into an object already in use therefore merges: fields the input lacks keep their
        // earlier values and flags.
        if (!json.has_field(key) || json.at(key).is_null())
            return true;
        T value{};
        // For a string field, the number 5 makes this false, yet the field becomes empty and its
        // flag is raised.
        const bool ok = fromJson(json.at(key), value);
        field = value;
        isSet = true;
        return ok;
    }

    // Leaves the key out for an unset field instead of writing null.
    template <typename T>
    static void writeMember(web::json::value& json, const utility::char_t* key, const T& field, bool isSet)
    {
        if (isSet)
            json[key] = toJson(field);
    }

    // The multipart counterpart of readMember. Parts have no null form, so the presence of the
    // name alone raises the flag, even when the part is empty.
    template <typename T>
    static bool readPart(const MultipartFormData& multipart, const utility::string_t& name, T& field, bool& isSet)
    {
        if (!multipart.hasContent(name))
            return true;
        T value{};
        const bool ok = fromHttpContent(multipart.getContent(name), value);
        field = value;
        isSet = true;
        return ok;
    }

    // The name must already carry its prefix. The content type is passed as empty, so the body is
    // written without a Content-Type line for this part.
    template <typename T>
    static void writePart(MultipartFormData& multipart, const utility::string_t& name, const T& field, bool isSet)
    {
        if (isSet)
            multipart.add(toHttpContent(name, field, utility::string_t()));
    }

    bool m_isSet = false;
};

} // namespace orchestrator::model
