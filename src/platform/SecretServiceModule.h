#pragma once
// What the Secret Service module hands the platform layer: the three calls of the store that
// talks to the Secret Service through libsecret. libsecret and the GLib libraries it brings
// (GIO, GObject, libmount, libblkid, libselinux...) are linked by the module alone, loaded by
// the first keychain call that asks the Secret Service, so a start that reads no secret maps
// none of them.

#include "KeychainBackends.h"

#include <cstddef>

struct QuillonSecretServiceModule
{
    std::size_t size; // sizeof(QuillonSecretServiceModule) in the module's build
    KeychainBackends::Result (*find)(const QString &service, const QString &account, QByteArray *secret);
    KeychainBackends::Result (*store)(const QString &service, const QString &account, const QByteArray &secret,
                                      const QString &label);
    KeychainBackends::Result (*remove)(const QString &service, const QString &account);
};

#define QUILLON_SECRET_SERVICE_MODULE_FILE "libquillon-secret-service.so"
#define QUILLON_SECRET_SERVICE_MODULE_ENTRY "quillonSecretServiceModule"
