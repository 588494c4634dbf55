// Minisign signatures made by Debian's `minisign` tool at test time: what verifies, and every change that
// must not.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/minisign.hpp"
#include "update_test_util.hpp"

namespace vellumo::update {
namespace {

using test::base64;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

// Flips one bit of byte `at` of a Base64 line's decoded content.
std::string flip_in_base64(const std::string& line, std::size_t at) {
    std::vector<unsigned char> bin(line.size());
    std::size_t len = 0;
    sodium_base642bin(bin.data(), bin.size(), line.data(), line.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    bin[at] ^= 0x01;
    return base64(std::string_view(reinterpret_cast<const char*>(bin.data()), len));
}

class UpdateSignature : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::have_tool("minisign")) << "minisign is missing (scripts/setup installs it)";
        ours = test::make_key(dir.path(), "ours");
        theirs = test::make_key(dir.path(), "theirs");
        package = dir / "package";
        content.resize(70000);
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        test::write_bytes(package, content);
        key = *minisign::parse_public_key(ours.pub_base64());
    }

    Status verify_text(const std::string& sig_text, const std::string& file) {
        auto sig = minisign::parse_signature(sig_text);
        if (!sig) return std::unexpected(sig.error());
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        auto s = minisign::verify_file(key, *sig, fd, 1 << 20);
        ::close(fd);
        return s;
    }

    test::TempDir dir;
    test::SigningKey ours, theirs;
    std::string package;
    std::vector<std::uint8_t> content;
    minisign::PublicKey key;
};

TEST_F(UpdateSignature, TheToolsSignaturesVerify) {
    for (bool legacy : {false, true}) {
        std::string sig = test::sign_file(ours, package, legacy);
        ASSERT_EQ(lines(sig).size(), 4u) << sig;
        // "Ed" or "ED" in Base64
        EXPECT_TRUE(lines(sig)[1].starts_with(legacy ? "RW" : "RU")) << "algorithm " << lines(sig)[1];
        // As the signature file's text, and as that text in Base64 (the manifest may carry either).
        for (const std::string& form : {sig, base64(sig)}) {
            auto v = verify_text(form, package);
            EXPECT_TRUE(v) << (legacy ? "legacy: " : "prehashed: ") << v.error();
        }
        // The in-memory form agrees.
        auto parsed = minisign::parse_signature(sig);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_TRUE(minisign::verify(key, *parsed, content));
    }
}

TEST_F(UpdateSignature, AnyChangeIsRejected) {
    for (bool legacy : {false, true}) {
        const std::string sig = test::sign_file(ours, package, legacy);
        const auto ls = lines(sig);
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");

        // One byte of the package changed.
        auto changed = content;
        changed[12345] ^= 0x20;
        std::string other = dir / "changed";
        test::write_bytes(other, changed);
        EXPECT_FALSE(verify_text(sig, other));
        // A byte added.
        changed = content;
        changed.push_back(0);
        test::write_bytes(other, changed);
        EXPECT_FALSE(verify_text(sig, other));

        // The trusted comment changed: the global signature no longer matches.
        auto t = ls;
        t[2] = "trusted comment: vellumo test package, version 9.9.9";
        EXPECT_FALSE(verify_text(join(t), package));
        // The global signature changed.
        t = ls;
        t[3] = flip_in_base64(ls[3], 10);
        EXPECT_FALSE(verify_text(join(t), package));
        // The signature itself changed.
        t = ls;
        t[1] = flip_in_base64(ls[1], 40);
        EXPECT_FALSE(verify_text(join(t), package));
        // A wrong key id in the signature.
        t = ls;
        t[1] = flip_in_base64(ls[1], 3);
        auto v = verify_text(join(t), package);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), "The update package is signed by another key");

        // Signed with another key: refused by its id, and by the key itself when the id is made to match.
        std::string their_sig = test::sign_file(theirs, package, legacy);
        EXPECT_FALSE(verify_text(their_sig, package));
        auto forged = minisign::parse_signature(their_sig);
        ASSERT_TRUE(forged);
        forged->id = key.id;
        int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_FALSE(minisign::verify_file(key, *forged, fd, 1 << 20));
        ::close(fd);
    }
}

TEST_F(UpdateSignature, TooLargeFilesAreRefused) {
    std::string sig = test::sign_file(ours, package);
    auto parsed = minisign::parse_signature(sig);
    ASSERT_TRUE(parsed);
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(minisign::verify_file(key, *parsed, fd, content.size() - 1));
    EXPECT_TRUE(minisign::verify_file(key, *parsed, fd, content.size()));
    ::close(fd);
}

TEST_F(UpdateSignature, MalformedTextsAreRefused) {
    const auto ls = lines(test::sign_file(ours, package));
    auto with = [&](std::size_t i, std::string line) {
        auto t = ls;
        t[i] = std::move(line);
        return join(t);
    };
    for (const std::string& text : {
             std::string(),
             std::string("RUQ"),
             base64("not a signature"),
             join({ls[0], ls[1], ls[2]}),
             with(0, "comment: x"),
             with(2, "comment: x"),
             with(1, ls[1].substr(0, ls[1].size() - 4)),
             with(1, base64("Ex" + std::string(72, 'a'))),  // unknown algorithm
             with(3, "****"),
         })
        EXPECT_FALSE(minisign::parse_signature(text)) << text;

    for (const std::string& text : {std::string(), base64("untrusted comment: x\n"), ours.pub.substr(0, 60),
                                    base64("untrusted comment: x\nRUQ" + std::string(53, 'A') + "\n")})
        EXPECT_FALSE(minisign::parse_public_key(text)) << text;
    // The key file's own text is read as well as its Base64.
    auto plain = minisign::parse_public_key(ours.pub);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->key, key.key);
    EXPECT_EQ(plain->id, key.id);
}

}  // namespace
}  // namespace vellumo::update
