#include "tools/build_command.h"

#include <vector>

#include "tools/file_io.h"
#include "tools/installer_builder.h"
#include "tools/installer_file.h"
#include "tools/script_parser.h"
#include "tools/tree_scan.h"

namespace velk::pack {
namespace {

Result<std::vector<unsigned char>> read_stub(
    const std::filesystem::path& path) {
  Result<std::vector<unsigned char>> bytes =
      read_regular_file(path, "the stub", kMaxInstallerSize);
  if (bytes && bytes->empty())
    return Error{path.string() + ": the stub is empty"};
  return bytes;
}

Result<Package> load_package(const BuildRequest& request) {
  if (request.script) return load_script(*request.script);
  return scan_tree(*request.tree);
}

}  // namespace

Status run_build(const BuildRequest& request, std::ostream& out,
                 std::ostream& terminal, bool terminal_is_tty) {
  Result<Package> package = load_package(request);
  if (!package) return Error{package.error()};
  Status held = check_names_for(request.target, *package);
  if (!held) return held;
  std::vector<unsigned char> other_stub;
  std::span<const unsigned char> stub;
  if (!request.stub) {
    Result<std::span<const unsigned char>> carried =
        carried_stub(request.target);
    if (!carried) return Error{carried.error()};
    stub = *carried;
  } else {
    Result<std::vector<unsigned char>> read = read_stub(*request.stub);
    if (!read) return Error{read.error()};
    other_stub = std::move(*read);
    stub = other_stub;
  }
  Result<PayloadCheck> built = build_installer(
      *package, stub, request.output, terminal_is_tty ? &terminal : nullptr);
  if (!built) return Error{built.error()};
  out << request.output.string() << ": " << describe_payload(*built) << '\n';
  return success();
}

}  // namespace velk::pack
