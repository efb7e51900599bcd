/*
 * Adds text and decimal numbers to a caller's buffer and keeps it terminated after every step.
 * Each piece goes through the counted text(), which stops one byte short of capacity and clears
 * whole_ when any byte is dropped.
 */
#include "platform/text_line.h"

namespace velk {

TextLine::TextLine(char* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity) {
  buffer_[0] = 0;
}

TextLine& TextLine::text(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Keeps one byte free for the terminator, so a full line stops at capacity minus one.
    if (length_ + 1 >= capacity_) {
      whole_ = false;
      break;
    }
    buffer_[length_++] = text[i];
  }
  buffer_[length_] = 0;
  return *this;
}

TextLine& TextLine::text(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return this->text(text, length);
}

TextLine& TextLine::number(uint64_t value) {
  char digits[20];
  size_t count = 0;
  do {
    // Fills digits from the end, so no reversal is needed. For example, 305 puts '5', '0' and '3'
    // at indices 19, 18 and 17, and count ends at 3.
    digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return text(digits + sizeof digits - count, count);
}

TextLine& TextLine::number(int64_t value) {
  if (value >= 0) return number(static_cast<uint64_t>(value));
  text("-", 1);
  // As unsigned: the most negative value has no positive counterpart.
  return number(0 - static_cast<uint64_t>(value));
}

TextLine& TextLine::repeat(char c, int count) {
  for (int i = 0; i < count; ++i) text(&c, 1);
  return *this;
}

}  // namespace velk
