#pragma once

#include <QString>

#include <exception>

// Diagnostic log: plain English lines "Component: message", no levels, to stderr and, once a file is
// attached, to a size-capped log file. Registered secrets are masked in every line written.
namespace hlv::log {

void line(const QString& text);
// A failure: the line followed by the error's text.
void failure(const QString& text, const std::exception& error);

// Routes all of Qt's messages through the log and attaches a file (rotated to "<file>.1" when it grows past
// maxBytes). Safe to call more than once; the last file wins.
void install(const QString& filePath, qint64 maxBytes = 1024 * 1024);
// Routes Qt's messages through the log without a file.
void installConsoleOnly();

// Any later line containing the text shows "***" in its place. Texts shorter than 4 characters are ignored.
void registerSecret(const QString& secret);
void forgetSecret(const QString& secret);

} // namespace hlv::log
