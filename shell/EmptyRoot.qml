import QtQuick
import HLVZizer.Shell

// What the navigator shows while it has no page of its own.
Item {}
