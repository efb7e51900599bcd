// The velk-pack command line: picks the command, checks its arguments and
// turns what it returns into messages and an exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velk::pack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// `args` leaves out the program's name. `err_is_terminal` lets a long build
// show its progress on `err`.
int run_velk_pack(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err, bool err_is_terminal = false);

}  // namespace velk::pack
