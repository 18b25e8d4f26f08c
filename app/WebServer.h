// The web page and the JSON API (Qt HTTP Server, on the loop thread). It
// sees the program only through TWebControl.
#pragma once

#include "app/WebAuth.h"
#include "app/WebControl.h"
#include "app/WebSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;
class TWebHttp;
class TWebTcpServer;

class TWebServer {
public:
    struct TOptions {
        TWebListen listen;
        std::vector<std::string> hosts;   // names allowed in Host besides the address
        std::string password;
    };
    TWebServer(TWebControl control, TOptions options, std::function<void(const std::string&)> log);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Listens; false with error set when the address cannot be bound.
    bool Start(std::string& error);

    // The most a request may bring, headers and body; a larger one is
    // answered 413 and its connection closed.
    static constexpr std::int64_t MaxRequestBytes = 1024 * 1024;
    // Connections at once; one more is closed at once.
    static constexpr int MaxConnections = 32;

    void Handle(const QHttpServerRequest& request, QTcpSocket* socket);

private:
    TWebControl control_;
    TOptions options_;
    std::function<void(const std::string&)> log_;
    TWebAuth auth_;
    std::unique_ptr<TWebHttp> http_;
    TWebTcpServer* tcp_ = nullptr;   // owned by http_
};

// The server as the settings and --web (which wins) ask for it: nullptr
// when it is off, or when it cannot start; then each problem has been
// handed to log (and to standard error).
std::unique_ptr<TWebServer> StartWebServer(const std::string& webOption, const TWebControl& control,
                                           const std::function<void(const std::string&)>& log);
