// The run markers and the lock on the install directory. The rules: only
// the installer that made a run marker takes an interrupted run up from it,
// and nothing else standing at a marker's name weakens a check or changes
// the decision; two installers never work in one directory at once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "payload/xxhash64.h"
#include "tests/support/block_image.h"
#include "tests/support/installer_run.h"

namespace velk {
namespace {

using test::InstallerImage;
using test::InstallerRun;
using test::MemoryFileSystem;
using test::snapshot;

const char kFreshMarker[] = ".velk-run-fresh";
const char kUpdateMarker[] = ".velk-run-update";
const char* const kMarkerNames[] = {kFreshMarker, kUpdateMarker};

const std::string kOld = "release 1\n";
const std::string kEdited = "release 1\nthe user's fix\n";

// Members with their checks and the Seal: the marker's identity covers
// their bytes.
void sealed_member(PayloadWriter& w, const std::string& name,
                   const std::string& bytes) {
  test::checked_member(w, name, test::bytes_of(bytes));
}

// An update that writes over PROG, which release 1 installed as kOld.
InstallerImage update_to(const std::string& prog) {
  InstallerImage image;
  PayloadWriter& w = image.writer();
  w.expectation(Expected::Replaced, kOld.size(),
                xxh64(kOld.data(), kOld.size()), "PROG");
  w.directory(".");
  sealed_member(w, "PROG", prog);
  w.seal();
  return image;
}

// A full installer whose KeepExisting section a fresh install carries out
// and an update skips.
InstallerImage full_installer(const std::string& prog) {
  InstallerImage image;
  PayloadWriter& w = image.writer();
  w.directory(".");
  sealed_member(w, "PROG", prog);
  w.mode(RecordKind::KeepExisting);
  sealed_member(w, "SETTINGS.CFG", "defaults");
  w.mode(RecordKind::Overwrite);
  w.seal();
  return image;
}

// What the markers of three installers hold: the one that runs, one with
// other records, and one built from the same tree with other bytes.
struct Markers {
  std::string own;
  std::string other_records;
  std::string other_bytes;
};

Markers markers_of(const std::function<InstallerImage(const std::string&)>&
                       build) {
  return {test::run_marker_of(build("release 2\n").finish()),
          test::run_marker_of(build("release 2, patched\n").finish()),
          test::run_marker_of(build("release 9\n").finish())};
}

struct Planted {
  const char* what;
  std::function<void(MemoryFileSystem&, const std::string& name,
                     const Markers&)>
      plant;
  bool own;         // the installer's own marker: the run takes it up
  bool directory;   // it cannot give way to the run's own marker
};

const Planted kPlanted[] = {
    {"this installer's marker",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.own);
     },
     true, false},
    {"an empty file",
     [](MemoryFileSystem& f, const std::string& name, const Markers&) {
       f.write(name, "");
     },
     false, false},
    {"the marker of an installer with other records",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.other_records);
     },
     false, false},
    {"the marker of an installer built from the same tree with other bytes",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.other_bytes);
     },
     false, false},
    {"this installer's marker with more after it",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.own + "x");
     },
     false, false},
    {"this installer's marker cut short",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.own.substr(0, m.own.size() - 1));
     },
     false, false},
    {"a link to a file that holds this installer's marker",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write("ELSEWHERE", m.own);
       f.link_create(kCurrentDir, name.c_str(), "ELSEWHERE", true);
     },
     false, false},
    {"a directory",
     [](MemoryFileSystem& f, const std::string& name, const Markers&) {
       f.make_directory(name);
     },
     false, true},
    {"a FIFO",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.own);
       f.make_special(name);
     },
     false, false},
    {"another user's file that holds this installer's marker",
     [](MemoryFileSystem& f, const std::string& name, const Markers& m) {
       f.write(name, m.own);
       f.give_to_another_user(name);
     },
     false, false},
};

std::string stray_line(const std::string& name) {
  return "velk-install: " + name +
         " here is not this installer's: nothing is taken up from it.\n";
}

TEST(RunMarkerTest, NoMarkerButItsOwnLetsAnUpdateSkipACheck) {
  // Release 1 installed, and the user has since changed PROG, which the
  // update writes over: the update must refuse, unless its own interrupted
  // run stands here (which may have written PROG halfway).
  Markers markers = markers_of(update_to);
  for (const Planted& planted : kPlanted) {
    for (const char* name : kMarkerNames) {
      std::string what = std::string(planted.what) + " as " + name;
      InstallerRun run;
      run.files.write("CONFIG.DAT", "the user's settings");
      run.files.write("PROG", kEdited);
      planted.plant(run.files, name, markers);
      auto before = snapshot(run.files);
      InstallerImage image = update_to("release 2\n");
      int status = run.run(image);
      if (planted.own) {
        EXPECT_EQ(0, status) << what << run.console.stderr_text;
        EXPECT_EQ("release 2\n", run.files.read("PROG")) << what;
        EXPECT_EQ("", run.console.stderr_text) << what;
        continue;
      }
      EXPECT_EQ(kExitRefused, status) << what;
      EXPECT_EQ(0u, run.console.stderr_text.find(stray_line(name)))
          << what << ": " << run.console.stderr_text;
      EXPECT_NE(std::string::npos,
                run.console.stderr_text.find("expects PROG as that release "
                                             "installed it, but it was "
                                             "changed"))
          << what;
      before[run.files.archive_path] = run.files.read(run.files.archive_path);
      EXPECT_EQ(before, snapshot(run.files)) << what;
    }
  }
}

