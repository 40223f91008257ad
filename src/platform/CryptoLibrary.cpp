#include "platform/CryptoLibrary.h"

#include <openssl/opensslv.h>

#include <QtGlobal>

#include <dlfcn.h>

namespace {

#define QUILLON_TEXT(value) #value
#define QUILLON_LIBCRYPTO_NAME(major) "libcrypto.so." QUILLON_TEXT(major)

CryptoLibrary::Functions load()
{
    CryptoLibrary::Functions loaded;
    // The library of the OpenSSL whose headers the program was built with.
    void *image = dlopen(QUILLON_LIBCRYPTO_NAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!image) {
        const char *why = dlerror();
        qWarning("libcrypto could not be loaded: %s", why ? why : "unknown error");
        return loaded;
    }
    CryptoLibrary::Functions found;
    bool complete = true;
#define QUILLON_CRYPTO_LOOKUP(name)                                                                \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(image, #name));                      \
    if (!found.name) {                                                                             \
        qWarning("libcrypto lacks %s", #name);                                                     \
        complete = false;                                                                          \
    }
    QUILLON_CRYPTO_FUNCTIONS(QUILLON_CRYPTO_LOOKUP)
#undef QUILLON_CRYPTO_LOOKUP
    // All or nothing: a caller never gets half a cipher.
    return complete ? found : loaded;
}

} // namespace

const CryptoLibrary::Functions &CryptoLibrary::functions()
{
    static const Functions loaded = load();
    return loaded;
}
