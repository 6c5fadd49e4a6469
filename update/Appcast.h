#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace hlv {

struct InstalledVersion;

// A feed that cannot be read.
class AppcastError : public std::runtime_error {
public:
    explicit AppcastError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One release of an appcast feed (RSS 2.0 with the update-framework namespace).
struct AppcastItem {
    QString title;
    QString description;        // release notes (text or HTML)
    QString version;            // the build number ("sparkle:version")
    QString shortVersionString; // the version shown to people
    QString minimumSystemVersion;
    QString os; // "linux", "macos", "windows" or empty for any
    QString url;
    QString type; // the enclosure's media type
    qint64 length = 0;
    QString edSignature; // base64

    QVariantMap toMap() const;
    bool operator==(const AppcastItem&) const = default;
};

// Reads the items of a feed; AppcastError when the text is not such a feed.
QList<AppcastItem> parseAppcast(const QByteArray& xml);

// Orders two version texts as update frameworks do: runs of digits compare as numbers, runs of letters as
// text (a letter run sorts before a number: "1.0b1" < "1.0"), periods separate parts, and missing parts
// count as less ("1.0" < "1.0.1"). Negative, 0 or positive.
int compareVersions(const QString& a, const QString& b);

// Whether the item is newer than the installed build: by build number, then by the dotted version.
bool isNewerThanInstalled(const AppcastItem& item, const InstalledVersion& installed);

// The newest item this build can run (its os empty or `os`), by build number then version.
std::optional<AppcastItem> newestRunnable(const QList<AppcastItem>& items, const QString& os);

// The two kinds of Linux package a feed offers. The enclosure's media type says which
// ("application/vnd.debian.binary-package" for a Debian package, "application/gzip" or
// "application/x-compressed-tar" for a self-contained archive); any other type is decided by the end of the
// file name in the address (".deb", ".tar.gz" or ".tgz").
enum class PackageKind { unknown, debian, archive };
PackageKind packageKindOf(const AppcastItem& item);

// Whether `signature` (base64) is a valid Ed25519 signature of `data` by `publicKey` (base64, 32 bytes).
bool verifyEd25519(const QByteArray& data, const QString& signature, const QString& publicKey);
// The same for the contents of a file, which is mapped into memory rather than read.
bool verifyEd25519File(const QString& path, const QString& signature, const QString& publicKey);
// Whether the text is the base64 form of a usable Ed25519 public key (32 bytes, a point of the curve of
// the main subgroup).
bool isUsableEd25519PublicKey(const QString& publicKey);

} // namespace hlv
