#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace hlv::testsupport {

// Collects every log line written while it lives (tests only; one at a time).
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    // Whether any line contains the text.
    static bool contains(const QString& text) {
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    QtMessageHandler m_previous;
};

} // namespace hlv::testsupport
