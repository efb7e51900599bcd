// Operations through open handles, shared by the file services and the
// deletion of the installer's own file: acting on a handle, never again on
// a name, is what keeps them to the very file that was opened.
#pragma once

#include <windows.h>

#include "platform/file_system.h"

namespace velk {

inline HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

inline FileHandle file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE
             ? kNoFile
             : static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

// The last part of `path`, after its last separator.
const wchar_t* last_part(const wchar_t* path);

// Gives the file `file` is open on the name `name` in the directory it is
// in, replacing what has that name when `replace`. The handle needs DELETE
// access.
bool rename_in_place(HANDLE file, const wchar_t* name, bool replace);

// The file's attributes, or INVALID_FILE_ATTRIBUTES.
DWORD attributes_of(HANDLE file);
// The same, but INVALID_FILE_ATTRIBUTES for a link and for a file with
// other names: their attributes are not this name's alone to change.
DWORD attributes_of_sole_file(HANDLE file);
// Sets them; 0 clears them all. The handle needs FILE_WRITE_ATTRIBUTES.
bool set_attributes_of(HANDLE file, DWORD attributes);

// Deletes the file, read-only or not: at once where the file system takes
// a POSIX-semantics delete, else when its last handle closes; where the
// read-only attribute must be cleared first, not a read-only file with
// other names. The handle needs DELETE, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES access.
bool delete_through(HANDLE file);

}  // namespace velk
