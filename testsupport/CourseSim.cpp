/*
 * Starts the simulator as a child process, learns its address from its first output line, and then
 * talks to it over HTTP. The constructor does not return until the address is known, so the base
 * URL is ready for every later call. Both control overloads end in one blocking request, and the
 * request log is read through them. Stopping ends the process but keeps the stored address, so
 * later calls fail to connect.
 */
#include "testsupport/CourseSim.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace hlv::testsupport {

// Throws when the simulator can't be started or gives no usable address. The destructor does not
// run then, but the QProcess member is still destroyed, which kills the child.
CourseSim::CourseSim() : m_process(std::make_unique<QProcess>()) {
    const QString envFile = m_dir.filePath(QStringLiteral("environment.json"));
    // Port 0 lets the system pick a free port, which is why the real address has to be read back
    // from the output.
    QStringList arguments{QStringLiteral("--port"),
                          QStringLiteral("0"),
                          QStringLiteral("--state"),
                          m_dir.filePath(QStringLiteral("state")),
                          QStringLiteral("--write-environment"),
                          envFile,
                          QStringLiteral("--exit-with-parent")};
    // What the simulator says on stderr (why media or a file could not be served) goes to the test's own.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setProgram(QStringLiteral(HLV_COURSE_SIM_BINARY));
    m_process->setArguments(arguments);
    m_process->start();
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("the course simulator did not start");

    // The first line of standard output names the address once the port is open (the media are made later,
    // on the first request that needs them).
    QByteArray line;
    // Output may arrive in pieces, so they are joined until a newline shows up. The 30 seconds
    // apply to each wait, not to the whole loop.
    while (!line.contains('\n')) {
        if (!m_process->waitForReadyRead(30000))
            throw std::runtime_error("the course simulator printed no address (its reason is on stderr)");
        line += m_process->readAllStandardOutput();
    }
    line = line.left(line.indexOf('\n')).trimmed();
    const QByteArray prefix = "listening ";
    if (!line.startsWith(prefix))
        throw std::runtime_error("unexpected first line from the course simulator: " + line.toStdString());
    m_baseUrl = QString::fromUtf8(line.mid(prefix.size()));

    // Read once, after the address line. If the file can't be opened or parsed, the environment
    // stays empty and nothing is thrown.
    QFile env(envFile);
    if (env.open(QIODevice::ReadOnly))
        m_environment = QJsonDocument::fromJson(env.readAll()).object().toVariantMap();
}

CourseSim::~CourseSim() {
    stop();
}

// Asks the process to end, waits up to 5 seconds, then kills it. A repeated call does nothing once
// the process is down, so the destructor may follow an explicit stop.
void CourseSim::stop() {
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QJsonValue CourseSim::control(const QByteArray& method, const QString& path, const QJsonObject& body,
                              int* status) {
    // An empty object is sent as no body at all, not as "{}".
    const QByteArray payload =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return control(method, path, payload, "application/json", status);
}

QJsonValue CourseSim::control(const QByteArray& method, const QString& path, const QByteArray& payload,
                              const QByteArray& contentType, int* status) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/__sim/") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(contentType));
    // A GET drops the payload.
    QNetworkReply* reply =
        method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if no reply finishes; the check on isFinished below then fails the test.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // The code is 0 when no HTTP answer came. An error status such as 404 does not fail the test;
    // the caller sees it through the status pointer.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status)
        *status = code;
    EXPECT_TRUE(reply->isFinished()) << "control call timed out: " << path.toStdString();
    EXPECT_NE(code, 0) << "control call failed: " << path.toStdString() << ": "
                       << reply->errorString().toStdString();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (document.isArray())
        return document.array();
    // An answer that is not valid JSON comes back as an empty object.
    return document.object();
}

QJsonArray CourseSim::requests(qint64 since) {
    return control("GET", QStringLiteral("requests?since=%1").arg(since))
        .toObject()
        .value("requests")
        .toArray();
}

qint64 CourseSim::lastRequest() {
    // Only the counter in "next" matters here, so the high number keeps earlier requests out of
    // the list. A missing field gives 0.
    return control("GET", QStringLiteral("requests?since=999999999")).toObject().value("next").toInteger();
}

} // namespace hlv::testsupport
