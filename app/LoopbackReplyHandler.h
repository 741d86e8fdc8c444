#pragma once

#include <QHash>
#include <QOAuthOobReplyHandler>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <chrono>

class QTcpSocket;

namespace brisvel {

// The browser's redirect after the sign-in page, taken on 127.0.0.1 only, on a free port (RFC 8252
// loopback redirect). Qt's token-answer handling is inherited; the listener is this program's own,
// because Qt 6.4's reads a request of any length into memory and keeps half-sent connections
// forever. Anything on this machine can connect, so the listener is bounded:
// - a request's head (request line and header lines up to the blank line) may have kMaxHead
//   bytes; a longer one is answered 400 and dropped;
// - a connection that has not sent a whole head within headTimeLimit is closed, and so is one
//   that has not taken its answer by then;
// - at most kMaxConnections are open at once; one more is closed as soon as it is accepted.
// Only "GET /?…" (the callback's path) is the redirect: its query, decoded once as a form
// ("+" a blank, then %XX as UTF-8), goes to callbackReceived, the browser gets a small page with
// callbackText, and the listener closes (one redirect per sign-in). Other requests get 404 or 405.
class LoopbackReplyHandler : public QOAuthOobReplyHandler {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxHead = 8 * 1024;
    static constexpr int kMaxConnections = 8;
    static constexpr std::chrono::milliseconds kHeadTimeLimit = std::chrono::seconds(10);

    // Listens at once; IsListening() tells whether a port could be opened.
    explicit LoopbackReplyHandler(QObject* parent = nullptr);
    ~LoopbackReplyHandler() override;

    // How long a connection may take to send its head (and to take its answer).
    std::chrono::milliseconds headTimeLimit = kHeadTimeLimit;

    // "http://127.0.0.1:<port>/", the redirect URI the authorization request names; the same after
    // Close().
    QString callback() const override;

    QString CallbackText() const { return callbackText_; }
    void SetCallbackText(const QString& text) { callbackText_ = text; }

    bool IsListening() const { return server_.isListening(); }
    // The port while listening, else 0.
    quint16 Port() const;
    // Takes no more connections and drops those still sending; answers being sent are finished.
    void Close();

private:
    void OnNewConnection();
    void OnReadable(QTcpSocket* socket);
    void OnHead(QTcpSocket* socket, const QByteArray& head);
    void Answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& page);
    void Drop(QTcpSocket* socket);

    QTcpServer server_;
    QString callbackText_;
    quint16 port_ = 0;
    QSet<QTcpSocket*> open_;                // every connection not yet closed
    QHash<QTcpSocket*, QByteArray> heads_;  // those still sending their head: what came so far
};

} // namespace brisvel
