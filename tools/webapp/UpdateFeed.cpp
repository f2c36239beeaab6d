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

std::string signature(const std::string& content) {
    const Key key = testKey();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signed_[64];
    std::size_t length = sizeof signed_;
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context.get(), signed_, &length, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return base64(signed_, length);
}

std::string packageName() { return std::string("OrvanOffice-") + kUpdateVersion + ".tar.gz"; }

std::string appcast(const std::string& origin, bool tampered) {
    const std::string package = updatePackage();
    const std::string file = tampered ? std::string("OrvanOffice-") + kUpdateVersion + "-tampered.tar.gz" : packageName();
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:kestrin=\"https://tomoriva.jp/xmlns/kestrin-update\">\n<channel>\n"
           "<title>トモリバ</title>\n"
           "<item><title>0.0.9</title><description>古い版</description>"
           "<enclosure url=\"" + origin + "/updates/OrvanOffice-0.0.9.tar.gz\" length=\"10\" type=\"application/gzip\""
           " kestrin:version=\"0.0.9\" kestrin:shortVersionString=\"0.0.9\" kestrin:edSignature=\"" + signature("old") + "\"/></item>\n"
           "<item><title>" + std::string(kUpdateVersion) + "</title>"
           "<description><![CDATA[<h2>新機能</h2><ul><li>会議の録音が速くなりました</li></ul><script>alert(1)</script>]]></description>"
           "<enclosure url=\"" + origin + "/updates/" + file + "\" length=\"" + std::to_string(package.size()) +
           "\" type=\"application/gzip\" kestrin:version=\"" + kUpdateVersion + "\" kestrin:shortVersionString=\"" +
           kUpdateVersion + "\" kestrin:edSignature=\"" + signature(package) + "\"/></item>\n"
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
        return Response{200, "application/rss+xml; charset=utf-8", appcast(origin, request.param("tampered") == "1"), {}};
    }
    if (request.path == "/updates/" + packageName()) return Response{200, "application/gzip", updatePackage(), {}};
    if (request.path == std::string("/updates/OrvanOffice-") + kUpdateVersion + "-tampered.tar.gz") {
        std::string tampered = updatePackage();
        tampered[tampered.size() / 2] ^= 0x01;
        return Response{200, "application/gzip", tampered, {}};
    }
    return emptyResponse(404);
}

}  // namespace orvan::webapp
