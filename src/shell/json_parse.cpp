/*
 * Parses JSON only after a flat scan has bounded its nesting, so over-deep text is refused before
 * any value is built.
 */
#include "shell/json_parse.hpp"

#include <string>

namespace tarvelin::shell {

bool json_nests_deeper_than(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // With a limit of 2, "[[" passes and the third "[" returns true.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // Stray closers stay at zero; the unsigned depth would otherwise wrap round.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Result<Json> parse_json(std::string_view text, size_t limit)
{
    if (json_nests_deeper_than(text, limit))
        return fail("nesting deeper than " + std::to_string(limit) + " levels");
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        return fail("not valid JSON (error at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception&) {
        return fail("not valid JSON");
    }
}

} // namespace tarvelin::shell
