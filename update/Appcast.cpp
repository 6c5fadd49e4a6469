/*
 * Turns an RSS update feed into items, orders versions, picks the newest item for an operating
 * system, and checks Ed25519 signatures through libsodium. The functions share no state: the item
 * list from parsing feeds the selection, and the chosen item's fields feed the installed-version
 * comparison and the package kind. Parsing only copies the signature text, so a caller must run
 * the verification itself. A bad feed throws AppcastError, while the signature checks report each
 * failure as false.
 */
#include "update/Appcast.h"

#include "core/platform/PlatformComponents.h"

#include <QFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <sodium.h>

namespace hlv {

namespace {

// Matched as the namespace URI, so the prefix a feed binds to it does not matter.
constexpr auto kUpdateNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

enum class PartKind { number, text, period };

struct Part {
    PartKind kind;
    QString text;
};

// Cuts a version into runs of digits or text, with each period standing alone: "1.10b2" gives 1,
// ., 10, b, 2. An empty string gives an empty list.
QList<Part> splitVersion(const QString& version) {
    QList<Part> parts;
    for (const QChar c : version) {
        const PartKind kind =
            c.isDigit() ? PartKind::number : (c == u'.' ? PartKind::period : PartKind::text);
        if (!parts.isEmpty() && parts.last().kind == kind && kind != PartKind::period)
            parts.last().text.append(c);
        else
            parts.append({kind, QString(c)});
    }
    return parts;
}

// Compares digit runs as strings, so a long number cannot overflow an integer. Without leading
// zeros the longer run is larger, and equal lengths sort as text: "007" becomes "7", which is
// shorter than "10" and so smaller. One digit is kept so that "000" equals "0".
int compareNumbers(QString a, QString b) {
    while (a.size() > 1 && a.startsWith(u'0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(u'0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

// The signature, type, os and minimum system version are left out, so code that needs them must
// keep the item itself.
QVariantMap AppcastItem::toMap() const {
    return {{QStringLiteral("title"), title},     {QStringLiteral("description"), description},
            {QStringLiteral("version"), version}, {QStringLiteral("shortVersionString"), shortVersionString},
            {QStringLiteral("url"), url},         {QStringLiteral("length"), length}};
}

// Reads the feed in one forward pass. The optional item is set only between an item's start and
// end tags, which keeps the channel's own title and description out of the results.
QList<AppcastItem> parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawRss = false;
    std::optional<AppcastItem> item;
    const QString ns = QString::fromLatin1(kUpdateNamespace);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            const bool ours = reader.namespaceUri() == ns;
            // The first element decides, so well-formed XML of another sort is rejected instead of
            // yielding an empty list.
            if (!sawRss) {
                if (name != u"rss")
                    throw AppcastError(QStringLiteral("not an RSS feed"));
                sawRss = true;
            } else if (name == u"item" && reader.namespaceUri().isEmpty()) {
                item.emplace();
            } else if (item && name == u"enclosure") {
                const QXmlStreamAttributes a = reader.attributes();
                item->url = a.value(QStringLiteral("url")).toString().trimmed();
                item->type = a.value(QStringLiteral("type")).toString().trimmed().toLower();
                item->length = a.value(QStringLiteral("length")).toLongLong();
                // Overwrites only when the attribute exists, so a version element read before the
                // enclosure survives. If both are given, the later one in the document wins.
                if (a.hasAttribute(ns, QStringLiteral("version")))
                    item->version = a.value(ns, QStringLiteral("version")).toString().trimmed();
                if (a.hasAttribute(ns, QStringLiteral("shortVersionString")))
                    item->shortVersionString =
                        a.value(ns, QStringLiteral("shortVersionString")).toString().trimmed();
                item->edSignature = a.value(ns, QStringLiteral("edSignature")).toString().trimmed();
                if (a.hasAttribute(ns, QStringLiteral("os")))
                    item->os = a.value(ns, QStringLiteral("os")).toString().trimmed().toLower();
            } else if (item && !ours && name == u"title") {
                // Nested markup is accepted here and its text kept. The plain readElementText
                // calls below raise a reader error on a child element, which fails the whole feed.
                item->title = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (item && !ours && name == u"description") {
                item->description = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (item && ours && name == u"version") {
                item->version = reader.readElementText().trimmed();
            } else if (item && ours && name == u"shortVersionString") {
                item->shortVersionString = reader.readElementText().trimmed();
            } else if (item && ours && name == u"minimumSystemVersion") {
                item->minimumSystemVersion = reader.readElementText().trimmed();
            } else if (item && ours && name == u"os") {
                item->os = reader.readElementText().trimmed().toLower();
            }
        } else if (reader.isEndElement() && reader.name() == u"item" && item) {
            // Must precede the append, since items are stored by copy. An item lacking a version
            // or url is dropped silently, and the rest of the feed still counts.
            if (item->shortVersionString.isEmpty())
                item->shortVersionString = item->version;
            if (!item->version.isEmpty() && !item->url.isEmpty())
                items.append(*item);
            item.reset();
        }
    }
    // atEnd() is also true after an error, so this check keeps a truncated feed from returning the
    // items read so far.
    if (reader.hasError())
        throw AppcastError(QStringLiteral("the update feed cannot be read: ") + reader.errorString());
    if (!sawRss)
        throw AppcastError(QStringLiteral("not an RSS feed"));
    return items;
}

// Returns exactly -1, 0 or 1. The first differing part decides, so "1.9" is older than "1.10"
// because 9 and 10 compare as numbers.
int compareVersions(const QString& a, const QString& b) {
    const QList<Part> left = splitVersion(a.trimmed());
    const QList<Part> right = splitVersion(b.trimmed());
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Part& l = left[i];
        const Part& r = right[i];
        if (l.kind == r.kind) {
            const int c =
                l.kind == PartKind::number ? compareNumbers(l.text, r.text) : l.text.compare(r.text);
            if (c != 0)
                return c < 0 ? -1 : 1;
            continue;
        }
        // Different kinds: a number beats text ("1.0" > "1.0b"); a period beats text, a number beats a
        // period.
        auto rank = [](PartKind k) { return k == PartKind::number ? 2 : (k == PartKind::period ? 1 : 0); };
        return rank(l.kind) < rank(r.kind) ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    // The longer one is newer unless what it adds starts with text ("1.0" > "1.0b1").
    const bool leftLonger = left.size() > right.size();
    // The sizes differ here, so index common exists in the longer list. For "1.0.1" against "1.0"
    // the extra part is a period and the result is 1; "1.0b1" against "1.0" gives -1.
    const Part& extra = leftLonger ? left[common] : right[common];
    const bool longerIsNewer = extra.kind != PartKind::text;
    return (leftLonger == longerIsNewer) ? 1 : -1;
}

// Build numbers decide when they differ, whatever the short versions say. The short version counts
// only on a tie or when no build is installed.
bool isNewerThanInstalled(const AppcastItem& item, const InstalledVersion& installed) {
    const QString build = installed.buildNumber.trimmed();
    if (!build.isEmpty()) {
        const int byBuild = compareVersions(item.version, build);
        if (byBuild != 0)
            return byBuild > 0;
    }
    return compareVersions(item.shortVersionString, installed.version) > 0;
}

// An item without an os fits every system. The match is exact and parsing lower-cases the item's
// os, so pass a lower-case name. On a full tie the earlier item stays; no match gives nullopt.
std::optional<AppcastItem> newestRunnable(const QList<AppcastItem>& items, const QString& os) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (!item.os.isEmpty() && item.os != os)
            continue;
        if (!best) {
            best = item;
            continue;
        }
        int c = compareVersions(item.version, best->version);
        if (c == 0)
            c = compareVersions(item.shortVersionString, best->shortVersionString);
        if (c > 0)
            best = item;
    }
    return best;
}

// A recognised MIME type wins over the file name. Otherwise the suffix of the URL path decides, so
// a query string after ".deb" does no harm.
PackageKind packageKindOf(const AppcastItem& item) {
    if (item.type == u"application/vnd.debian.binary-package")
        return PackageKind::debian;
    if (item.type == u"application/gzip" || item.type == u"application/x-gzip" ||
        item.type == u"application/x-compressed-tar")
        return PackageKind::archive;
    const QString path = QUrl(item.url).path().toLower();
    if (path.endsWith(u".deb"))
        return PackageKind::debian;
    if (path.endsWith(u".tar.gz") || path.endsWith(u".tgz"))
        return PackageKind::archive;
    return PackageKind::unknown;
}

namespace {

// The exact size matters because libsodium takes bare pointers and reads a fixed number of bytes
// from each.
std::optional<QByteArray> decodeBase64(const QString& text, qsizetype size) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

bool verifyBytes(const unsigned char* data, qint64 size, const QString& signature, const QString& publicKey) {
    // Repeated calls are fine: sodium_init() returns 1 once initialised, and only a negative value
    // is a failure.
    if (sodium_init() < 0)
        return false;
    const std::optional<QByteArray> sig = decodeBase64(signature, crypto_sign_BYTES);
    const std::optional<QByteArray> key = decodeBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
    if (!sig || !key)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()), data,
                                       static_cast<unsigned long long>(size),
                                       reinterpret_cast<const unsigned char*>(key->constData())) == 0;
}

} // namespace

bool verifyEd25519(const QByteArray& data, const QString& signature, const QString& publicKey) {
    return verifyBytes(reinterpret_cast<const unsigned char*>(data.constData()), data.size(), signature,
                       publicKey);
}

bool verifyEd25519File(const QString& path, const QString& signature, const QString& publicKey) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // A zero-length range cannot be mapped, so an empty file is checked against a valid pointer
    // with size 0.
    if (size == 0)
        return verifyBytes(reinterpret_cast<const unsigned char*>(""), 0, signature, publicKey);
    // Mapping avoids loading a whole package into a buffer. The pointer is valid only until unmap,
    // so verification must finish first.
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        return false;
    const bool valid = verifyBytes(mapped, size, signature, publicKey);
    file.unmap(const_cast<uchar*>(mapped));
    return valid;
}

// Correct length is not enough: the bytes must also decode to a valid curve point, so a bad key
// can be noticed before any signature is checked.
bool isUsableEd25519PublicKey(const QString& publicKey) {
    if (sodium_init() < 0)
        return false;
    const std::optional<QByteArray> key = decodeBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
    return key &&
           crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(key->constData())) == 1;
}

} // namespace hlv
