#pragma once

#include "update/AppcastUpdater.h"

#include <chrono>
#include <memory>

namespace hlv {

class UrlOpener;

// Installs a verified package on Linux the way this copy of the program was installed:
// - from the Debian package (the program lives under /usr): the .deb goes to the system's package manager,
//   `pkexec apt-get install -y FILE`, which asks for an administrator's password; the program then restarts.
//   When no password prompt can be shown or the student cancels it, the install fails with the file kept and
//   its path in the message, to be installed by hand.
// - a self-contained copy (an unpacked archive whose folder holds kMarkerFile): the archive is unpacked next
//   to the copy, and only a complete tree (unpacking ended in time and with success, the marker and the
//   program present) is exchanged with the copy in one rename; the program then restarts.
// - anything else (a build tree, say): the package is handed to whatever opens such files (the URL opener).
class DesktopUpdateInstaller : public UpdateInstaller {
public:
    static constexpr auto kMarkerFile = "hlv-zizer.self-contained";

    enum class Kind { debianPackage, selfContained, other };
    struct Copy {
        Kind kind = Kind::other;
        QString folder;  // a self-contained copy: its top folder (holding the marker)
        QString program; // a self-contained copy: the program's path inside it ("bin/HLV_Zizer")
    };
    struct Options {
        std::chrono::milliseconds unpackTimeout{std::chrono::minutes(2)};
    };

    // How the program at `programPath` was installed: a marker next to it or one folder up makes a
    // self-contained copy; a program under /usr comes from the Debian package.
    static Copy locate(const QString& programPath);

    DesktopUpdateInstaller(Copy copy, std::shared_ptr<UrlOpener> opener, Options options);
    DesktopUpdateInstaller(Copy copy, std::shared_ptr<UrlOpener> opener)
        : DesktopUpdateInstaller(std::move(copy), std::move(opener), Options{}) {}

    const Copy& copy() const { return m_copy; }
    bool accepts(const AppcastItem& item) const override;
    QCoro::Task<Outcome> install(QString packagePath, AppcastItem item) override;

private:
    static QCoro::Task<Outcome> installDebian(QString packagePath);
    static QCoro::Task<Outcome> replaceSelfContained(Copy copy, QString packagePath, Options options);

    Copy m_copy;
    std::shared_ptr<UrlOpener> m_opener;
    Options m_options;
};

} // namespace hlv
