#include "app/LoopbackReplyHandler.h"

#include "common/Text.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

namespace brisvel {

namespace {

// One name or value of a form-encoded query: "+" is a blank, %XX a byte; a "%" not followed by
// two hex digits stays as it is.
QString FormDecoded(const QByteArray& part) {
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < part.size() && HexValue(part[i + 1]) >= 0 &&
                   HexValue(part[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(part[i + 1]) * 16 + HexValue(part[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

// The query's items; of a name given twice, the last value.
QVariantMap QueryItems(const QByteArray& query) {
    QVariantMap values;
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        values.insert(FormDecoded(name), FormDecoded(value));
    }
    return values;
}

QByteArray Page(const QString& text) {
    const QString title = QCoreApplication::applicationName().toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><p>%2</p></body></html>\n")
        .arg(title, text.toHtmlEscaped())
        .toUtf8();
}

} // namespace

LoopbackReplyHandler::LoopbackReplyHandler(QObject* parent) : QOAuthOobReplyHandler(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackReplyHandler::OnNewConnection);
    // The redirect is for this machine only: not every interface, as Qt 6.4's listener would.
    if (server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        port_ = server_.serverPort();
    }
}

LoopbackReplyHandler::~LoopbackReplyHandler() {
    // The sockets are children and go with this object; their signals must not reach it meanwhile.
    for (QTcpSocket* socket : std::as_const(open_)) {
        disconnect(socket, nullptr, this, nullptr);
    }
}

QString LoopbackReplyHandler::callback() const {
    // Byte for byte what Qt's own listener named: a provider compares it with the registered one.
    // The token request names it again after the listener has closed.
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

quint16 LoopbackReplyHandler::Port() const {
    return server_.isListening() ? port_ : 0;
}

void LoopbackReplyHandler::Close() {
    server_.close();
    const QList<QTcpSocket*> sending = heads_.keys();
    for (QTcpSocket* socket : sending) {
        Drop(socket);
    }
}

void LoopbackReplyHandler::OnNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (open_.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        open_.insert(socket);
        heads_.insert(socket, QByteArray());
        // Qt's buffer is bounded too: it reads no further from the system than this.
        socket->setReadBufferSize(kMaxHead);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        QTimer::singleShot(headTimeLimit, socket, [this, socket] { Drop(socket); });
        OnReadable(socket);
    }
}

void LoopbackReplyHandler::OnReadable(QTcpSocket* socket) {
    const auto found = heads_.find(socket);
    if (found == heads_.end()) {
        return; // answered already: what follows the head is not read
    }
    QByteArray& head = found.value();
    head += socket->read(kMaxHead - head.size());
    qsizetype end = head.indexOf("\r\n\r\n");
    if (end >= 0) {
        end += 4;
    } else if ((end = head.indexOf("\n\n")) >= 0) {
        end += 2;
    }
    if (end >= 0) {
        const QByteArray whole = head.left(end);
        heads_.erase(found);
        OnHead(socket, whole);
    } else if (head.size() >= kMaxHead) {
        heads_.erase(found);
        Answer(socket, "400 Bad Request", {});
    }
}

void LoopbackReplyHandler::OnHead(QTcpSocket* socket, const QByteArray& head) {
    // "GET /?code=…&state=… HTTP/1.1": the method, the target, the version.
    const QList<QByteArray> words = head.left(head.indexOf('\n')).trimmed().split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/")) {
        Answer(socket, "400 Bad Request", {});
        return;
    }
    QByteArray target = words[1];
    target.truncate(target.indexOf('#') < 0 ? target.size() : target.indexOf('#'));
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    if (path != "/") {
        Answer(socket, "404 Not Found", {});
        return;
    }
    if (words[0] != "GET") {
        Answer(socket, "405 Method Not Allowed", {});
        return;
    }
    const QVariantMap values = QueryItems(question < 0 ? QByteArray() : target.mid(question + 1));
    Answer(socket, "200 OK", Page(callbackText_));
    // One redirect per sign-in: another one, with another code, is not taken.
    Close();
    emit callbackReceived(values);
}

void LoopbackReplyHandler::Answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& page) {
    heads_.remove(socket);
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    // Closed once written (disconnected drops it), or by the time limit for a peer that reads nothing.
    socket->disconnectFromHost();
}

void LoopbackReplyHandler::Drop(QTcpSocket* socket) {
    if (!open_.remove(socket)) {
        return;
    }
    heads_.remove(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace brisvel
