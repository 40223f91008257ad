// The program's side of the HTTPS client: every call goes to the module's engine, loaded the
// first time a session is made or a request performed.

#include "net/HttpSession.h"

#include "net/HttpModule.h"
#include "platform/ProgramModules.h"

#include <QDebug>

QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace {

using Module = ProgramModules::TableModule<QuillonHttpModule>;

void logLine(const char *line)
{
    qWarning("%s", line);
}

const Module &httpModule()
{
    return ProgramModules::loadTableOnce<QuillonHttpModule>(
        QUILLON_HTTP_MODULE_FILE, QUILLON_HTTP_MODULE_ENTRY,
        QStringLiteral("the HTTPS client could not be loaded: %1"), &logLine);
}

HttpResult moduleMissing()
{
    HttpResult result;
    result.error = HttpError::Other;
    result.errorText = httpModule().failure;
    return result;
}

} // namespace

void HttpSession::loadModule()
{
    (void)httpModule();
}

HttpSession::HttpSession(int maxConnectionsPerHost)
{
    if (const Module &module = httpModule(); module.table)
        mEngine.reset(module.table->createSession(maxConnectionsPerHost));
}

HttpSession::~HttpSession() = default;

HttpSession::TaskId HttpSession::start(HttpRequest request, Completion completion)
{
    if (mEngine)
        return mEngine->start(std::move(request), std::move(completion));
    const TaskId id = ++mUnsentId;
    if (completion)
        completion(moduleMissing());
    return id;
}

void HttpSession::cancel(TaskId task)
{
    if (mEngine)
        mEngine->cancel(task);
}

void HttpSession::invalidateAndCancel()
{
    if (mEngine)
        mEngine->invalidateAndCancel();
}

int HttpSession::runningTaskCount() const
{
    return mEngine ? mEngine->runningTaskCount() : 0;
}

HttpResult HttpSession::perform(const HttpRequest &request)
{
    if (const Module &module = httpModule(); module.table)
        return module.table->perform(request);
    return moduleMissing();
}
