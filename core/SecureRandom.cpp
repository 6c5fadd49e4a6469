/*
 * Draws each byte from the system random generator and returns the bytes as hexadecimal text, so
 * 16 bytes give 32 characters.
 */
#include "core/SecureRandom.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace hlv {

QString secureRandomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& byte : raw)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

} // namespace hlv
