/*
 * Formats text, lower-cases it and converts between UTF-8 and UTF-16. Both conversions go through
 * whole code points, one at a time: a sequence is decoded and checked, then written in the other
 * encoding. Malformed input leaves through the same exception, so a caller gets a complete result
 * or none.
 */
#include "corelib/foundation/string_utils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace common_utils {
namespace Utils {

std::string formatString(const char* format, ...) {
  // Measure first so that no fixed buffer limits the length of the result.
  va_list args;
  va_start(args, format);
  // The measuring pass consumes args, so the writing pass needs a copy taken before it.
  va_list args_copy;
  va_copy(args_copy, args);
  const int count = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // vsnprintf returns a negative count on an error; that is treated as length 0 and yields an
  // empty string.
  const size_t size = count > 0 ? static_cast<size_t>(count) : 0;
  std::vector<char> buffer(size + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args_copy);
  va_end(args_copy);
  return std::string(buffer.data(), size);
}

std::string toLowerCopy(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    // tolower is undefined for negative values other than EOF, and char may be signed, hence the
    // unsigned cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

namespace {

[[noreturn]] void badConversion() {
  throw std::range_error("bad conversion");
}

// Decodes one code point starting at text[i], advancing i.
char32_t decodeUtf8(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  int extra = 0;
  char32_t code = 0;
  char32_t min_code = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    code = lead & 0x1F;
    min_code = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    code = lead & 0x0F;
    min_code = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    code = lead & 0x07;
    min_code = 0x10000;
  } else {
    badConversion();
  }
  // The last continuation byte is at i + extra, so a sequence cut off by the end of the text is
  // refused before it is read.
  if (i + extra >= text.size()) {
    badConversion();
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      badConversion();
    }
    code = (code << 6) | (next & 0x3F);
  }
  // min_code catches overlong forms: the bytes C0 80 decode to 0, below the 0x80 that two bytes
  // must reach.
  if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    badConversion();
  }
  i += extra + 1;
  return code;
}

}  // namespace

std::u16string toWideString(const std::string& utf8) {
  std::u16string result;
  // No code point takes more UTF-16 units than UTF-8 bytes, so this one reservation suffices.
  result.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t code = decodeUtf8(utf8, i);
    if (code < 0x10000) {
      result.push_back(static_cast<char16_t>(code));
    } else {
      // U+1F600 has offset 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
      // give DE00.
      const char32_t offset = code - 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return result;
}

std::string toUtf8String(const std::u16string& wide) {
  std::string result;
  result.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t code = wide[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
        badConversion();
      }
      // Reverses the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment skips the low surrogate.
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      badConversion();
    }
    if (code < 0x80) {
      result.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (code >> 6)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (code >> 12)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (code >> 18)));
      result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return result;
}

}  // namespace Utils
}  // namespace common_utils
