// The platform layer's side of the Secret Service store: each call goes to the module, loaded
// by the first call. A module that cannot be loaded counts as a Secret Service nobody
// answers for, so the keychain keeps its items in the file store, as on a desktop without one.

#include "KeychainBackends.h"
#include "ProgramModules.h"
#include "SecretServiceModule.h"

#include <QtGlobal>

namespace {

void logLine(const char *line)
{
    qWarning("%s", line);
}

const QuillonSecretServiceModule *secretService()
{
    return ProgramModules::loadTableOnce<QuillonSecretServiceModule>(
               QUILLON_SECRET_SERVICE_MODULE_FILE, QUILLON_SECRET_SERVICE_MODULE_ENTRY,
               QStringLiteral("the Secret Service store could not be loaded: %1"), &logLine)
        .table;
}

} // namespace

namespace KeychainBackends::SecretServiceStore {

Result find(const QString &service, const QString &account, QByteArray *secret)
{
    const QuillonSecretServiceModule *module = secretService();
    return module ? module->find(service, account, secret) : Result::NoBus;
}

Result store(const QString &service, const QString &account, const QByteArray &secret, const QString &label)
{
    const QuillonSecretServiceModule *module = secretService();
    return module ? module->store(service, account, secret, label) : Result::NoBus;
}

Result remove(const QString &service, const QString &account)
{
    const QuillonSecretServiceModule *module = secretService();
    return module ? module->remove(service, account) : Result::NoBus;
}

} // namespace KeychainBackends::SecretServiceStore
