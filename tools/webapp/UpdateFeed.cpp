#include "tools/webapp/UpdateFeed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace orvan::webapp {
namespace {

// For the stand-in's tests only: signs the test package. Not a key of any release.
constexpr const char* kTestPrivateKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEICA3Kh51vvw6pBStjk5x2VQpfrQ2B6gBscVUv9JV+qEa\n"
    "-----END PRIVATE KEY-----\n";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key testKey() {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kTestPrivateKey, -1), &BIO_free);
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// What a release's signature covers: its version, one zero byte and the package's SHA-512 digest.
std::string signature(const std::string& version, const std::string& content) {
    unsigned char digest[64];
    unsigned int digestLength = sizeof digest;
    EVP_Digest(content.data(), content.size(), digest, &digestLength, EVP_sha512(), nullptr);
    std::string message = version + '\0' + std::string(reinterpret_cast<const char*>(digest), digestLength);
    const Key key = testKey();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signed_[64];
    std::size_t length = sizeof signed_;
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context.get(), signed_, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return base64(signed_, length);
}

constexpr const char* kOldVersion = "0.0.9";

std::string packageName(const std::string& version) { return "OrvanOffice-" + version + ".tar.gz"; }
std::string oldPackage() { return std::string("OrvanOffice ") + kOldVersion + " test package\n"; }

std::string item(const std::string& version, const std::string& notes, const std::string& url, std::size_t length,
                 const std::string& signed_) {
    return "<item><title>" + version + "</title><description>" + notes + "</description>"
           "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) + "\" type=\"application/gzip\""
           " kestrin:version=\"" + version + "\" kestrin:shortVersionString=\"" + version + "\""
           " kestrin:edSignature=\"" + signed_ + "\"/></item>\n";
}

// The feed as served, or one of the ways a feed can turn against its users (see UpdateFeed.h).
std::string appcast(const std::string& origin, const Request& request) {
    const std::string package = updatePackage();
    std::string url = origin + "/updates/" + packageName(kUpdateVersion);
    std::size_t length = package.size();
    std::string signed_ = signature(kUpdateVersion, package);
    if (request.param("tampered") == "1") url = origin + "/updates/" + "OrvanOffice-" + kUpdateVersion + "-tampered.tar.gz";
    if (request.param("short") == "1") --length;
    if (const auto to = request.param("via")) url = origin + "/updates/redirect?to=" + *to;
    if (request.param("downgrade") == "1") {
        url = origin + "/updates/" + packageName(kOldVersion);
        length = oldPackage().size();
        signed_ = signature(kOldVersion, oldPackage());
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:kestrin=\"https://tomoriva.jp/xmlns/kestrin-update\">\n<channel>\n"
           "<title>トモリバ</title>\n" +
           item(kOldVersion, "古い版", origin + "/updates/" + packageName(kOldVersion), oldPackage().size(),
                signature(kOldVersion, oldPackage())) +
           item(kUpdateVersion,
                "<![CDATA[<h2>新機能</h2><ul><li>会議の録音が速くなりました</li></ul><script>alert(1)</script>]]>", url,
                length, signed_) +
           "</channel>\n</rss>\n";
}

}  // namespace

std::string updatePackage() {
    std::string content;
    // Large enough to arrive in several pieces, so progress has steps.
    while (content.size() < 256 * 1024) content += "OrvanOffice " + std::string(kUpdateVersion) + " test package\n";
    return content;
}

std::string updatePublicKey() {
    const Key key = testKey();
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
    return base64(raw, length);
}

Response routeUpdates(const Request& request) {
    const std::string origin = "http://" + request.header("Host").value_or("127.0.0.1");
    if (request.path == "/updates/appcast.xml") {
        return Response{200, "application/rss+xml; charset=utf-8", appcast(origin, request), {}};
    }
    if (request.path == "/updates/huge.xml") {
        return Response{200, "application/rss+xml", std::string((1 << 20) + 1, ' '), {}};
    }
    if (request.path == "/updates/redirect") {
        Response response = emptyResponse(302);
        response.headers.emplace_back("Location", request.param("to").value_or("/"));
        return response;
    }
    if (request.path == "/updates/" + packageName(kUpdateVersion)) return Response{200, "application/gzip", updatePackage(), {}};
    if (request.path == "/updates/" + packageName(kOldVersion)) return Response{200, "application/gzip", oldPackage(), {}};
    if (request.path == std::string("/updates/OrvanOffice-") + kUpdateVersion + "-tampered.tar.gz") {
        std::string tampered = updatePackage();
        tampered[tampered.size() / 2] ^= 0x01;
        return Response{200, "application/gzip", tampered, {}};
    }
    return emptyResponse(404);
}

}  // namespace orvan::webapp
