#include "app/WebServer.h"

#include "ftp/FtpUrlParser.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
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
constexpr std::size_t MostLogLines = 500;
constexpr int MostLinks = 1000;

// Counts what a connection brings between two requests, ahead of the HTTP
// server's own reading (its slot is connected after this one): Qt HTTP
// Server 6.4 sets no limit of its own on a request's size.
class TConnectionGuard : public QObject {
public:
    // Its name finds it among the socket's children (no meta-object of its own).
    static constexpr const char* Name = "tavro-web-guard";
    TConnectionGuard(QTcpSocket* socket, int& open) : QObject(socket), socket_(socket), open_(open)
    {
        setObjectName(Name);
        ++open_;
        idle_.setSingleShot(true);
        idle_.setInterval(IdleMs);
        QObject::connect(&idle_, &QTimer::timeout, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { Arrived(); });
        idle_.start();
    }
    ~TConnectionGuard() override { --open_; }
    // A whole request came: its bytes no longer count.
    void RequestTaken() { bytes_ = 0; }

private:
    void Arrived()
    {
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
        QObject::disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { Arrived(); });
        socket_->readAll();
        const QByteArray body = R"({"error":"The request is larger than 1 MiB"})";
        socket_->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket_->flush();
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { EndWhenSent(); });
        EndWhenSent();
        QTimer::singleShot(LingerMs, socket_, [socket = socket_] { socket->abort(); });
    }
    void EndWhenSent()
    {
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
        const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        qDeleteAll(sockets);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (open_ >= TWebServer::MaxConnections) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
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
        if (auto* guard = socket->findChild<QObject*>(TConnectionGuard::Name, Qt::FindDirectChildrenOnly))
            static_cast<TConnectionGuard*>(guard)->RequestTaken();
        owner_.Handle(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

public:
    static QHttpServerResponder Responder(const QHttpServerRequest& request, QTcpSocket* socket)
    {
        return makeResponder(request, socket);
    }

private:
    TWebServer& owner_;
};

namespace {

std::string Header(const QHttpServerRequest& request, const char* name)
{
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.toStdString();
    return {};
}

QString Q(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct TReply {
    TStatus status = TStatus::Ok;
    QJsonObject json;
    QByteArray cookie;   // a Set-Cookie value
};

TReply Error(TStatus status, const std::string& text)
{
    TReply r;
    r.status = status;
    r.json["error"] = Q(text);
    return r;
}

TReply Ok(QJsonObject json = {})
{
    TReply r;
    if (json.isEmpty())
        json["ok"] = true;
    r.json = json;
    return r;
}

void AddSafetyHeaders(QHttpServerResponse& response)
{
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
}

void Send(const QHttpServerRequest& request, QTcpSocket* socket, const TReply& reply)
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

// The body as a JSON object; an empty body is an empty object.
bool BodyObject(const QHttpServerRequest& request, QJsonObject& object)
{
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

QJsonObject EntryJson(const TWebEntry& e)
{
    QJsonObject o;
    o["id"] = static_cast<qint64>(e.id);
    o["link"] = Q(e.link);
    o["name"] = Q(e.name);
    o["size"] = e.size >= 0 ? QJsonValue(static_cast<qint64>(e.size)) : QJsonValue();
    o["bytes"] = static_cast<qint64>(e.bytes);
    o["rate"] = static_cast<qint64>(e.rate);
    o["seconds_left"] = e.secondsLeft >= 0 ? QJsonValue(static_cast<qint64>(e.secondsLeft)) : QJsonValue();
    o["retries"] = Q(e.retries);
    o["state"] = Q(e.state);
    o["downloading"] = e.downloading;
    return o;
}

QJsonObject SettingsJson(const TWebSettings& s)
{
    QJsonObject o;
    o["watch"] = Q(s.watch);
    o["output"] = Q(s.output);
    o["user"] = Q(s.user);
    o["password"] = s.passwordSet ? "***" : "";
    o["period"] = s.period;
    o["retries"] = s.retries;
    o["timeout"] = s.timeout;
    return o;
}

// An entry id of the path: decimal digits only.
bool ParseId(const QString& text, std::uint64_t& id)
{
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return false;
    id = text.toULongLong();
    return id != 0;
}

}  // namespace

std::string MaskLinksInText(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = std::min(lower.find("ftp://", at), lower.find("ftps://", at));
        if (start == std::string::npos) {
            out += text.substr(at);
            return out;
        }
        std::size_t end = text.find_first_of(" \t\r\n\"'<>", start);
        if (end == std::string::npos)
            end = text.size();
        out += text.substr(at, start - at) + MaskFtpUrlPassword(text.substr(start, end - start));
        at = end;
    }
}

TWebServer::TWebServer(TWebControl control, TOptions options, std::function<void(const std::string&)> log)
    : control_(std::move(control)), options_(std::move(options)), log_(std::move(log)), auth_(options_.password)
{
}

TWebServer::~TWebServer()
{
    // The listener and its connections end while the HTTP server that
    // reads them is still whole, as at any connection's end.
    delete tcp_;
    http_.reset();
}

bool TWebServer::Start(std::string& error)
{
    InitWebResources();
    http_ = std::make_unique<TWebHttp>(*this);
    tcp_ = new TWebTcpServer(http_.get());
    if (!tcp_->listen(QHostAddress(Q(options_.listen.address)), options_.listen.port)) {
        error = tcp_->errorString().toStdString();
        http_.reset();
        tcp_ = nullptr;
        return false;
    }
    http_->bind(tcp_);
    return true;
}

void TWebServer::Handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    using M = QHttpServerRequest::Method;
    const auto now = TWebAuth::TClock::now();
    QHostAddress local = socket->localAddress();
    bool mapped = false;
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped)
        local = QHostAddress(v4);
    if (!HostAllowed(Header(request, "host"), local.toString().toStdString(), local.isLoopback(),
                     options_.listen.port, options_.hosts)) {
        Send(request, socket,
             Error(TStatus::Forbidden, "The Host header names neither this server's address nor an allowed name"));
        return;
    }
    const QString path = request.url().path();
    const M method = request.method();
    if (path == "/" || path == "/index.html") {
        if (method == M::Get)
            SendPage(request, socket);
        else
            Send(request, socket, Error(TStatus::MethodNotAllowed, "Method not allowed"));
        return;
    }
    const QString prefix = "/api/v1/";
    if (!path.startsWith(prefix)) {
        Send(request, socket, Error(TStatus::NotFound, "No such route"));
        return;
    }
    const QStringList parts = path.mid(prefix.size()).split('/');
    const std::string address = request.remoteAddress().toString().toStdString();

    // Which route, and which methods it takes.
    enum class R { None, Login, Logout, Session, Queue, Entry, Top, Retry, Links, Settings, Log } route = R::None;
    std::uint64_t id = 0;
    if (parts.size() == 1) {
        const QString& p = parts[0];
        route = p == "login"      ? R::Login
                : p == "logout"   ? R::Logout
                : p == "session"  ? R::Session
                : p == "queue"    ? R::Queue
                : p == "links"    ? R::Links
                : p == "settings" ? R::Settings
                : p == "log"      ? R::Log
                                  : R::None;
    } else if (parts[0] == "queue" && (parts.size() == 2 || parts.size() == 3)) {
        route = parts.size() == 2 ? R::Entry : parts[2] == "top" ? R::Top : parts[2] == "retry" ? R::Retry : R::None;
    }
    if (route == R::None) {
        Send(request, socket, Error(TStatus::NotFound, "No such route"));
        return;
    }
    auto allowed = [&] {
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
    };
    if (!allowed()) {
        Send(request, socket, Error(TStatus::MethodNotAllowed, "Method not allowed"));
        return;
    }
    QJsonObject body;
    if (!BodyObject(request, body)) {
        Send(request, socket, Error(TStatus::BadRequest, "The body must be a JSON object"));
        return;
    }

    const TReply tooMany =
        Error(TStatus::TooManyRequests, "Too many failed logins from this address; try again in a minute");
    auto failed = [&] {
        auth_.Failed(address, now);
        if (auth_.Blocked(address, now))
            log_("Web logins from " + address + " blocked for a minute");
    };

    if (route == R::Login) {
        if (auth_.Blocked(address, now)) {
            Send(request, socket, tooMany);
            return;
        }
        if (!body.value("password").isString() ||
            !auth_.PasswordMatches(body.value("password").toString().toStdString())) {
            log_("Web login refused from " + address);
            failed();
            Send(request, socket, Error(TStatus::Unauthorized, "Wrong password"));
            return;
        }
        const TWebAuth::TSession& session = auth_.NewSession(now);
        QJsonObject o;
        o["ok"] = true;
        o["csrf"] = Q(session.csrf);
        TReply r = Ok(o);
        r.cookie = QByteArray(SessionCookie) + "=" + QByteArray::fromStdString(session.token) +
                   "; Path=/; HttpOnly; SameSite=Strict";
        Send(request, socket, r);
        return;
    }

    // Every other call: the password as Bearer (scripts), or a session's
    // cookie, with its CSRF token for a change.
    const std::string authorization = Header(request, "authorization");
    const TWebAuth::TSession* session = nullptr;
    if (authorization.rfind("Bearer ", 0) == 0) {
        if (auth_.Blocked(address, now)) {
            Send(request, socket, tooMany);
            return;
        }
        if (!auth_.PasswordMatches(authorization.substr(7))) {
            failed();
            Send(request, socket, Error(TStatus::Unauthorized, "Wrong password"));
            return;
        }
    } else {
        session = auth_.FindSession(CookieValue(Header(request, "cookie"), SessionCookie), now);
        if (!session) {
            Send(request, socket, Error(TStatus::Unauthorized, "Log in first"));
            return;
        }
        if (method != M::Get && !SameSecret(Header(request, "x-csrf-token"), session->csrf)) {
            Send(request, socket, Error(TStatus::Forbidden, "The X-CSRF-Token header is missing or wrong"));
            return;
        }
    }

    if ((route == R::Entry || route == R::Top || route == R::Retry) && !ParseId(parts[1], id)) {
        Send(request, socket, Error(TStatus::NotFound, "No such queue entry"));
        return;
    }
    auto entryAction = [&](const std::function<bool(std::uint64_t)>& action) {
        Send(request, socket, action(id) ? Ok() : Error(TStatus::NotFound, "No such queue entry"));
    };

    switch (route) {
    case R::Logout: {
        TReply r = Ok();
        if (session)
            auth_.EndSession(session->token);
        r.cookie = QByteArray(SessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
        Send(request, socket, r);
        return;
    }
    case R::Session: {
        QJsonObject o;
        o["csrf"] = session ? QJsonValue(Q(session->csrf)) : QJsonValue();
        Send(request, socket, Ok(o));
        return;
    }
    case R::Queue: {
        QJsonArray entries;
        std::int64_t rate = 0;
        int downloading = 0;
        for (const TWebEntry& e : control_.Queue()) {
            entries.append(EntryJson(e));
            rate += e.rate;
            downloading += e.downloading ? 1 : 0;
        }
        QJsonObject o;
        o["count"] = static_cast<int>(entries.size());
        o["downloading"] = downloading;
        o["rate"] = static_cast<qint64>(rate);
        o["entries"] = entries;
        Send(request, socket, Ok(o));
        return;
    }
    case R::Links: {
        const QJsonValue value = body.value("links");
        std::vector<std::string> links;
        bool good = value.isArray() && !value.toArray().isEmpty() && value.toArray().size() <= MostLinks;
        for (const QJsonValue& link : value.toArray()) {
            good = good && link.isString();
            links.push_back(link.toString().toStdString());
        }
        if (!good) {
            Send(request, socket,
                 Error(TStatus::BadRequest, "links must be a list of 1 to " + std::to_string(MostLinks) + " texts"));
            return;
        }
        const TWebLinksAdded added = control_.AddLinks(links);
        if (added.problems.empty()) {
            QJsonObject o;
            o["ok"] = true;
            o["added"] = added.written;
            Send(request, socket, Ok(o));
            return;
        }
        TReply r = Error(added.refused ? TStatus::BadRequest : TStatus::InternalServerError, added.problems.front());
        QJsonArray problems;
        for (const std::string& p : added.problems)
            problems.append(Q(p));
        r.json["problems"] = problems;
        r.json["added"] = added.written;
        Send(request, socket, r);
        return;
    }
    case R::Entry:
        entryAction(control_.Remove);
        return;
    case R::Top:
        entryAction(control_.MoveToTop);
        return;
    case R::Retry:
        entryAction(control_.RetryNow);
        return;
    case R::Settings: {
        if (method == M::Patch) {
            static const std::pair<const char*, const char*> keys[] = {
                {"watch", "--watch"}, {"output", "--output"}, {"user", "--user"}, {"password", "--password"},
                {"period", "--period"}, {"retries", "--retries"}, {"timeout", "--timeout"}};
            TGivenSettings given;
            for (auto it = body.begin(); it != body.end(); ++it) {
                const char* option = nullptr;
                for (const auto& [key, name] : keys)
                    if (it.key() == key)
                        option = name;
                if (!option) {
                    Send(request, socket, Error(TStatus::BadRequest, "Unknown setting " + it.key().toStdString()));
                    return;
                }
                std::string text;
                if (it.value().isString()) {
                    text = it.value().toString().toStdString();
                } else if (it.value().isDouble()) {
                    // A whole number as its digits; anything else fails the number's check.
                    const double d = it.value().toDouble();
                    text = d > -1e12 && d < 1e12 && d == static_cast<double>(static_cast<long long>(d))
                               ? std::to_string(static_cast<long long>(d))
                               : QString::number(d).toStdString();
                } else {
                    Send(request, socket,
                         Error(TStatus::BadRequest, it.key().toStdString() + " must be a text or a number"));
                    return;
                }
                std::string error;
                if (!TakeSetting(option, it.key().toStdString(), text, given, error)) {
                    Send(request, socket, Error(TStatus::BadRequest, error));
                    return;
                }
            }
            const std::string error = control_.ChangeSettings(given);
            if (!error.empty()) {
                Send(request, socket, Error(TStatus::InternalServerError, error));
                return;
            }
        }
        Send(request, socket, Ok(SettingsJson(control_.Settings())));
        return;
    }
    case R::Log: {
        std::int64_t after = 0;
        const QString text = request.query().queryItemValue("after");
        if (!text.isEmpty()) {
            bool number = false;
            after = text.toLongLong(&number);
            if (!number || after < 0) {
                Send(request, socket, Error(TStatus::BadRequest, "after must be a line number, 0 or more"));
                return;
            }
        }
        QJsonArray lines;
        std::int64_t last = after;
        for (const TWebLogLine& line : control_.LogAfter(after, MostLogLines)) {
            QJsonObject o;
            o["n"] = static_cast<qint64>(line.number);
            o["text"] = Q(MaskLinksInText(line.text));
            lines.append(o);
            last = line.number;
        }
        QJsonObject o;
        o["lines"] = lines;
        o["last"] = static_cast<qint64>(last);
        Send(request, socket, Ok(o));
        return;
    }
    default:
        Send(request, socket, Error(TStatus::NotFound, "No such route"));
        return;
    }
}

std::unique_ptr<TWebServer> StartWebServer(const std::string& webOption, const TWebControl& control,
                                           const std::function<void(const std::string&)>& log)
{
    auto say = [&log](const std::string& text) {
        log(text);
        std::fprintf(stderr, "tavro: %s\n", text.c_str());
    };
    const TWebConfig config = ReadWebConfig();
    const std::string listenText = webOption.empty() ? config.listen : webOption;
    if (listenText.empty())
        return nullptr;
    const std::optional<TWebListen> listen = ParseWebListen(listenText);
    if (!listen) {
        say("The web page is off: [web] listen=" + listenText + " is no ADDRESS:PORT");
        return nullptr;
    }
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
