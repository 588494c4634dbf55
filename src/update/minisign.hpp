// Minisign signatures, checked with libsodium (Ed25519; BLAKE2b-512 for the prehashed form).
//   public-key file:  "untrusted comment: ..." / Base64("Ed" | key id (8) | public key (32))
//   signature file:   "untrusted comment: ..." / Base64(algorithm (2) | key id (8) | signature (64))
//                     "trusted comment: ..."   / Base64(global signature (64))
// The algorithm is "ED" (the signature covers the BLAKE2b-512 hash of the file) or the legacy "Ed" (it covers
// the file itself). The global signature covers the signature bytes followed by the trusted comment's text,
// so neither can be changed on its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellumo::update::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    KeyId id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The public key from the Base64 text of the whole public-key file (or from the file's own text).
Result<PublicKey> parse_public_key(std::string_view text);

// A signature from the signature file's text, or from that text in Base64.
Result<Signature> parse_signature(std::string_view text);

// Checks the key id and the global signature only: the trusted comment can be read before the file arrives.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Checks the key id, the signature over `data` and the global signature over the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, std::span<const unsigned char> data);

// The same over the whole content of an open file, read from its start; the file's size is capped by
// `max_bytes` (the legacy form needs the whole file in memory).
Status verify_file(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes);

}  // namespace vellumo::update::minisign