TEST(RunMarkerTest, NoMarkerButItsOwnDecidesForAFullInstaller) {
  // A fresh directory: the KeepExisting section is carried out, unless the
  // installer's own interrupted run decided it was an update.
  Markers markers = markers_of(full_installer);
  for (const Planted& planted : kPlanted) {
    for (const char* name : kMarkerNames) {
      std::string what = std::string(planted.what) + " as " + name;
      bool as_update = std::string(name) == kUpdateMarker;
      InstallerRun run;
      planted.plant(run.files, name, markers);
      InstallerImage image = full_installer("release 2\n");
      int status = run.run(image);
      if (planted.directory && !as_update) {
        // It stands where the run's own marker goes: no run is begun.
        EXPECT_EQ(kExitFilesFailed, status) << what;
        EXPECT_EQ(stray_line(name) +
                      "velk-install: cannot create .velk-run-fresh in this "
                      "directory. Nothing was installed; make the directory "
                      "writable and run SETUP.EXE again.\n",
                  run.console.stderr_text)
            << what;
        EXPECT_FALSE(run.files.exists("PROG")) << what;
        continue;
      }
      EXPECT_EQ(0, status) << what << run.console.stderr_text;
      EXPECT_EQ("release 2\n", run.files.read("PROG")) << what;
      bool skipped = planted.own && as_update;
      EXPECT_EQ(!skipped, run.files.exists("SETTINGS.CFG")) << what;
      EXPECT_EQ(planted.own ? "" : stray_line(name), run.console.stderr_text)
          << what;
      // A marker that was not this installer's went; what a link there led
      // to stays.
      EXPECT_EQ(planted.directory, run.files.exists(name)) << what;
      EXPECT_FALSE(run.files.exists(kMarkerNames[0])) << what;
      if (run.files.exists("ELSEWHERE")) {
        EXPECT_EQ(markers.own, run.files.read("ELSEWHERE")) << what;
      }
    }
  }
}

TEST(RunMarkerTest, TheMarkerHoldsTheInstallersIdentityUntilTheRunSucceeds) {
  // Stopped by a failed write, the run keeps its marker: the installer's
  // identity, which the same installer takes up.
  InstallerRun run;
  run.files.make_directory("PROG");  // a File record that fails
  InstallerImage image = full_installer("release 2\n");
  EXPECT_EQ(kExitFilesFailed, run.run(image));
  EXPECT_EQ(test::run_marker_of(image.finish()),
            run.files.read(kFreshMarker));
  EXPECT_EQ(std::vector<std::string>{"put .velk-run-fresh"},
            run.files.calls_starting("put"));
}

// A second installer, started in the directory while the first one runs
// one of its commands.
struct Second {
  const char* what;
  bool same_installer;  // the first one's bytes: its marker is its own
};

TEST(RunLockTest, ASecondInstallerInTheDirectoryMeanwhileIsRefused) {
  for (const Second& second : {Second{"another installer", false},
                               Second{"the same installer again", true}}) {
    InstallerRun run;
    InstallerImage image;
    image.writer().directory(".");
    image.writer().execute("SECOND.EXE");
    image.writer().file("FIRST.TXT", 0, 0, test::bytes_of("first"));
    InstallerImage other;
    other.writer().directory(".");
    other.writer().file("SECOND.TXT", 0, 0, test::bytes_of("second"));
    const std::vector<unsigned char>& bytes =
        second.same_installer ? image.finish() : other.finish();
    run.files.write("SECOND.EXE", std::string(bytes.begin(), bytes.end()));
    int second_status = -1;
    test::MemoryConsole second_console;
    test::RecordingProcesses second_processes;
    auto buffers = std::make_unique<RunBuffers>();
    run.processes.during_command = [&] {
      Platform platform{second_console, run.files, second_processes};
      Installer installer(platform, *buffers, Decoders(), nullptr);
      second_status = installer.run("SECOND.EXE");
    };
    EXPECT_EQ(0, run.run(image)) << second.what;
    EXPECT_EQ(kExitFilesFailed, second_status) << second.what;
    EXPECT_EQ(
        "velk-install: another installer is at work in this directory. "
        "Nothing was installed; wait until it has ended, then run SECOND.EXE "
        "again.\n",
        second_console.stderr_text)
        << second.what;
    EXPECT_FALSE(run.files.exists("SECOND.TXT")) << second.what;
    EXPECT_TRUE(run.files.exists("SECOND.EXE")) << second.what;
    EXPECT_EQ("first", run.files.read("FIRST.TXT")) << second.what;
    EXPECT_EQ(0, second_console.clears) << second.what;
  }
}

TEST(RunLockTest, TheLockIsTheDirectorysAndGoesWithTheRun) {
  struct Case {
    const char* what;
    bool locked_elsewhere;
    bool no_locks;
    int status;
  };
  for (const Case& c : {Case{"held by another process", true, false,
                             kExitFilesFailed},
                        Case{"no locks on this file system", false, true, 0},
                        Case{"free", false, false, 0}}) {
    InstallerRun run;
    run.files.locked_elsewhere = c.locked_elsewhere;
    run.files.no_locks = c.no_locks;
    InstallerImage image;
    image.writer().directory(".");
    image.writer().file("A.TXT", 0, 0, test::bytes_of("a"));
    EXPECT_EQ(c.status, run.run(image)) << c.what;
    EXPECT_EQ(c.status == 0, run.files.exists("A.TXT")) << c.what;
    // Nothing stays open: the next run finds the directory free.
    EXPECT_EQ(0, run.files.open_files()) << c.what;
    EXPECT_EQ("lock", run.files.calls.front().substr(0, 4)) << c.what;
  }
}

}  // namespace
}  // namespace velk
