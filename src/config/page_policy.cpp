/*
 * Produces the content security policy for a page by adding the hashes of its scripts and styles
 * to the configured policy. page_policy_header asks the asset provider for the hashes of an HTML
 * path, and policy_with_hashes parses the policy into directives, extends them and joins them
 * again. Directive order is kept, and new directives go last.
 */
#include "config/page_policy.hpp"

#include <algorithm>
#include <vector>

namespace tarvelin::config {

namespace {

    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    std::string_view trim(std::string_view text)
    {
        constexpr std::string_view SPACE = " \t\r\n";
        size_t start = text.find_first_not_of(SPACE);
        if (start == std::string_view::npos)
            return {};
        return text.substr(start, text.find_last_not_of(SPACE) - start + 1);
    }

    std::vector<Directive> parse_policy(std::string_view policy)
    {
        std::vector<Directive> directives;
        size_t start = 0;
        while (start <= policy.size()) {
            // Without a further ";" the piece runs to the end of the text, and `start` then passes
            // the size, which ends the loop. Blank pieces, such as the one after a closing ";",
            // are skipped.
            size_t end = std::min(policy.find(';', start), policy.size());
            std::string_view text = trim(policy.substr(start, end - start));
            start = end + 1;
            if (text.empty())
                continue;
            Directive directive;
            size_t word = 0;
            while (word < text.size()) {
                size_t next = std::min(text.find_first_of(" \t", word), text.size());
                if (next > word) {
                    std::string token(text.substr(word, next - word));
                    if (directive.name.empty())
                        directive.name = std::move(token);
                    else
                        directive.sources.push_back(std::move(token));
                }
                word = next + 1;
            }
            directives.push_back(std::move(directive));
        }
        return directives;
    }

} // namespace

std::string policy_with_hashes(std::string_view policy, std::span<const PolicyHash> hashes)
{
    std::vector<Directive> directives = parse_policy(policy);
    for (const PolicyHash& hash : hashes) {
        std::string_view name = hash.kind == PolicyHashKind::Script ? "script-src" : "style-src";
        auto it = std::ranges::find(directives, name, &Directive::name);
        if (it == directives.end()) {
            directives.push_back(Directive { std::string(name), {} });
            // push_back may move the vector's elements, so the iterator is taken anew.
            it = std::prev(directives.end());
        }
        // Once script-src or style-src exists, browsers no longer fall back to default-src for
        // that kind, so a directive holding only hashes would block the page's own files. A script
        // hash added to "default-src 'self'" yields "default-src 'self'; script-src 'self'"
        // followed by the hash.
        if (std::ranges::find(it->sources, "'self'") == it->sources.end())
            it->sources.insert(it->sources.begin(), "'self'");
        it->sources.push_back(hash.text);
    }
    std::string header;
    for (const Directive& directive : directives) {
        if (!header.empty())
            header += "; ";
        header += directive.name;
        for (const std::string& source : directive.sources)
            header += " " + source;
    }
    return header;
}

std::optional<std::string> page_policy_header(
    std::string_view policy, const AssetProvider& assets, std::string_view path)
{
    // The ending is compared case-sensitively; other paths get no header and their hashes are not
    // asked for.
    if (!path.ends_with(".html"))
        return std::nullopt;
    return policy_with_hashes(policy, assets.page_csp_hashes(path));
}

} // namespace tarvelin::config
