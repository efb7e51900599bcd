/*
 * Keeps velk-pack's help as constant data: a table with one entry per command (name, one-line
 * summary, usage forms, a paragraph about it, examples), plus the introduction and the reference
 * summary. command_texts hands out the whole table in its written order, and find_command_text
 * picks one entry by its exact name. Nothing is computed at run time, and every text has static
 * storage, so the span, pointers and views handed out stay valid for the whole run.
 */
#include "tools/help_text.h"

#include <algorithm>

namespace velk::pack {
namespace {

// The entries' fields are in CommandText's order: name, summary, usage, about, examples. Each line
// of usage, about and examples ends in "\n", the last included, so a caller can print a field as
// it stands. The array's order (build, list, verify, extract) is the order command_texts gives,
// and the names must stay distinct, because find_command_text returns the first entry that
// matches.
const CommandText kCommands[] = {
    {"build", "pack a script's records or a directory tree into an installer",
     "velk-pack build SCRIPT -o INSTALLER [--target SYSTEM] [--stub FILE]\n"
     "  [--store | --level N] [TEXTS]\n"
     "velk-pack build --from DIR -o INSTALLER [--keep PATTERN]...\n"
     "  [--execute COMMAND]... [--script-out FILE] [--dereference]\n"
     "  [--target SYSTEM] [--stub FILE] [--store | --level N] [TEXTS]\n"
     "velk-pack build --update OLD --from NEW -o INSTALLER [--keep PATTERN]...\n"
     "  [--execute COMMAND]... [--dereference] [--target SYSTEM] [--stub FILE]\n"
     "  [--store | --level N] [TEXTS]\n",
     "Packs the records that SCRIPT lists, or Directory . and every file,\n"
     "subdirectory and symbolic link of DIR with their modes and times,\n"
     "behind the installer stub. A link that leads out of DIR is an error,\n"
     "unless --dereference packs what it points to. TEXTS (--title,\n"
     "--description, --notice, --start-name, --completion-line) are the\n"
     "package's own; with none of them the installer shows the original's\n"
     "texts, which build says.\n"
     "--keep PATTERN puts the files of DIR it matches in KeepExisting\n"
     "sections after the others: an installation writes them only where the\n"
     "user has none. --execute COMMAND runs after everything else, in order.\n"
     "--script-out FILE writes the package as a script, which builds the\n"
     "same installer (with it, -o may be left out).\n"
     "The records and files are compressed in solid blocks, with zstd (with\n"
     "deflate for Windows), and every member gets a check that the installer\n"
     "compares before it writes a file; --level sets the level, --store\n"
     "writes the original format instead, byte for byte: uncompressed and\n"
     "unchecked.\n"
     "Every error of the script or the tree is reported, and then nothing is\n"
     "written; INSTALLER appears, with mode 0755, only when the whole build\n"
     "succeeded. It never replaces a file the build reads, by any path or\n"
     "link; inside DIR, OLD or NEW only an installer of an earlier build,\n"
     "which is left out.\n"
     "A Directory record whose parent no earlier record makes is an error.\n"
     "Warns when a Directory record in a KeepExisting section would send\n"
     "later files elsewhere in an update. --target windows puts a Windows\n"
     "stub in front, compresses with deflate, which the Windows stub that\n"
     "decodes carries, refuses names that Windows cannot hold, and warns\n"
     "once when the package makes symbolic links.\n"
     "--update OLD --from NEW packs only what changed from the release OLD\n"
     "to NEW: new and changed files (unchanged ones are left out), new\n"
     "directories, the deletion of files and the removal of directories NEW\n"
     "no longer has (a directory only when empty), NEW's dates and modes.\n"
     "Files matching a --keep PATTERN are the user's: never written over nor\n"
     "deleted; one that changed between the releases keeps the user's copy.\n"
     "The update names the files it writes over or deletes, with their size\n"
     "and hash, and runs only where they stand as OLD installed them:\n"
     "elsewhere it changes nothing and exits with status 2.\n",
     "velk-pack build demo.vpk -o setup\n"
     "velk-pack build --from dist -o setup --title \"Tiny wiki 1.2\"\n"
     "velk-pack build --from dist -o setup --keep CONFIG.DAT\n"
     "  --execute \"sh setup.sh\" --script-out dist.vpk\n"
     "velk-pack build demo.vpk -o setup.exe --target windows\n"
     "velk-pack build --from dist -o setup --level 9\n"
     "velk-pack build --update dist-1.0 --from dist-1.1 -o update-1.1\n"},
    {"list", "show each record of an installer",
     "velk-pack list [--wide | --json] INSTALLER\n",
     "Shows the package's texts, then each record's offset, kind, name (its\n"
     "long name, a link with its target, '/' between a path's parts), date,\n"
     "size and mode, then a summary, in 80 columns: a name longer than the\n"
     "room its line leaves is cut in the middle, an ellipsis for what is left\n"
     "out; --wide shows it whole. --json prints it all as one JSON document,\n"
     "for programs (docs/list.schema.json).\n"
     "Records that an update (CONFIG.DAT present) skips are marked, and so\n"
     "are files that an update puts in another directory. An update built\n"
     "with --update lists what it expects: each file's path, whether it\n"
     "replaces, deletes or keeps it, its size and XXH64.\n",
     "velk-pack list setup\n"
     "velk-pack list --json setup\n"},
    {"verify", "check an installer's structure and every member",
     "velk-pack verify INSTALLER\n",
     "Makes the installer's own checks: the records must chain from the\n"
     "trailer's offset exactly to the trailer, and every member, read and\n"
     "decoded, must match its check, and so must the program in front of\n"
     "them. Exit status 1, naming the place and the reason, every damaged\n"
     "member among them, when they do not.\n"
     "A signed Windows installer is read before its signature, which\n"
     "verify says is there and how many bytes it holds; the certificate\n"
     "is Windows' to judge.\n",
     "velk-pack verify setup\n"},
    {"extract", "write an installer's files into a directory",
     "velk-pack extract INSTALLER DIR\n",
     "Writes the files into DIR (created if missing) as a fresh installation\n"
     "would, running no command and deleting nothing; what solid blocks hold\n"
     "is decoded, and every member compared with its check. A name or a link that\n"
     "would lead out of DIR is refused, and no symbolic link inside DIR is\n"
     "followed.\n",
     "velk-pack extract setup unpacked\n"},
};

}  // namespace

// The span covers the static array itself, so it always has the table's four entries and never
// dangles.
std::span<const CommandText> command_texts() { return kCommands; }

// A linear search over the four entries with exact, case-sensitive byte comparison of the names:
// "verify" gives the third entry, while "Verify", "ver" or an empty name gives nullptr.
const CommandText* find_command_text(std::string_view name) {
  // The lambda takes `name` by reference, which is safe here because find_if has finished with it
  // before the function returns.
  auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const CommandText& c) { return c.name == name; });
  // find_if returns the end iterator when nothing matched, which becomes nullptr; otherwise the
  // iterator is itself a pointer into the static array, so the result outlives the call.
  return found == std::end(kCommands) ? nullptr : found;
}

