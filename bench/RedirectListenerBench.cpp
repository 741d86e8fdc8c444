// The OAuth2 sign-in's redirect listener under the requests anything on this machine can send it
// while a sign-in waits: one connection sending "GET /" and then megabytes without ever ending its
// head, and hundreds of connections that send half a request and stay silent. Prints what the
// flood got through, how many idle connections were left open, and the process's memory. With
// --qt, the same against Qt's own reply handler, for comparison.
//
//   bench_redirect_listener [--qt] [--megabytes M] [--idle N]
#include "app/LoopbackReplyHandler.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QOAuthHttpServerReplyHandler>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(std::string(key) + ":", 0) == 0) {
            return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
        }
    }
    return 0;
}

struct Figures {
    std::atomic<long> floodMegabytes{0};
    std::atomic<bool> floodClosed{false};
    std::atomic<int> idleOpen{0};
};

// On its own thread: the flood, then the idle connections, counted after a second.
void Attack(quint16 port, int megabytes, int idle, Figures& figures) {
    {
        QTcpSocket flood;
        flood.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (flood.waitForConnected(3000)) {
            flood.write("GET /");
            const QByteArray chunk(1024 * 1024, 'A');
            for (int i = 0; i < megabytes && flood.state() == QAbstractSocket::ConnectedState; ++i) {
                flood.write(chunk);
                while (flood.bytesToWrite() > 0 && flood.state() == QAbstractSocket::ConnectedState) {
                    if (!flood.waitForBytesWritten(5000)) {
                        break; // not read on: stalled or closed
                    }
                }
                if (flood.bytesToWrite() > 0) {
                    break;
                }
                figures.floodMegabytes = i + 1;
            }
            if (flood.state() == QAbstractSocket::ConnectedState) {
                flood.waitForDisconnected(1000);
            }
            figures.floodClosed = flood.state() != QAbstractSocket::ConnectedState;
        }
    }
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < idle; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (socket->waitForConnected(3000)) {
            socket->write("GET /?code=");
            socket->waitForBytesWritten(1000);
            sockets.push_back(std::move(socket));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int open = 0;
    for (auto& socket : sockets) {
        socket->waitForReadyRead(1);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            ++open;
        }
    }
    figures.idleOpen = open;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bool qt = false;
    int megabytes = 300;
    int idle = 800;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--qt") {
            qt = true;
        } else if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = std::stoi(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            idle = std::stoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_redirect_listener [--qt] [--megabytes M] [--idle N]\n");
            return 2;
        }
    }
    std::unique_ptr<QObject> listener;
    quint16 port = 0;
    if (qt) {
        auto handler = std::make_unique<QOAuthHttpServerReplyHandler>(QHostAddress(QHostAddress::LocalHost), 0);
        port = handler->port();
        listener = std::move(handler);
    } else {
        auto handler = std::make_unique<brisvel::LoopbackReplyHandler>();
        port = handler->Port();
        listener = std::move(handler);
    }
    const double before = StatusMegabytes("VmRSS");
    Figures figures;
    std::thread attack([&] {
        Attack(port, megabytes, idle, figures);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    attack.join();
    std::printf("listener          %s\n", qt ? "Qt's QOAuthHttpServerReplyHandler" : "LoopbackReplyHandler");
    std::printf("flood             %ld of %d MB written, then %s\n", figures.floodMegabytes.load(), megabytes,
                figures.floodClosed ? "closed by the listener" : "still open");
    std::printf("idle connections  %d of %d still open after 1 s\n", figures.idleOpen.load(), idle);
    std::printf("memory            %.0f MB resident before, %.0f MB at the peak, %.0f MB after\n", before,
                StatusMegabytes("VmHWM"), StatusMegabytes("VmRSS"));
    return 0;
}
