// A line of text put together in a buffer the caller owns: pieces of text
// and decimal numbers, cut (never overrun) at the buffer's end and always
// terminated. The stub composes its messages, paths and terminal sequences
// with it; it needs nothing of printf's, whose formatting core (floating
// point and all) would otherwise be most of the installer's size.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace velk {

class TextLine {
 public:
  // `capacity` counts the terminator; at least 1.
  TextLine(char* buffer, size_t capacity);

  TextLine& text(const char* text);
  TextLine& text(const char* text, size_t length);
  TextLine& number(int64_t value);
  TextLine& number(uint64_t value);
  TextLine& number(uint32_t value) { return number(uint64_t{value}); }
  TextLine& number(int value) { return number(int64_t{value}); }
  TextLine& repeat(char c, int count);

  size_t length() const { return length_; }
  // Whether everything fit.
  bool whole() const { return whole_; }
  const char* c_str() const { return buffer_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool whole_ = true;
};

}  // namespace velk
