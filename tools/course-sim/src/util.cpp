/*
 * Stateless helpers for hex and URL encoding, hashing, form and cookie parsing, text handling and
 * whole-file access. Parsers report malformed input through an empty optional or false, while a
 * failing random generator throws. Digests pass through toHex, so they compare and store as
 * lower-case text. A stored password hash carries its own iteration count and salt, which lets
 * verification repeat the same derivation. Form parsing splits the raw body first and decodes each
 * piece afterwards, so an escaped separator stays part of its value.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps values from 0x80 up positive, so both table indexes stay
  // within 0 to 15.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

static std::string randomBytes(std::size_t n) {
  std::string buf(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(buf.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return buf;
}

std::string randomHex(std::size_t n) { return toHex(randomBytes(n)); }

// The alphabet must hold 1 to 256 characters. With 62 of them, 256 % 62 is 8 and the limit is 248:
// bytes 248 to 255 are discarded and the rest map exactly four to each character.
std::string randomFrom(std::string_view alphabet, std::size_t n) {
  std::string out;
  out.reserve(n);
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - (256 % alphabet.size());
  while (out.size() < n) {
    // Drawing twice n leaves room for rejected bytes, and the outer loop draws again when too few
    // survive.
    for (unsigned char c : randomBytes(n * 2)) {
      if (c >= limit) continue;
      out.push_back(alphabet[c % alphabet.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

// The buffer fits the largest digest, so len tells how much was written: 32 bytes for SHA-256,
// hence 64 hex digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(message.data()), message.size(), mac, &len);
  return toHex(std::string_view(reinterpret_cast<const char *>(mac), len));
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return toHex(std::string_view(reinterpret_cast<const char *>(md), len));
}

// Written into each new hash, so changing it leaves existing hashes verifiable with their own
// count.
static constexpr int kPbkdf2Iterations = 2000;

// The salt is fed in as its hexadecimal text, not as decoded bytes. Hashing and verifying both
// depend on this, and changing it would invalidate stored hashes.
static std::string pbkdf2(std::string_view password, std::string_view saltHex, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char *>(saltHex.data()),
                    static_cast<int>(saltHex.size()), iterations, EVP_sha256(), sizeof out, out);
  return toHex(std::string_view(reinterpret_cast<const char *>(out), sizeof out));
}

std::string hashPassword(std::string_view password) {
  const std::string salt = randomHex(16);
  return "pbkdf2$" + std::to_string(kPbkdf2Iterations) + "$" + salt + "$" +
         pbkdf2(password, salt, kPbkdf2Iterations);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  // pbkdf2$<iterations>$<salt>$<hash>
  auto p1 = stored.find('$');
  // When the previous search failed, npos itself is the start, so this search fails too and one
  // test below covers all three. Adding 1 to npos would wrap to 0 and search from the beginning
  // again.
  auto p2 = stored.find('$', p1 == std::string_view::npos ? p1 : p1 + 1);
  auto p3 = stored.find('$', p2 == std::string_view::npos ? p2 : p2 + 1);
  if (p1 == std::string_view::npos || p2 == std::string_view::npos || p3 == std::string_view::npos)
    return false;
  if (stored.substr(0, p1) != "pbkdf2") return false;
  int iterations = 0;
  // std::stoi throws when there is no leading number or the value overflows int; both count as a
  // failed match.
  try {
    iterations = std::stoi(std::string(stored.substr(p1 + 1, p2 - p1 - 1)));
  } catch (...) {
    return false;
  }
  // Rejects counts that make no sense and caps the work one stored record can demand.
  if (iterations < 1 || iterations > 1000000) return false;
  const auto salt = stored.substr(p2 + 1, p3 - p2 - 1);
  return constantTimeEquals(pbkdf2(password, salt, iterations), stored.substr(p3 + 1));
}

// Different lengths return at once. For equal lengths the running time does not reveal where the
// first difference lies.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The -1 for a non-digit doubles as the validity test in decodeComponent and isHex.
static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 is checked after all escapes are decoded, because one character may span several of them:
// "%C3%A9" is valid only as a pair.
static std::optional<std::string> decodeComponent(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 is 2 and so is the size, so it is
      // refused.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<FormFields> parseForm(std::string_view body) {
  FormFields fields;
  std::size_t pos = 0;
  // The <= gives an empty body one pass with an empty pair, which is skipped, so the result is an
  // empty list and not a failure. Moving pos past the end then stops the loop.
  while (pos <= body.size()) {
    auto end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    auto pair = body.substr(pos, end - pos);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      // Only the first "=" splits the pair. Without one, substr(0, npos) takes the whole pair as
      // the name, so "a&b=1" gives an empty a and b with "1".
      auto name = decodeComponent(pair.substr(0, eq));
      std::optional<std::string> value =
          eq == std::string_view::npos ? std::optional<std::string>("") : decodeComponent(pair.substr(eq + 1));
      // One bad escape or empty name rejects the whole form, not just that field.
      if (!name || !value || name->empty()) return std::nullopt;
      fields.emplace_back(std::move(*name), std::move(*value));
    }
    pos = end + 1;
  }
  return fields;
}

std::optional<std::string> formValue(const FormFields &form, std::string_view name) {
  for (const auto &[k, v] : form)
    if (k == name) return v;
  return std::nullopt;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A space becomes "%20", not "+".
std::string urlEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    int extra;
    unsigned min;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    // extra is the number of continuation bytes, and min is the smallest code point that needs a
    // sequence of this length.
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = c & 0x07; }
    else return false;
    // The last continuation byte is at i + extra, so this refuses a sequence cut off by the end of
    // the text.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. For example, C0 AF
    // decodes to 0x2F, which is below the minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Both kinds of quote are replaced, so the result also fits inside a quoted attribute value.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out.push_back(c);
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact whatever the
// locale.
std::string toLower(std::string_view text) {
  std::string out(text);
  for (auto &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// substr clamps to the available length, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool iequals(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

bool isHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (hexValue(c) < 0) return false;
  return true;
}

// Four characters or fewer would be shown in full by the prefix, so they become plain stars
// without a length.
std::string mask(std::string_view secret) {
  if (secret.size() <= 4) return "****";
  return std::string(secret.substr(0, 4)) + "…(" + std::to_string(secret.size()) + ")";
}

// The first match wins and names are case-sensitive. Splitting at the first "=" lets a value
// contain more of them.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string part = trim(header.substr(pos, end - pos));
    auto eq = part.find('=');
    if (eq != std::string::npos && trim(part.substr(0, eq)) == name)
      return trim(part.substr(eq + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

// When the file cannot be opened, out keeps its previous contents.
bool readFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The temporary file sits beside the target because rename cannot cross filesystems. The process
// id and random suffix keep concurrent writers off each other's file.
bool writeFileAtomic(const std::string &path, std::string_view data, int mode) {
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + randomHex(4);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data, so done marks where the next call resumes. An
    // interrupted call is repeated.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      std::remove(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so the target is replaced only after it succeeds.
  if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

} // namespace sim
