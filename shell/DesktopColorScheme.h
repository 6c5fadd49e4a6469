#pragma once

#include <QObject>

#include <memory>
#include <optional>

namespace hlv {

// The desktop's light/dark preference, followed live. `prefersDark` is nothing while the desktop states
// no preference.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

// The XDG desktop portal's "color-scheme" appearance setting over D-Bus when a portal answers, else the
// lightness of the platform palette; both followed as they change.
std::unique_ptr<DesktopColorScheme> createDesktopColorScheme();

// A preference set by hand (tests, platforms without either source).
class FixedColorScheme : public DesktopColorScheme {
    Q_OBJECT
public:
    explicit FixedColorScheme(bool dark = false) : m_dark(dark) {}
    bool prefersDark() const override { return m_dark; }
    void setDark(bool dark) {
        if (dark == m_dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark;
};

} // namespace hlv
