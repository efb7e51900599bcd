// Links planted where records name, as Windows shows them (reparse points:
// symbolic links and junctions, never followed) and as POSIX shows anyone
// else's: the installer's reaction to each on the in-memory file system,
// which treats them as the platforms do. Wine does not report its host's
// links as reparse points, so the Windows stub cannot meet one there.
#include <gtest/gtest.h>

#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using test::MemoryFileSystem;

// A link to a file and one to a directory, both outside the tree.
void plant_links(MemoryFileSystem& files) {
  for (const char* name : {"FILE.TXT", "KEPT.TXT", "TOUCH.TXT", "GONE.TXT"})
    files.plant_reparse_point(name, "../OUTSIDE/SECRET.TXT", false);
  for (const char* name : {"LINKDIR", "SUB", "LEFT"})
    files.plant_reparse_point(name, "../OUTSIDE", true);
}

bool is_plain_file(const MemoryFileSystem& files, const char* name) {
  return files.exists(name) && !files.node(name).link &&
         !files.node(name).directory;
}

TEST(PlantedLinksTest, EachRecordReplacesRemovesOrLeavesALinkNeverFollowsIt) {
  struct Case {
    const char* what;
    void (*add)(PayloadWriter& w);
    int status;
    bool (*holds)(const MemoryFileSystem& files);
  } cases[] = {
      {"a File writes a file in the link's place",
       [](PayloadWriter& w) {
         w.file("FILE.TXT", 0x21, 0, test::bytes_of("new"));
       },
       0,
       [](const MemoryFileSystem& f) {
         return is_plain_file(f, "FILE.TXT") && f.read("FILE.TXT") == "new";
       }},
      {"a kept File: a link is nothing to keep",
       [](PayloadWriter& w) {
         w.mode(RecordKind::KeepExisting);
         w.file("KEPT.TXT", 0x21, 0, test::bytes_of("new"));
       },
       0,
       [](const MemoryFileSystem& f) {
         return is_plain_file(f, "KEPT.TXT") && f.read("KEPT.TXT") == "new";
       }},
      {"a Touch makes an empty file in the link's place",
       [](PayloadWriter& w) { w.touch("TOUCH.TXT", 0x21, 0); },
       0,
       [](const MemoryFileSystem& f) {
         return is_plain_file(f, "TOUCH.TXT") &&
                f.node("TOUCH.TXT").date == 0x21;
       }},
      {"a Delete removes the link itself",
       [](PayloadWriter& w) { w.remove("GONE.TXT"); },
       0,
       [](const MemoryFileSystem& f) { return !f.exists("GONE.TXT"); }},
      {"a Delete through a link to a directory removes nothing",
       [](PayloadWriter& w) { w.remove("LINKDIR\\SECRET.TXT"); },
       0,
       [](const MemoryFileSystem& f) {
         return f.node("LINKDIR").reparse_point;
       }},
      {"a Directory makes a directory in the link's place",
       [](PayloadWriter& w) {
         w.directory("SUB");
         w.file("IN.TXT", 0x21, 0, test::bytes_of("in"));
       },
       0,
       [](const MemoryFileSystem& f) {
         return f.is_directory("SUB") && !f.node("SUB").link &&
                f.read("SUB/IN.TXT") == "in";
       }},
      {"a Directory through a link fails, and the files meant for it",
       [](PayloadWriter& w) {
         w.directory("LINKDIR\\NEW");
         w.file("IN.TXT", 0x21, 0, test::bytes_of("in"));
       },
       kExitFilesFailed,
       [](const MemoryFileSystem& f) {
         return f.node("LINKDIR").reparse_point && !f.exists("LINKDIR/NEW") &&
                !f.exists("LINKDIR/NEW/IN.TXT");
       }},
      {"a RemoveDirectory leaves a link to a directory",
       [](PayloadWriter& w) { w.remove_directory("LEFT"); },
       0,
       [](const MemoryFileSystem& f) { return f.node("LEFT").reparse_point; }},
      {"a Link takes a link's place",
       [](PayloadWriter& w) { w.link("LEFT", "FILE.TXT"); },
       0,
       [](const MemoryFileSystem& f) {
         return !f.node("LEFT").reparse_point &&
                f.node("LEFT").target == "FILE.TXT";
       }},
  };
  for (const Case& c : cases) {
    InstallerRun run;
    plant_links(run.files);
    InstallerImage image;
    c.add(image.writer());
    EXPECT_EQ(c.status, run.run(image)) << c.what;
    EXPECT_TRUE(c.holds(run.files)) << c.what;
  }
}

}  // namespace
}  // namespace velk
