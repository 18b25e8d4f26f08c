// The JSON calls of the web API over TWebControl: each takes what its
// request brought and gives the answer, with no HTTP of its own.
#pragma once

#include "app/WebControl.h"

#include <QHttpServerResponder>
#include <QJsonObject>
#include <QString>

#include <string>

struct TWebReply {
    QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    QJsonObject json;
    QByteArray cookie;   // a Set-Cookie value, if any
};
// {"error": text} with the status.
TWebReply WebError(QHttpServerResponder::StatusCode status, const std::string& text);
// json, or {"ok": true} when it is empty.
TWebReply WebOk(QJsonObject json = {});

QString QText(const std::string& text);

// GET /api/v1/queue.
TWebReply QueueReply(const TWebControl& control);
// POST /api/v1/links with {"links": [...]}.
TWebReply LinksReply(const TWebControl& control, const QJsonObject& body);
// DELETE /api/v1/queue/ID and POST .../top, .../retry: the action of the
// entry whose id is the path's part.
TWebReply EntryReply(const std::function<bool(std::uint64_t)>& action, const QString& id);
// GET /api/v1/settings, and PATCH with change set.
TWebReply SettingsReply(const TWebControl& control, const QJsonObject* change);
// GET /api/v1/log?after=N; after is the query's text.
TWebReply LogReply(const TWebControl& control, const QString& after);

// Every ftp:// or ftps:// link in a text with its password as "***".
std::string MaskLinksInText(const std::string& text);
