#pragma once
// What the HTTPS client's module hands the program: a session engine per HttpSession and the
// blocking one-off request. libcurl and the libraries it brings (TLS, Kerberos, LDAP, SSH...)
// are linked by the module alone, so a start that sends nothing maps none of them.

#include "net/HttpSession.h"

#include <cstddef>

class HttpSessionEngine
{
public:
    virtual ~HttpSessionEngine() = default;
    virtual HttpSession::TaskId start(HttpRequest request, HttpSession::Completion completion) = 0;
    virtual void cancel(HttpSession::TaskId task) = 0;
    virtual void invalidateAndCancel() = 0;
    virtual int runningTaskCount() const = 0;
};

struct QuillonHttpModule
{
    std::size_t size; // sizeof(QuillonHttpModule) in the module's build
    HttpSessionEngine *(*createSession)(int maxConnectionsPerHost);
    HttpResult (*perform)(const HttpRequest &request);
};

#define QUILLON_HTTP_MODULE_FILE "libquillon-http.so"
#define QUILLON_HTTP_MODULE_ENTRY "quillonHttpModule"
