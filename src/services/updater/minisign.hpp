#pragma once

// Minisign public keys and signatures, and the check of a file against them.
//
// A public-key file is an untrusted comment line and a line holding, in base64, the
// algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature file is an
// untrusted comment line, a line holding the algorithm ("Ed": over the file itself; "ED":
// over its BLAKE2b-512 hash), the key id and the 64-byte signature, a "trusted comment: "
// line, and the signature of the first signature followed by that comment.

#include "shell/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::services::updater {

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id {};
    std::array<uint8_t, 32> key {};
};

struct MinisignSignature {
    bool prehashed = false;
    KeyId key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature {};
};

// Both take the whole file as base64 text, the form the configuration and the update
// manifest carry.
Result<MinisignPublicKey> parse_public_key(std::string_view file_base64);
Result<MinisignSignature> parse_signature(std::string_view file_base64);

// The value of the field `name` ("version" for "version:0.2.7") among the trusted comment's
// words (separated by blanks or tabs); nothing when it holds none, or more than one.
std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// Checks the file open as `fd`, read from its start, against the key and signature.
Result<void> verify_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature);

} // namespace tarvelin::services::updater
