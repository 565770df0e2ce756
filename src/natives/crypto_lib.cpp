// Opening libcrypto and resolving the functions of CryptoApi.
#include "natives/crypto_lib.h"
#include <dlfcn.h>
#include "core/error.h"

namespace nv {

namespace {

// The soname to open, and also the text that need_crypto_api passes with its "cannot-open" error.
constexpr const char* kCryptoLib = "libcrypto.so.3";

// Sets `fn` to the library's function `name` (null when missing); true when found.
template <class F>
bool resolve(void* lib, F& fn, const char* name) {
  // dlsym answers a void pointer; it is cast to the exact function pointer type of the field being
  // filled.
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace

const CryptoApi& crypto_api() {
  // The lambda runs once, on the first call, so a failed open or a missing symbol is not retried
  // later.
  static const CryptoApi api = [] {
    CryptoApi a;
    void* lib = dlopen(kCryptoLib, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    // `&=` does not short-circuit, so every lookup runs; fields that are found stay set even when
    // ok ends false.
    bool ok = true;
    ok &= resolve(lib, a.md5, "EVP_md5");
    ok &= resolve(lib, a.sha1, "EVP_sha1");
    ok &= resolve(lib, a.sha256, "EVP_sha256");
    ok &= resolve(lib, a.aes_256_gcm, "EVP_aes_256_gcm");
    ok &= resolve(lib, a.digest, "EVP_Digest");
    ok &= resolve(lib, a.hmac, "HMAC");
    ok &= resolve(lib, a.pbkdf2_hmac, "PKCS5_PBKDF2_HMAC");
    ok &= resolve(lib, a.cipher_ctx_new, "EVP_CIPHER_CTX_new");
    ok &= resolve(lib, a.cipher_ctx_free, "EVP_CIPHER_CTX_free");
    ok &= resolve(lib, a.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    ok &= resolve(lib, a.encrypt_init, "EVP_EncryptInit_ex");
    ok &= resolve(lib, a.encrypt_update, "EVP_EncryptUpdate");
    ok &= resolve(lib, a.encrypt_final, "EVP_EncryptFinal_ex");
    ok &= resolve(lib, a.decrypt_init, "EVP_DecryptInit_ex");
    ok &= resolve(lib, a.decrypt_update, "EVP_DecryptUpdate");
    ok &= resolve(lib, a.decrypt_final, "EVP_DecryptFinal_ex");
    ok &= resolve(lib, a.rand_bytes, "RAND_bytes");
    ok &= resolve(lib, a.cleanse, "OPENSSL_cleanse");
    a.ok = ok;
    return a;
  }();
  return api;
}

// Callers use this before any call through the table, since the fields may be null when ok is
// false.
const CryptoApi& need_crypto_api() {
  const CryptoApi& api = crypto_api();
  if (!api.ok) raise_error(ErrorId::CannotOpen, kCryptoLib);
  return api;
}

}  // namespace nv
