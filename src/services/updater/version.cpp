/*
 * Decides which of two versions is newer, and reads version texts as they are published.
 * compare_versions settles on the first difference among the three numbers and turns to the
 * pre-release text only when they are equal. That text is split at its dots and compared part by
 * part.
 */
#include "services/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tarvelin::services::updater {

namespace {

    // The parts are views into `text`, which must outlive them. "rc.1" gives "rc" and "1"; an
    // empty text gives one empty part.
    std::vector<std::string_view> split_dots(std::string_view text)
    {
        std::vector<std::string_view> parts;
        size_t start = 0;
        for (;;) {
            size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
            if (dot == std::string_view::npos)
                return parts;
            start = dot + 1;
        }
    }

    bool numeric(std::string_view part)
    {
        return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    }

    std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
    {
        bool a_num = numeric(a);
        bool b_num = numeric(b);
        if (a_num && b_num) {
            // No leading zeros, so the longer number is the larger.
            if (a.size() != b.size())
                return a.size() <=> b.size();
            // Digits of equal length sort as text just as they do as numbers. Nothing is
            // converted, so a long number cannot overflow: "9" is below "10" by length alone.
            return a.compare(b) <=> 0;
        }
        if (a_num != b_num)
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.compare(b) <=> 0;
    }

} // namespace

std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // An empty pre-release means a release. For 1.0.0 against 1.0.0-rc.1 this compares true with
    // false, which makes the release greater.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    auto left = split_dots(a.pre_release);
    auto right = split_dots(b.pre_release);
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (auto c = compare_identifier(left[i], right[i]); c != 0)
            return c;
    }
    // With all shared parts equal the longer list wins: rc is below rc.1.
    return left.size() <=> right.size();
}

Result<config::SemanticVersion> parse_published_version(std::string_view text)
{
    if (!text.empty() && text[0] == 'v')
        text.remove_prefix(1);
    return config::parse_semantic_version(text);
}

} // namespace tarvelin::services::updater
