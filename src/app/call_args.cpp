/*
 * Turns a command's JSON arguments into typed values. Each getter finds its key through one shared
 * lookup, then tests the JSON type before converting, so a bad argument comes back as an Error
 * value and not as a JSON exception.
 */
#include "app/call_args.hpp"

namespace tarvelin::app {
namespace {

    std::string type_error(std::string_view expected, const shell::Json& value)
    {
        return "type must be " + std::string(expected) + ", but is " + value.type_name();
    }

} // namespace

Error CallArgs::invalid(std::string_view key, std::string_view reason) const
{
    return Error { "invalid args `" + std::string(key) + "` for command `" + std::string(m_command)
        + "`: " + std::string(reason) };
}

Result<const shell::Json*> CallArgs::find(std::string_view key) const
{
    // Arguments that are not an object, such as null or an array, have no keys, so they end in the
    // missing-key error below.
    if (m_args.is_object()) {
        auto it = m_args.find(key);
        if (it != m_args.end())
            return &*it;
    }
    return std::unexpected(
        invalid(key, "command " + std::string(m_command) + " missing required key " + std::string(key)));
}

Result<double> CallArgs::number(std::string_view key) const
{
    auto value = TRY(find(key));
    // Integers pass too: 3 is read as 3.0, while the string "3" is refused.
    if (!value->is_number())
        return std::unexpected(invalid(key, type_error("number", *value)));
    return value->get<double>();
}

Result<std::string> CallArgs::text(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value->is_string())
        return std::unexpected(invalid(key, type_error("string", *value)));
    return value->get<std::string>();
}

Result<bool> CallArgs::boolean(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value->is_boolean())
        return std::unexpected(invalid(key, type_error("boolean", *value)));
    return value->get<bool>();
}

Result<shell::Json> CallArgs::any(std::string_view key) const
{
    // A key that holds null succeeds here; only an absent key is an error.
    auto value = TRY(find(key));
    return *value;
}

} // namespace tarvelin::app
