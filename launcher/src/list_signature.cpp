// Ed25519 signatures of the version list archives and SHA-256 digests of packages, on OpenSSL.
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/xmlparser.h"
#include "launcher/updater.h"
#include "launcher/version_check.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "updater_files.h"

#ifndef ORIBANE_LIST_KEY
#define ORIBANE_LIST_KEY ""
#endif

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kArchiveLimit = 64u << 20;  // a list archive is small; a larger file is no list

// Accepts only whole groups of four characters. Text that is empty, of another length or refused
// by the decoder gives false, and bytes may then already have been resized.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    bytes.assign(text.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts each '=' as a zero byte, so the padding has to come off the length. A
    // 32-byte key is 44 characters ending in one '='; it decodes to 33 bytes and is cut to 32.
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    bytes.resize(size_t(n) - padding);
    return true;
}

}  // namespace

// An Ed25519 attribute on a ListSignKey element in UpdateCfg.xml takes precedence. The compiled-in
// ORIBANE_LIST_KEY is returned when the file does not load or yields no key.
std::string ListPublicKeyBase64() {
    IXMLParser doc;
    std::string path = g_szRootPath + "bin\\UpdateCfg.xml";
    if (doc.Load(path.c_str(), nullptr) && doc.IsValid()) {
        IXMLParser top(doc.GetChild(u"UpdateCfg"));
        std::string key;
        for (int i = 0; top.IsValid() && i < top.GetChildCount(); ++i) {
            IXMLParser child(top.GetChild(i));
            const char16_t* name = child.GetName();
            if (!name || std::u16string_view(name) != u"ListSignKey") continue;
            char value[201];
            if (child.GetAttribute(u"Ed25519", value, sizeof value)) key = value;  // a later element wins
        }
        if (!key.empty()) return key;
    }
    return ORIBANE_LIST_KEY;
}

// Tests run in the order key, signature file, archive, then the signature itself. Each false
// return sets why first, and success leaves it as it was.
bool VerifyListSignature(const std::string& archivePath, const std::string& signaturePath,
                         const std::string& keyBase64, std::string& why) {
    std::vector<unsigned char> key;
    if (!DecodeBase64(keyBase64, key) || key.size() != kKeyBytes) {
        why = "the configured list key is not the base64 of a 32-byte Ed25519 key";
        return false;
    }
    std::string signature;
    if (!ReadWholeFile(signaturePath, signature)) {
        why = "no signature file";
        return false;
    }
    if (signature.size() != kSignatureBytes) {
        why = "the signature file does not hold a 64-byte signature";
        return false;
    }
    // Ed25519 verifies in one call over the complete message, so the archive is held in memory
    // instead of being fed in blocks.
    std::string archive;
    if (!ReadWholeFile(archivePath, archive) || archive.size() > kArchiveLimit) {
        why = "the archive cannot be read";
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument must be null, because Ed25519 does its own hashing and OpenSSL rejects a
    // separate digest for it.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        why = "the key cannot be used";
        return false;
    }
    int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    // 0 means a mismatch and a negative value another error, so anything but 1 is refused.
    if (rc != 1) {
        why = "the signature does not match the archive";
        return false;
    }
    return true;
}

// Returns 64 lowercase hex digits, or an empty string when the file cannot be opened, read or
// digested.
std::string FileSha256(const std::string& path) {
    FILE* f = plat::FOpen(path, "rb");
    if (!f) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> block(1 << 16);
    size_t n;
    while (ok && (n = fread(block.data(), 1, block.size(), f)) > 0) ok = EVP_DigestUpdate(ctx.get(), block.data(), n) == 1;
    // fread returns 0 at the end of the file and on an error alike. Without this test a file that
    // broke off halfway would get the digest of its first part.
    ok = ok && !ferror(f);
    fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}
