// Helpers for running the built installer end to end.
#pragma once

#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/test_files.h"

namespace velk::test {

// The bytes of the built stub.
std::vector<unsigned char> stub_bytes();
// The bytes of the built stub that decodes zstd.
std::vector<unsigned char> decoder_stub_bytes();

// A zone with summer time, so that a stamp's day decides its offset.
inline constexpr char kSummerTimeZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// A script for an Execute record ("sh W.SH") that holds the installer at its
// command until the test creates GO. It says it is there by creating HERE.
inline constexpr char kWaitScript[] =
    ": > HERE; while [ ! -f GO ]; do sleep 0.02; done\n";

// Options to run `dir`/SETUP on a terminal with `dir` as its directory.
PtyOptions setup_options(const TempDir& dir);

// Saves as `dir`/SETUP an installer that holds at its command (kWaitScript)
// with LATER.TXT to write after it: for ending a run in its middle.
void save_installer_held_at_a_command(const TempDir& dir);

// Waits until the installer's command has started (it created `marker`),
// and everything the installer drew before it is on the screen.
bool wait_for_command(PtySession& session, const TempDir& dir,
                      const std::string& marker = "HERE");

}  // namespace velk::test
