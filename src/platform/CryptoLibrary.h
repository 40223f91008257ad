#pragma once
// The few OpenSSL functions the program uses (ciphers, key derivation, digests, random
// bytes), reached through the system's libcrypto loaded the first time one is called rather
// than linked: relocating libcrypto was the largest part of the dynamic loader's work before
// the first paint, and a start that opens no encrypted backup and sends nothing needs none of
// it.
//
// Each function has OpenSSL's name, parameters and results. Should libcrypto not load (said
// once in the log), each reports failure as OpenSSL does: a null pointer, 0 or nothing.
//
// Any thread; the library is loaded once and never unloaded.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <type_traits>
#include <utility>

#define QUILLON_CRYPTO_FUNCTIONS(X)                                                                \
    X(EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_CIPHER_CTX_free)                                                                         \
    X(EVP_CIPHER_CTX_set_flags)                                                                    \
    X(EVP_CIPHER_CTX_set_padding)                                                                  \
    X(EVP_CIPHER_get_block_size)                                                                   \
    X(EVP_CipherInit_ex)                                                                           \
    X(EVP_CipherUpdate)                                                                            \
    X(EVP_CipherFinal_ex)                                                                          \
    X(EVP_aes_128_cbc)                                                                             \
    X(EVP_aes_192_cbc)                                                                             \
    X(EVP_aes_256_cbc)                                                                             \
    X(EVP_aes_128_wrap)                                                                            \
    X(EVP_aes_192_wrap)                                                                            \
    X(EVP_aes_256_wrap)                                                                            \
    X(EVP_sha1)                                                                                    \
    X(EVP_sha256)                                                                                  \
    X(PKCS5_PBKDF2_HMAC)                                                                           \
    X(HMAC)                                                                                        \
    X(SHA1)                                                                                        \
    X(RAND_bytes)                                                                                  \
    X(ERR_get_error)

namespace CryptoLibrary {

struct Functions
{
#define QUILLON_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    QUILLON_CRYPTO_FUNCTIONS(QUILLON_CRYPTO_POINTER)
#undef QUILLON_CRYPTO_POINTER
};

// Loads libcrypto on the first call; every pointer is null when it could not be loaded.
const Functions &functions();

template <typename Function, typename... Arguments>
auto call(Function *function, Arguments &&...arguments)
{
    using Result = decltype(function(std::forward<Arguments>(arguments)...));
    if (!function) {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result{};
    }
    return function(std::forward<Arguments>(arguments)...);
}

#define QUILLON_CRYPTO_FORWARD(name)                                                               \
    template <typename... Arguments> auto name(Arguments &&...arguments)                           \
    {                                                                                              \
        return call(functions().name, std::forward<Arguments>(arguments)...);                      \
    }
QUILLON_CRYPTO_FUNCTIONS(QUILLON_CRYPTO_FORWARD)
#undef QUILLON_CRYPTO_FORWARD

} // namespace CryptoLibrary