// Defined outside the anonymous namespace so that it has the external linkage that the header's
// extern declaration needs; its text ends in a newline, like every other text here.
const std::string_view kIntroduction =
    "velk-pack makes self-extracting velk installers and looks inside them.\n";

// Adjacent literals are joined at compile time into one view. The last sentence is split into
// "...with the " and "usage.\n", so the space stays at the end of the first piece, and the whole
// text ends in a single newline.
const std::string_view kReference =
    "Scripts: UTF-8 text, one record a line, carried out in order. '#' starts\n"
    "a comment; keywords take any case; a word with blanks or '#' goes in\n"
    "double quotes. SOURCE is relative to the script's folder.\n"
    "  Overwrite                          later files replace existing ones\n"
    "  KeepExisting                       later files keep existing ones\n"
    "  Directory NAME [DATE TIME] [mode=OOO]  create NAME; files go there\n"
    "  File SOURCE [NAME] [DATE TIME] [mode=OOO]  a member file\n"
    "  Touch NAME DATE TIME               create if missing, set the date\n"
    "  Execute COMMAND LINE               run a command\n"
    "  Delete NAME                        remove a file\n"
    "  Link NAME TARGET [DATE TIME]       a symbolic link\n"
    "  Title TEXT, Description TEXT       row 1 of the screen\n"
    "  Notice TEXT                        row 2\n"
    "  StartName NAME, CompletionLine TEXT  the last line\n"
    "A Directory record makes one level: its parent must be made before it.\n"
    "In an update (CONFIG.DAT present) Directory, File and Touch records in a\n"
    "KeepExisting section are skipped.\n"
    "\n"
    "Names: UTF-8, up to 255 bytes a name and 4,095 a path; command lines up\n"
    "to 4,095 bytes. What does not fit a record (13 characters of code page\n"
    "437) travels in an extension record beside it. File, Touch and Link\n"
    "names are plain file names; Directory and Delete names are relative to\n"
    "the install directory, '/' or '\\' between levels, never absolute, never\n"
    "with '..'. A link's target is relative, its '..' parts first.\n"
    "Dates: local time YYYY-MM-DD HH:MM:SS, any year, to the second;\n"
    "HH:MM:SSZ is universal time.\n"
    "mode=OOO: permission bits in octal, set as tar sets them.\n"
    "A member stays below 4 GiB, an installer below 2 GiB.\n"
    "\n"
    "Exit status: 0 done; 1 failed, each problem in a line such as\n"
    "\"velk-pack: demo.vpk:7: what is wrong\"; 2 bad arguments, with the "
    "usage.\n";

}  // namespace velk::pack
