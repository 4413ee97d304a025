/*
 * Turns the text of an update manifest into a Manifest, or into nothing when the published version
 * is not newer than the running one. The checks go from the raw text to the JSON tree, then the
 * version, and last the package's own fields. Because the version is compared before the rest is
 * read, a manifest for an old version gives nothing even when its package entry is broken.
 */
#include "services/updater/manifest.hpp"

#include "services/updater/version.hpp"
#include "shell/json_parse.hpp"

namespace tarvelin::services::updater {

namespace {

    using Json = nlohmann::json;

    // A missing key and an explicit null both give an empty optional, while a value of another
    // type, such as a number, is an error.
    Result<std::optional<std::string>> optional_text(const Json& object, const char* key)
    {
        auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::optional<std::string> {};
        if (!it->is_string())
            return fail(std::string("the update manifest's \"") + key + "\" is not a text");
        return std::optional<std::string>(it->get<std::string>());
    }

    // An empty text counts as missing. `where` ends the error text, as in: has no "url" for
    // linux-x86_64.
    Result<std::string> required_text(const Json& object, const char* key, std::string_view where)
    {
        auto value = TRY(optional_text(object, key));
        if (!value || value->empty())
            return fail("the update manifest has no \"" + std::string(key) + "\"" + std::string(where));
        return std::move(*value);
    }

} // namespace

Result<std::optional<Manifest>> parse_manifest(
    std::string_view text, std::string_view target, const config::SemanticVersion& current)
{
    if (shell::json_nests_deeper_than(text, shell::JSON_NESTING_LIMIT))
        return fail("the update manifest nests deeper than " + std::to_string(shell::JSON_NESTING_LIMIT) + " levels");
    // The false turns exceptions off, so bad input comes back as a discarded value that must be
    // tested before use.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        return fail("the update manifest is not valid JSON");
    if (!json.is_object())
        return fail("the update manifest is not a JSON object");

    Manifest manifest;
    auto version_text = TRY(required_text(json, "version", ""));
    auto version = parse_published_version(version_text);
    if (!version)
        return fail("the update manifest's version is not valid: " + version.error().message);
    // An equal version also counts as not newer: 0.2.7 published against 0.2.7 running gives
    // nothing.
    if (compare_versions(*version, current) <= 0)
        return std::optional<Manifest> {};
    manifest.version_text = std::move(version_text);
    manifest.version = std::move(*version);

    auto notes = optional_text(json, "notes");
    auto pub_date = optional_text(json, "pub_date");
    if (!notes)
        return std::unexpected(notes.error());
    if (!pub_date)
        return std::unexpected(pub_date.error());
    manifest.notes = std::move(*notes);
    manifest.pub_date = std::move(*pub_date);

    const Json* package = &json;
    std::string where;
    // The target's entry replaces the top level as the source of url, signature and size together.
    // Nothing is merged, so an entry without a signature fails even if the top level has one.
    if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return fail("the update manifest's \"platforms\" is not an object");
        if (auto entry = platforms->find(target); entry != platforms->end()) {
            if (!entry->is_object())
                return fail("the update manifest's entry for " + std::string(target) + " is not an object");
            package = &*entry;
            where = " for " + std::string(target);
        } else if (!json.contains("url")) {
            // Reached only when neither the target nor the top level offers a url; with a
            // top-level url, `package` keeps pointing at the whole manifest.
            return fail("the update manifest has no package for " + std::string(target));
        }
    }
    auto url = TRY(required_text(*package, "url", where));
    auto signature = TRY(required_text(*package, "signature", where));
    if (!url.starts_with("https://"))
        return fail("the update package's address is not an https address: " + url);
    manifest.url = std::move(url);
    manifest.signature = std::move(signature);
    if (auto size = package->find("size"); size != package->end() && !size->is_null()) {
        // The JSON library stores a non-negative whole number as unsigned, so -1, 1.5 and "12" all
        // fail here.
        if (!size->is_number_unsigned())
            return fail("the update manifest's \"size\"" + where + " is not a byte count");
        manifest.size = size->get<uint64_t>();
    }
    return std::optional<Manifest>(std::move(manifest));
}

} // namespace tarvelin::services::updater
