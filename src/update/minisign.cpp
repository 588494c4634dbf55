/*
 * Parses minisign public keys and signatures and checks data against them with libsodium. Text
 * goes through file_text, which accepts the file itself or its Base64, then lines_of, then strict
 * Base64 for each payload line, then fixed-size fields. Every check starts with check_key (library
 * started, key ids equal). check_message then verifies Ed25519 over the data or its BLAKE2b-512
 * hash. Last, check_global verifies the signature bytes plus the trusted comment. verify and
 * verify_file differ only in where the bytes come from.
 */
#include "update/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/io.hpp"

namespace vellumo::update::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A comment line longer than this is not from a well-formed file.
constexpr std::size_t kMaxLine = 8192;

bool sodium_ready() {
    // The static is initialised once, even across threads; sodium_init returns 0 on first success
    // and 1 when already initialised, so >= 0 accepts both, and a failure is remembered.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Strict Base64 (standard alphabet, padding required); whitespace is not allowed inside.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Four characters decode to at most three bytes, plus slack: a 56-character key line gets 45
    // bytes and decodes to 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Decoding stops at the first character outside the alphabet and reports where; requiring
    // `end` to reach the text's end rejects trailing junk or inner whitespace.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Lines of a small text file, without their "\n" or "\r\n" endings; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a newline, `nl` is npos and substr takes the rest: "a\nb\n" gives ["a", "b"],
        // "a\n\nb" gives ["a", "", "b"].
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The files' own text, or that text in Base64 (recognised by not starting with the comment line).
std::optional<std::string> file_text(std::string_view text) {
    // Surrounding spaces and line breaks are trimmed, so text pasted with a final newline still
    // decodes.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    if (text.starts_with(kUntrusted)) return std::string(text);
    // Anything not already starting with the comment line is taken as Base64 of the whole file,
    // and must decode to text that does.
    auto decoded = from_base64(text);
    if (!decoded) return std::nullopt;
    std::string s(decoded->begin(), decoded->end());
    if (!s.starts_with(kUntrusted)) return std::nullopt;
    return s;
}

Status check_global(const PublicKey& key, const Signature& sig) {
    // The global message is the 64 signature bytes followed by the trusted comment without its
    // "trusted comment: " prefix.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail("The update package's trusted comment does not match its signature");
    return {};
}

Status check_message(const PublicKey& key, const Signature& sig, const unsigned char* msg, std::size_t len) {
    if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
        return fail("The update package's signature does not match its content");
    return check_global(key, sig);
}

Status check_key(const PublicKey& key, const Signature& sig) {
    if (!sodium_ready()) return fail("The signature library cannot start");
    // Ids are compared before any cryptography, giving a clearer message than a failed signature.
    if (key.id != sig.id) return fail("The update package is signed by another key");
    return {};
}

}  // namespace

Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    if (auto k = check_key(key, sig); !k) return k;
    return check_global(key, sig);
}

Result<PublicKey> parse_public_key(std::string_view text) {
    if (!sodium_ready()) return fail("The signature library cannot start");
    auto file = file_text(text);
    if (!file) return fail("The update key is not a minisign public key");
    auto lines = lines_of(*file);
    // Exactly two lines. The comment line is capped at kMaxLine, and file_text already required it
    // to start with "untrusted comment:".
    if (lines.size() != 2 || lines[0].size() > kMaxLine)
        return fail("The update key is not a minisign public key");
    auto bytes = from_base64(lines[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; only "Ed" is accepted for keys.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("The update key is not a minisign public key");
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto file = file_text(text);
    if (!file) return fail("The update's signature is not a minisign signature");
    auto lines = lines_of(*file);
    // Exactly four lines, and the third must carry the trusted-comment prefix it is later stripped
    // of.
    if (lines.size() != 4 || lines[0].size() > kMaxLine || lines[2].size() > kMaxLine ||
        !lines[2].starts_with(kTrusted))
        return fail("The update's signature is not a minisign signature");
    auto sig = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is bare
    // 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return fail("The update's signature is not a minisign signature");
    Signature s;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        s.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        s.prehashed = false;
    else
        return fail("The update's signature uses an unknown algorithm");
    std::memcpy(s.id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const unsigned char> data) {
    if (auto k = check_key(key, sig); !k) return k;
    if (!sig.prehashed) return check_message(key, sig, data.data(), data.size());
    // An unkeyed BLAKE2b of the maximum 64-byte length, the hash the "ED" form signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    return check_message(key, sig, hash.data(), hash.size());
}

Status verify_file(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes) {
    if (auto k = check_key(key, sig); !k) return k;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    // The size is checked before reading. The running offset is checked again below, so bytes
    // beyond what fstat saw still stop at `max_bytes`.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail("The update package is too large");

    // Legacy: the signature covers the bytes themselves, so they are checked in one piece.
    std::vector<unsigned char> whole;
    // Initialised and used only for the prehashed form; the legacy form collects the bytes in
    // `whole` instead.
    crypto_generichash_state state;
    if (sig.prehashed) crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> block(1 << 16);
    for (off_t offset = 0;;) {
        // pread ignores the descriptor's file position, so a file just written and left positioned
        // at its end is still read from byte 0.
        ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        // An interrupted read retries at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) break;
        offset += n;
        if (static_cast<std::uint64_t>(offset) > max_bytes) return fail("The update package is too large");
        if (sig.prehashed)
            crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
        else
            whole.insert(whole.end(), block.begin(), block.begin() + n);
    }
    if (!sig.prehashed) return check_message(key, sig, whole.data(), whole.size());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check_message(key, sig, hash.data(), hash.size());
}

}  // namespace vellumo::update::minisign
