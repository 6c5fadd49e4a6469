// The transport goes through the proxy the system names (here the http_proxy variable), as a desktop program
// should. The "proxy" is a loopback server; the requested host is never looked up.
#include "net/HttpTransport.h"
#include "testsupport/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;
using namespace hlv;

namespace {

TEST(HttpTransport, GoesThroughTheSystemProxy) {
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
        QTcpSocket* socket = proxy.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &received] {
            received += socket->readAll();
            if (received.contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy");
                socket->disconnectFromHost();
            }
        });
    });
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()).toLatin1());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    HttpTransport transport({QStringLiteral("http://courses.invalid"), 5000ms, 5000ms, {}});
    HttpRequest request;
    request.path = QStringLiteral("/khoa-hoc");
    const HttpResponse response = runTask(transport.send(request));
    EXPECT_EQ(response.body, "via proxy");
    EXPECT_TRUE(received.startsWith("GET http://courses.invalid/khoa-hoc HTTP/1.1\r\n"))
        << received.toStdString();
}

} // namespace
