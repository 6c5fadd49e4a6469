#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace hlv {

class InstalledVersionReader;

// The installed version as one short text, "1.4.2+31", for the version footer and anyone else who shows it.
class AppVersionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
public:
    explicit AppVersionService(std::shared_ptr<InstalledVersionReader> reader, QObject* parent = nullptr);

    // The version, "+" and the build number when there is one; "—" without a version. A failing reader gives
    // "—" without keeping it, so a later call reads again.
    QString versionText();

private:
    std::shared_ptr<InstalledVersionReader> m_reader;
    std::optional<QString> m_cached;
};

} // namespace hlv
