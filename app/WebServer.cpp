/*
 * Serves the page and its JSON calls from one listener, with limits on connections, idle time and
 * request size that act before the HTTP layer. An accepted socket gets a guard first and then goes
 * to the HTTP server, which passes each parsed request to TWebServer::Handle. Handle checks in a
 * fixed order: host, path, method, body, then login, and only after that does a call reach the
 * TWebControl. StartWebServer reads the settings and builds the server; the listener is a child of
 * the HTTP object, and its sockets are children of the listener, which decides the order of
 * teardown.
 */
#include "app/WebServer.h"

#include "app/WebApi.h"
#include "platform/OutputLines.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

// The page lives in a static library's resource; its initialiser has to be
// referenced or the linker drops it (outside any namespace, as Qt asks).
static void InitWebResources()
{
    Q_INIT_RESOURCE(tavro_web);
}

namespace {

using TStatus = QHttpServerResponder::StatusCode;

constexpr const char* SessionCookie = "tavro_session";
// A connection that brings nothing for this long is closed.
constexpr int IdleMs = 30000;
// After a refused request its bytes are read and dropped this long at most,
// so the answer is not lost in a reset.
constexpr int LingerMs = 5000;

// Counts what a connection brings between two requests, ahead of the HTTP
// server's own reading (its slot is connected after this one): Qt HTTP
// Server 6.4 sets no limit of its own on a request's size.
class TConnectionGuard : public QObject {
public:
    // Its name finds it among the socket's children (no meta-object of its own).
    static constexpr const char* Name = "tavro-web-guard";
    // The guard is a child of its socket and dies with it, which is what counts the connection out
    // again. The counter is a reference into the listener, so the listener must outlive each
    // guard.
    TConnectionGuard(QTcpSocket* socket, int& open) : QObject(socket), socket_(socket), open_(open)
    {
        setObjectName(Name);
        ++open_;
        idle_.setSingleShot(true);
        idle_.setInterval(IdleMs);
        // The socket is the context object, so the timer's slot cannot run on a socket that is
        // gone.
        QObject::connect(&idle_, &QTimer::timeout, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { Arrived(); });
        idle_.start();
    }
    ~TConnectionGuard() override { --open_; }
    // A whole request came: its bytes no longer count.
    void RequestTaken() { bytes_ = 0; }

private:
    // Runs for each arrival, before the HTTP server has read it. The bytes add up until
    // RequestTaken resets them: 700 KiB and then 400 KiB of one unfinished request make 1100 KiB,
    // which is over the limit of 1024, while exactly 1 MiB still passes.
    void Arrived()
    {
        // Any arrival restarts the idle time, so a slow sender is kept as long as no gap reaches
        // IdleMs.
        idle_.start();
        if (refused_) {
            socket_->readAll();
            return;
        }
        bytes_ += socket_->bytesAvailable();
        if (bytes_ <= TWebServer::MaxRequestBytes)
            return;
        Refuse();
    }
    // Answers 413 itself (the request never reaches the server), ends its
    // side of the connection and drops what still comes until the peer ends.
    void Refuse()
    {
        refused_ = true;
        // Cuts every receiver of readyRead, the HTTP server's as well as this guard's, or the
        // server would go on parsing the request and could answer it a second time. The next line
        // connects the guard alone again, to drain what still comes.
        QObject::disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { Arrived(); });
        socket_->readAll();
        const QByteArray body = R"({"error":"The request is larger than 1 MiB"})";
        socket_->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket_->flush();
        // The answer may not fit the socket's send buffer at once, so the end is tried after each
        // write as well as right away.
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { EndWhenSent(); });
        EndWhenSent();
        // Runs from the refusal and is not restarted by arrivals, so a peer that keeps sending
        // cannot hold the connection open.
        QTimer::singleShot(LingerMs, socket_, [socket = socket_] { socket->abort(); });
    }
    void EndWhenSent()
    {
        // Only the sending side is shut, and only once nothing is left to write, as an earlier
        // shutdown would cut the answer off. The descriptor is -1 when the socket is already
        // closed.
        if (socket_->bytesToWrite() == 0 && socket_->socketDescriptor() >= 0)
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    }
    QTcpSocket* socket_;
    int& open_;
    QTimer idle_;
    std::int64_t bytes_ = 0;
    bool refused_ = false;
};

}  // namespace

class TWebTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // The connections go first, while the count their guards keep is there.
    ~TWebTcpServer() override
    {
        // Left to the QObject base class, the sockets would be deleted after open_ has ended, and
        // their guards would count down a dead member.
        const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        qDeleteAll(sockets);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // With 32 open the next one is closed here, before a socket object or a guard exists for
        // it, so open_ stays as it is.
        if (open_ >= TWebServer::MaxConnections) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Must come before addPendingConnection: Qt calls slots in the order they were connected,
        // and the guard has to see the bytes before the HTTP server takes them. The socket owns
        // the guard.
        new TConnectionGuard(socket, open_);
        addPendingConnection(socket);
    }

private:
    int open_ = 0;
};

class TWebHttp : public QAbstractHttpServer {
public:
    explicit TWebHttp(TWebServer& owner) : owner_(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // The lookup goes by object name because the guard has no meta-object to search by; the
        // cast holds as long as no other direct child of the socket uses that name.
        if (auto* guard = socket->findChild<QObject*>(TConnectionGuard::Name, Qt::FindDirectChildrenOnly))
            static_cast<TConnectionGuard*>(guard)->RequestTaken();
        owner_.Handle(request, socket);
        return true;
    }
    // Stays empty because handleRequest returns true for each request, so nothing is left over for
    // it.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

public:
    // Opens the protected makeResponder of the base class to the free functions below, which write
    // the answers.
    static QHttpServerResponder Responder(const QHttpServerRequest& request, QTcpSocket* socket)
    {
        return makeResponder(request, socket);
    }

private:
    TWebServer& owner_;
};

