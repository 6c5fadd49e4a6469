#pragma once

#include "shell/RouteArgs.h"

#include <QString>
#include <QUrl>

#include <array>

namespace hlv::pages {

// Which page fills each named route and each slot of the shell's session gate: the one table of the screens
// the program shows. The shell knows none of these addresses; the route builders (app/*Routes.cpp) and the
// gate's slots (app/Startup.cpp) take them from here.
struct PageEntry {
    QString route;   // a route name of the navigator, or a gate slot ("gate:…")
    const char* qml; // the page, below qrc:/HLVZizer/Screens/
};

inline const QString gateSignIn = QStringLiteral("gate:sign-in");
inline const QString gateHome = QStringLiteral("gate:home");

inline const std::array<PageEntry, 8> table{{
    {gateSignIn, "entry/SignInScreen.qml"},
    {gateHome, "courses/CourseListScreen.qml"},
    {routes::forgetPassword, "entry/PasswordRecoveryScreen.qml"},
    {routes::profile, "profile/ProfileScreen.qml"},
    {routes::courseDetail, "courses/CourseDetailScreen.qml"},
    {routes::lessonVideos, "courses/LessonVideosScreen.qml"},
    {routes::player, "player/PlayerScreen.qml"},
    {routes::courseNotes, "courses/CourseNotesScreen.qml"},
}};

// The mini player's window (a Window of its own, not a page of the navigator).
inline QUrl miniPlayerWindow() {
    return QUrl(QStringLiteral("qrc:/HLVZizer/Screens/player/MiniPlayerWindow.qml"));
}

// The page of a route or slot of the table; an empty address for any other name.
inline QUrl forRoute(const QString& route) {
    for (const PageEntry& entry : table)
        if (entry.route == route)
            return QUrl(QStringLiteral("qrc:/HLVZizer/Screens/") + QLatin1String(entry.qml));
    return {};
}

} // namespace hlv::pages
