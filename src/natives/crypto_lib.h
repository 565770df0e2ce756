// libcrypto (OpenSSL 3), opened with dlopen on the first digest, HMAC or
// cloaking call instead of being linked: its provider tables would otherwise
// add thousands of relocations to every start of the interpreter. Only the
// OpenSSL headers are used at build time, for the types and constants.
#pragma once
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace nv {

// The libcrypto functions the natives call, each with the type of the
// function it stands for.
struct CryptoApi {
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&HMAC) hmac = nullptr;
  decltype(&PKCS5_PBKDF2_HMAC) pbkdf2_hmac = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
  decltype(&EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
  decltype(&RAND_bytes) rand_bytes = nullptr;
  decltype(&OPENSSL_cleanse) cleanse = nullptr;
  bool ok = false;   // the library opened and every function above was found
};

// The table, resolved on the first call (thread-safe, once per process).
const CryptoApi& crypto_api();

// The table when ok; otherwise raises "cannot-open" with the library name.
const CryptoApi& need_crypto_api();

}  // namespace nv