namespace {

// Gives the first header of that name, compared without case, or an empty string when there is
// none; callers cannot tell a missing header from an empty one.
std::string Header(const QHttpServerRequest& request, const char* name)
{
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.toStdString();
    return {};
}

void AddSafetyHeaders(QHttpServerResponse& response)
{
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
}

void Send(const QHttpServerRequest& request, QTcpSocket* socket, const TWebReply& reply)
{
    QHttpServerResponse response("application/json", QJsonDocument(reply.json).toJson(QJsonDocument::Compact),
                                 reply.status);
    AddSafetyHeaders(response);
    if (!reply.cookie.isEmpty())
        response.setHeader("Set-Cookie", reply.cookie);
    response.write(TWebHttp::Responder(request, socket));
}

// The page, with a fresh nonce that alone lets its script and style run.
void SendPage(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QFile file(":/web/index.html");
    QByteArray page = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("The page is missing.");
    // The same nonce goes into the page and into the policy header; if the two differed, the
    // browser would block the page's own script and style.
    const QByteArray nonce = QByteArray::fromStdString(RandomToken().substr(0, 32));
    page.replace("NONCE", nonce);
    QHttpServerResponse response("text/html; charset=utf-8", page);
    AddSafetyHeaders(response);
    response.setHeader("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                                      "'; style-src 'nonce-" + nonce +
                                                      "'; connect-src 'self'; img-src 'self'; base-uri 'none'; "
                                                      "form-action 'none'; frame-ancestors 'none'");
    response.write(TWebHttp::Responder(request, socket));
}

// The calls under /api/v1/, by the parts of the path after it.
enum class R { None, Login, Logout, Session, Queue, Entry, Top, Retry, Links, Settings, Log };

// Splitting "queue/17/top" gives three parts and R::Top, "queue/17" gives two and R::Entry. The id
// is not looked at here. QString::split returns at least one part even for an empty path, so
// parts[0] exists.
R RouteOf(const QStringList& parts)
{
    if (parts.size() == 1) {
        const QString& p = parts[0];
        return p == "login"      ? R::Login
               : p == "logout"   ? R::Logout
               : p == "session"  ? R::Session
               : p == "queue"    ? R::Queue
               : p == "links"    ? R::Links
               : p == "settings" ? R::Settings
               : p == "log"      ? R::Log
                                 : R::None;
    }
    if (parts[0] == "queue" && parts.size() == 2)
        return R::Entry;
    if (parts[0] == "queue" && parts.size() == 3)
        return parts[2] == "top" ? R::Top : parts[2] == "retry" ? R::Retry : R::None;
    return R::None;
}

// A route not listed falls to the default and takes GET only, so a new route that changes
// something needs its own case.
bool MethodFits(R route, QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (route) {
    case R::Login:
    case R::Logout:
    case R::Links:
    case R::Top:
    case R::Retry:
        return method == M::Post;
    case R::Entry:
        return method == M::Delete;
    case R::Settings:
        return method == M::Get || method == M::Patch;
    default:
        return method == M::Get;
    }
}

// The body as a JSON object; an empty body is an empty object.
bool BodyObject(const QHttpServerRequest& request, QJsonObject& object)
{
    // On an empty body the object is left untouched, so the caller has to pass in an empty one.
    const QByteArray body = request.body();
    if (body.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    object = doc.object();
    return true;
}

}  // namespace

TWebServer::TWebServer(TWebControl control, TOptions options, std::function<void(const std::string&)> log)
    : control_(std::move(control)), options_(std::move(options)), log_(std::move(log)), auth_(options_.password)
{
}

TWebServer::~TWebServer()
{
    // The listener and its connections end while the HTTP server that
    // reads them is still whole, as at any connection's end.
    delete tcp_;
    // Deleting tcp_ has already taken it out of http_'s children, so it is not deleted twice.
    // After a failed Start both pointers are null and nothing happens here.
    http_.reset();
}

bool TWebServer::Start(std::string& error)
{
    InitWebResources();
    http_ = std::make_unique<TWebHttp>(*this);
    tcp_ = new TWebTcpServer(http_.get());
    if (!tcp_->listen(QHostAddress(QText(options_.listen.address)), options_.listen.port)) {
        // The text is copied before the reset, which deletes tcp_ along with its parent; tcp_ is
        // then cleared so the destructor does not delete it again.
        error = tcp_->errorString().toStdString();
        http_.reset();
        tcp_ = nullptr;
        return false;
    }
    // Comes after listen, as bind expects a server that is already listening.
    http_->bind(tcp_);
    return true;
}

// Answers one request completely: each branch sends exactly one reply and returns. One time, now,
// serves all checks of the request, so blocking and session expiry are judged at the same moment.
void TWebServer::Handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    using M = QHttpServerRequest::Method;
    const auto now = TWebAuth::TClock::now();
    QHostAddress local = socket->localAddress();
    bool mapped = false;
    // On an IPv6 listener an IPv4 client's connection shows a mapped address; it is turned back
    // into plain IPv4 so that the Host check compares the form a browser was given.
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped)
        local = QHostAddress(v4);
    // Comes before everything else, even the page: a foreign site whose name resolves to this
    // machine still sends its own name in Host and is turned away.
    if (!HostAllowed(Header(request, "host"), local.toString().toStdString(), local.isLoopback(),
                     options_.listen.port, options_.hosts)) {
        Send(request, socket,
             WebError(TStatus::Forbidden, "The Host header names neither this server's address nor an allowed name"));
        return;
    }
    const QString path = request.url().path();
    const M method = request.method();
    if (path == "/" || path == "/index.html") {
        if (method == M::Get)
            SendPage(request, socket);
        else
            Send(request, socket, WebError(TStatus::MethodNotAllowed, "Method not allowed"));
        return;
    }
    const QString prefix = "/api/v1/";
    if (!path.startsWith(prefix)) {
        Send(request, socket, WebError(TStatus::NotFound, "No such route"));
        return;
    }
    const QStringList parts = path.mid(prefix.size()).split('/');
    const std::string address = request.remoteAddress().toString().toStdString();

    const R route = RouteOf(parts);
    if (route == R::None) {
        Send(request, socket, WebError(TStatus::NotFound, "No such route"));
        return;
    }
    if (!MethodFits(route, method)) {
        Send(request, socket, WebError(TStatus::MethodNotAllowed, "Method not allowed"));
        return;
    }
    QJsonObject body;
    if (!BodyObject(request, body)) {
        Send(request, socket, WebError(TStatus::BadRequest, "The body must be a JSON object"));
        return;
    }

    const TWebReply tooMany =
        WebError(TStatus::TooManyRequests, "Too many failed logins from this address; try again in a minute");
    // Both callers have already turned away a blocked address, so the log line appears once, with
    // the failure that starts the block.
    auto failed = [&] {
        auth_.Failed(address, now);
        if (auth_.Blocked(address, now))
            log_("Web logins from " + address + " blocked for a minute");
    };

    if (route == R::Login) {
        // Asked before the password is compared, so during a block even the right password gets
        // 429.
        if (auth_.Blocked(address, now)) {
            Send(request, socket, tooMany);
            return;
        }
        // A missing or non-text password counts as a failed try, just like a wrong one.
        if (!body.value("password").isString() ||
            !auth_.PasswordMatches(body.value("password").toString().toStdString())) {
            log_("Web login refused from " + address);
            failed();
            Send(request, socket, WebError(TStatus::Unauthorized, "Wrong password"));
            return;
        }
        const TWebAuth::TSession& session = auth_.NewSession(now);
        QJsonObject o;
        o["ok"] = true;
        o["csrf"] = QText(session.csrf);
        // The CSRF token goes into the body for the page's script to send back as a header, while
        // the session token goes only into an HttpOnly cookie that no script can read.
        TWebReply r = WebOk(o);
        r.cookie = QByteArray(SessionCookie) + "=" + QByteArray::fromStdString(session.token) +
                   "; Path=/; HttpOnly; SameSite=Strict";
        Send(request, socket, r);
        return;
    }

    // Every other call: the password as Bearer (scripts), or a session's
    // cookie, with its CSRF token for a change.
    const std::string authorization = Header(request, "authorization");
    // Stays null for a Bearer call, which has no session; the cases below that use it have to
    // allow for that.
    const TWebAuth::TSession* session = nullptr;
    // An Authorization header of this kind decides alone: when its password is wrong, the cookie
    // is not tried.
    if (authorization.rfind("Bearer ", 0) == 0) {
        if (auth_.Blocked(address, now)) {
            Send(request, socket, tooMany);
            return;
        }
        if (!auth_.PasswordMatches(authorization.substr(7))) {
            failed();
            Send(request, socket, WebError(TStatus::Unauthorized, "Wrong password"));
            return;
        }
    } else {
        session = auth_.FindSession(CookieValue(Header(request, "cookie"), SessionCookie), now);
        if (!session) {
            Send(request, socket, WebError(TStatus::Unauthorized, "Log in first"));
            return;
        }
        // A browser attaches the cookie by itself, so a change also needs the token, which another
        // site's page cannot read. GET is exempt, so no GET route may change anything.
        if (method != M::Get && !SameSecret(Header(request, "x-csrf-token"), session->csrf)) {
            Send(request, socket, WebError(TStatus::Forbidden, "The X-CSRF-Token header is missing or wrong"));
            return;
        }
    }

    switch (route) {
    case R::Logout: {
        TWebReply r = WebOk();
        if (session)
            auth_.EndSession(session->token);
        // Max-Age=0 makes the browser drop the cookie; its name and path must match those set at
        // login.
        r.cookie = QByteArray(SessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
        Send(request, socket, r);
        return;
    }
    case R::Session: {
        QJsonObject o;
        // A Bearer caller gets null here, as it needs no token.
        o["csrf"] = session ? QJsonValue(QText(session->csrf)) : QJsonValue();
        Send(request, socket, WebOk(o));
        return;
    }
    case R::Queue:
        Send(request, socket, QueueReply(control_));
        return;
    case R::Links:
        Send(request, socket, LinksReply(control_, body));
        return;
    case R::Entry:
        // parts[1] exists for Entry, Top and Retry, since RouteOf gives these only for two or
        // three parts.
        Send(request, socket, EntryReply(control_.Remove, parts[1]));
        return;
    case R::Top:
        Send(request, socket, EntryReply(control_.MoveToTop, parts[1]));
        return;
    case R::Retry:
        Send(request, socket, EntryReply(control_.RetryNow, parts[1]));
        return;
    case R::Settings:
        // The null body is what tells SettingsReply to read only; a PATCH passes its object.
        Send(request, socket, SettingsReply(control_, method == M::Patch ? &body : nullptr));
        return;
    case R::Log:
        Send(request, socket, LogReply(control_, request.query().queryItemValue("after")));
        return;
    default:
        Send(request, socket, WebError(TStatus::NotFound, "No such route"));
        return;
    }
}

