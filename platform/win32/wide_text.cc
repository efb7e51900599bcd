/*
 * Builds terminated UTF-16 strings in fixed buffers. Each append checks the fit before copying, so
 * a failure leaves the buffer unchanged.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace velk {

bool append_wide(wchar_t* out, size_t capacity, const wchar_t* text) {
  size_t used = static_cast<size_t>(lstrlenW(out));
  size_t adding = static_cast<size_t>(lstrlenW(text));
  if (used + adding >= capacity) return false;
  CopyMemory(out + used, text, (adding + 1) * sizeof(wchar_t));
  return true;
}

bool append_decimal(wchar_t* out, size_t capacity, unsigned long number) {
  // On Windows unsigned long is 32 bits, so there are at most 10 digits plus the terminator.
  wchar_t reversed[12];
  int count = 0;
  do {
    reversed[count++] = static_cast<wchar_t>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  wchar_t digits[12];
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  digits[count] = 0;
  return append_wide(out, capacity, digits);
}

bool system_interpreter_path(wchar_t* out, size_t capacity) {
  // When the buffer is too small, the call returns the size it needs rather than the length
  // copied, so length < capacity marks success.
  UINT length = GetSystemDirectoryW(out, static_cast<UINT>(capacity));
  return length > 0 && length < capacity &&
         append_wide(out, capacity, L"\\cmd.exe");
}

}  // namespace velk
