/*
 * Decodes minisign keys and signatures from base64 and checks an open file against them. The
 * parsers undo two layers of base64, first around the whole file and then around its binary lines,
 * and check only the shape of what they find. Nothing in a parsed signature, its trusted comment
 * included, is proven until verify_file has succeeded with it. Callers should therefore read
 * fields out of the trusted comment with trusted_comment_field only as claims until then.
 */
#include "services/updater/minisign.hpp"

#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvelin::services::updater {

namespace {

    constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
    constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

    Result<void> sodium_ready()
    {
        // Safe to call from several threads; later calls only report success.
        if (sodium_init() < 0)
            return fail("the signature library could not start");
        return {};
    }

    // Returns a view into the argument, so the underlying text must outlive it.
    std::string_view trim(std::string_view text)
    {
        while (!text.empty() && std::strchr(" \t\r\n", text.front()))
            text.remove_prefix(1);
        while (!text.empty() && std::strchr(" \t\r\n", text.back()))
            text.remove_suffix(1);
        return text;
    }

    Result<std::vector<uint8_t>> decode_base64(std::string_view text, std::string_view what)
    {
        text = trim(text);
        // Four characters carry three bytes; the extra three cover a rest of under four
        // characters. Seven characters give room for 6 bytes where at most 5 can come out.
        std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
        size_t length = 0;
        const char* end = nullptr;
        // When given an end pointer, libsodium stops at the first character it cannot use and can
        // still report success. Comparing `end` with the end of the text is what rejects trailing
        // rubbish.
        if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                sodium_base64_VARIANT_ORIGINAL)
                != 0
            || end != text.data() + text.size())
            return fail(std::string(what) + " is not valid base64");
        bytes.resize(length);
        return bytes;
    }

    // The lines are views into `text`, which is why the parsers keep the decoded file in a local
    // of its own. Both LF and CRLF endings are accepted.
    std::vector<std::string_view> lines_of(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            size_t newline = text.find('\n');
            std::string_view line = text.substr(0, newline);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (newline == std::string_view::npos)
                break;
            text.remove_prefix(newline + 1);
        }
        // Blank lines at the end are dropped so that they do not upset the exact line counts the
        // parsers require; blank lines in between still count.
        while (!lines.empty() && trim(lines.back()).empty())
            lines.pop_back();
        return lines;
    }

    Result<std::string> decode_file(std::string_view file_base64, std::string_view what)
    {
        auto bytes = TRY(decode_base64(file_base64, what));
        return std::string(bytes.begin(), bytes.end());
    }

} // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view file_base64)
{
    // An empty setting gets its own message, since it means that no key was set up rather than
    // that a key is damaged.
    if (trim(file_base64).empty())
        return fail("no update public key is configured");
    auto file = TRY(decode_file(file_base64, "the update public key"));
    auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return fail("the update public key is not a minisign public key");
    auto key = TRY(decode_base64(lines[1], "the update public key"));
    // The 42 bytes are the algorithm at 0, the key id at 2 and the key at 10, which the copies
    // below rely on.
    if (key.size() != 2 + 8 + 32 || key[0] != 'E' || key[1] != 'd')
        return fail("the update public key is not a minisign Ed25519 key");
    MinisignPublicKey result;
    std::memcpy(result.key_id.data(), key.data() + 2, 8);
    std::memcpy(result.key.data(), key.data() + 10, 32);
    return result;
}

Result<MinisignSignature> parse_signature(std::string_view file_base64)
{
    auto file = TRY(decode_file(file_base64, "the update's signature"));
    auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return fail("the update's signature is not a minisign signature");
    auto signature = TRY(decode_base64(lines[1], "the update's signature"));
    auto global = TRY(decode_base64(lines[3], "the update's signature"));
    // The lengths must be exact, 74 and 64 bytes, before the fixed-size copies below read from
    // these buffers.
    if (signature.size() != 2 + 8 + 64 || global.size() != 64 || signature[0] != 'E')
        return fail("the update's signature is not a minisign signature");
    MinisignSignature result;
    // The case of the second letter picks the form: "ED" signs the hash, "Ed" the file itself.
    if (signature[1] == 'D')
        result.prehashed = true;
    else if (signature[1] != 'd')
        return fail("the update's signature uses an unknown algorithm");
    std::memcpy(result.key_id.data(), signature.data() + 2, 8);
    std::memcpy(result.signature.data(), signature.data() + 10, 64);
    // The comment is kept without its prefix and otherwise untrimmed, because the global signature
    // covers exactly these bytes.
    result.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    std::memcpy(result.global_signature.data(), global.data(), 64);
    return result;
}

// The result is a view into `comment` and lives no longer than it does.
std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name)
{
    std::optional<std::string_view> found;
    while (!comment.empty()) {
        size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        comment.remove_prefix(start);
        size_t end = std::min(comment.find_first_of(" \t"), comment.size());
        std::string_view word = comment.substr(0, end);
        comment.remove_prefix(end);
        // For the name "version" and the word "version:0.2.7", the colon is at index 7 and the
        // value starts at 8. The size test also guards that index and skips a field with an empty
        // value.
        if (word.size() > name.size() + 1 && word.starts_with(name) && word[name.size()] == ':') {
            // Two differing claims are no claim.
            if (found)
                return std::nullopt;
            found = word.substr(name.size() + 1);
        }
    }
    return found;
}

std::string key_id_text(const KeyId& id)
{
    // minisign prints the id as a little-endian number.
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // The last byte comes first, so the bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
    // Testing before decrementing lets the unsigned index end at zero without wrapping inside the
    // loop.
    for (size_t i = id.size(); i-- > 0;) {
        text += DIGITS[id[i] >> 4];
        text += DIGITS[id[i] & 0xF];
    }
    return text;
}

// Succeeds only if both signatures verify: the one over the file or its hash, and the global one
// over the first signature and the trusted comment.
Result<void> verify_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature)
{
    if (auto ready = sodium_ready(); !ready)
        return ready;
    // The key id is only a label that allows a clearer message; the proof is in the signature
    // checks below.
    if (signature.key_id != key.key_id)
        return fail("the update is signed with another key (key id " + key_id_text(signature.key_id) + ", expected "
            + key_id_text(key.key_id) + ")");

    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<uint8_t> whole; // the legacy form signs the file itself
    std::vector<uint8_t> buffer(1 << 16);
    for (off_t offset = 0;;) {
        // pread takes its own offset, so the check starts at byte 0 wherever the descriptor stands
        // and leaves its position unchanged.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("cannot read the downloaded update: ") + std::strerror(errno));
        }
        if (got == 0)
            break;
        offset += got;
        // The hashed form needs one buffer of memory whatever the file's size, while the legacy
        // form has to hold the whole file.
        if (signature.prehashed)
            crypto_generichash_update(&hash, buffer.data(), size_t(got));
        else
            whole.insert(whole.end(), buffer.begin(), buffer.begin() + got);
    }

    bool valid;
    if (signature.prehashed) {
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash_final(&hash, digest.data(), digest.size());
        valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data())
            == 0;
    } else {
        valid
            = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data()) == 0;
    }
    if (!valid)
        return fail("the update's signature does not match the downloaded file");

    // Rebuilds the signed message: the 64 signature bytes, then the comment. This ties the comment
    // to this signature, so one taken from another release does not pass.
    std::vector<uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(
            signature.global_signature.data(), signed_comment.data(), signed_comment.size(), key.key.data())
        != 0)
        return fail("the update signature's trusted comment does not verify");
    return {};
}

} // namespace tarvelin::services::updater
