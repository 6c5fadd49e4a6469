#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Lower-case hexadecimal of raw bytes.
std::string toHex(std::string_view bytes);
// `n` bytes from OpenSSL's CSPRNG, as 2n lower-case hex digits.
std::string randomHex(std::size_t n);
// Random text of `n` characters drawn from `alphabet`.
std::string randomFrom(std::string_view alphabet, std::size_t n);
std::string hmacSha256Hex(std::string_view key, std::string_view message);
std::string sha256Hex(std::string_view data);
// Salted, iterated password hash ("pbkdf2$iter$salt$hash").
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);
bool constantTimeEquals(std::string_view a, std::string_view b);

// Ordered list of form fields; the same name may appear twice.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Strict application/x-www-form-urlencoded parsing: "+" is a space, "%" must be
// followed by two hex digits, and the decoded bytes must be valid UTF-8.
std::optional<FormFields> parseForm(std::string_view body);
// First value of `name`, if present.
std::optional<std::string> formValue(const FormFields &form, std::string_view name);
std::string urlEncode(std::string_view text);

bool isValidUtf8(std::string_view text);
std::string htmlEscape(std::string_view text);
std::string trim(std::string_view text);
std::string toLower(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool iequals(std::string_view a, std::string_view b);
bool isHex(std::string_view text, std::size_t length);

// Shortened form of a secret for diagnostic output: "abcd…(40)".
std::string mask(std::string_view secret);

// Value of one cookie in a Cookie request header, if present.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

bool readFile(const std::string &path, std::string &out);
// Writes through a temporary file and rename, so readers never see half a file.
bool writeFileAtomic(const std::string &path, std::string_view data, int mode = 0644);

} // namespace sim