std::unique_ptr<TWebServer> StartWebServer(const std::string& webOption, const TWebControl& control,
                                           const std::function<void(const std::string&)>& log)
{
    // Flushes the pending output lines before writing to standard error, so the message does not
    // get ahead of them.
    auto say = [&log](const std::string& text) {
        log(text);
        FlushOutputLines();
        std::fprintf(stderr, "tavro: %s\n", text.c_str());
    };
    const TWebConfig config = ReadWebConfig();
    // With neither the option nor the setting given, the server is simply off and nothing is
    // logged.
    const std::string listenText = webOption.empty() ? config.listen : webOption;
    if (listenText.empty())
        return nullptr;
    const std::optional<TWebListen> listen = ParseWebListen(listenText);
    if (!listen) {
        say("The web page is off: [web] listen=" + listenText + " is no ADDRESS:PORT");
        return nullptr;
    }
    // An unreadable password is reported with its reason, a missing or empty one with the plain
    // hint; in neither case does the server open a port.
    if (!config.password || config.password->empty()) {
        say(config.passwordProblem.empty() ? WebPasswordMissingText()
                                           : "The web page is off: " + config.passwordProblem +
                                                 "; set a password with: tavro --web-password");
        return nullptr;
    }
    auto server = std::make_unique<TWebServer>(control, TWebServer::TOptions{*listen, config.hosts, *config.password},
                                               log);
    std::string error;
    if (!server->Start(error)) {
        say("The web page cannot listen on " + WebListenText(*listen) + ": " + error);
        return nullptr;
    }
    log("Web page at http://" + WebListenText(*listen) + "/");
    return server;
}
