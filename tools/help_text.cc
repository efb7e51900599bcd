#include "tools/help_text.h"

#include <algorithm>

namespace velk::pack {
namespace {

const CommandText kCommands[] = {
    {"build", "pack a script's records or a directory tree into an installer",
     "velk-pack build SCRIPT -o INSTALLER [--target SYSTEM] [--stub FILE]\n"
     "velk-pack build --from DIR -o INSTALLER [--target SYSTEM] [--stub FILE]\n",
     "Packs the records that SCRIPT lists, or Directory . and every file and\n"
     "subdirectory of DIR, behind the installer stub. Every error of the\n"
     "script or the tree is reported, and then nothing is written; INSTALLER\n"
     "appears, with mode 0755, only when the whole build succeeded.\n"
     "Warns when a Directory record in a KeepExisting section would send\n"
     "later files elsewhere in an update. --target windows puts the Windows\n"
     "stub in front and refuses names that Windows cannot hold.\n",
     "velk-pack build demo.vpk -o setup\n"
     "velk-pack build --from dist -o setup\n"
     "velk-pack build demo.vpk -o setup.exe --target windows\n"},
    {"list", "show each record of an installer", "velk-pack list INSTALLER\n",
     "Shows each record's offset, kind, name, date and size, then a summary.\n"
     "Records that an update (CONFIG.DAT present) skips are marked, and so\n"
     "are files that an update puts in another directory.\n",
     "velk-pack list setup\n"},
    {"verify", "check an installer's structure", "velk-pack verify INSTALLER\n",
     "Makes the installer's own structure check: the records must chain from\n"
     "the trailer's offset exactly to the trailer. Exit status 1, with the\n"
     "place and the reason, when they do not.\n",
     "velk-pack verify setup\n"},
    {"extract", "write an installer's files into a directory",
     "velk-pack extract INSTALLER DIR\n",
     "Writes the files into DIR (created if missing) as a fresh installation\n"
     "would, running no command and deleting nothing. A name that would lead\n"
     "out of DIR is refused, and no symbolic link inside DIR is followed.\n",
     "velk-pack extract setup unpacked\n"},
};

}  // namespace

std::span<const CommandText> command_texts() { return kCommands; }

const CommandText* find_command_text(std::string_view name) {
  auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const CommandText& c) { return c.name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

const std::string_view kIntroduction =
    "velk-pack makes self-extracting velk installers and looks inside them.\n";

const std::string_view kReference =
    "Scripts: UTF-8 text, one record a line, carried out in order. '#' starts\n"
    "a comment; keywords take any case; a word with blanks or '#' goes in\n"
    "double quotes. SOURCE is relative to the script's folder.\n"
    "  Overwrite                                 later files replace existing "
    "ones\n"
    "  KeepExisting                              later files keep existing "
    "ones\n"
    "  Directory NAME                            create NAME; later files go "
    "there\n"
    "  File SOURCE [NAME] [YYYY-MM-DD HH:MM:SS]  a member file\n"
    "  Touch NAME YYYY-MM-DD HH:MM:SS            create if missing, set the "
    "date\n"
    "  Execute COMMAND LINE                      run a command\n"
    "  Delete NAME                               remove a file\n"
    "In an update (CONFIG.DAT present) Directory, File and Touch records in a\n"
    "KeepExisting section are skipped.\n"
    "\n"
    "Names and command lines: at most 13 characters in code page 437; an\n"
    "accented letter counts as one, a character outside it cannot be stored.\n"
    "File and Touch names are plain file names; Directory and Delete names\n"
    "are relative to the install directory, '/' or '\\' between levels, never\n"
    "absolute, never with '..'.\n"
    "Dates: local time from 1980-01-01 to 2107-12-31, in two-second steps.\n"
    "A member stays below 4 GiB, an installer below 2 GiB.\n"
    "\n"
    "Exit status: 0 done; 1 failed, each problem in a line such as\n"
    "\"velk-pack: demo.vpk:7: what is wrong\"; 2 bad arguments, with the "
    "usage.\n";

}  // namespace velk::pack
