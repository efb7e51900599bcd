// Installers as a publisher ships them: a Windows installer signed by
// osslsigncode with a certificate made for the test, installed under Wine,
// listed, verified and extracted; the signature damaged in the ways a
// download or a hand can damage it; and the program in front of the payload
// changed by one byte, which only signing may do, and only where signing
// writes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "payload/program.h"
#include "tests/support/e2e.h"
#include "tests/support/pack_helpers.h"
#include "tests/support/signed_image.h"
#include "tests/support/wine.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

const char kInstaller[] = "SETUP.EXE";
const char kSignature[] = "the installer's signature table";

// Runs `program` with `arguments` in `dir`, as a shell would.
test::DetachedResult run(const TempDir& dir, const std::string& program,
                         const std::vector<std::string>& arguments) {
  return test::run_detached(program, dir.path().string(), {}, arguments);
}

int exit_status(const test::DetachedResult& result) {
  return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}

std::string signing_tools_unavailable() {
  for (const char* tool : {"/usr/bin/osslsigncode", "/usr/bin/openssl"})
    if (!fs::exists(tool))
      return std::string("skipped: ") + tool +
             " not found ('make deps' as root installs Debian's "
             "osslsigncode and openssl)";
  return "";
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string line_of(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  if (at == std::string::npos) return "";
  return text.substr(at + start.size(),
                     text.find('\n', at) - at - start.size());
}

// A source tree, a throwaway key and its self-signed certificate (made
// here: no key is kept anywhere), and installers built from the tree.
class SignedInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tools = signing_tools_unavailable();
    if (!tools.empty()) GTEST_SKIP() << tools;
    test::make_sample_tree(dir / "src");
    // Text enough that solid blocks pay for either decoder stub.
    std::string book;
    for (int line = 0; book.size() < 600 * 1024; ++line)
      book += "Line " + std::to_string(line) + " of the book, which " +
              (line % 3 ? "goes on" : "repeats itself") + ".\n";
    test::write_file(dir / "src" / "DOCS" / "BOOK.TXT", book);
    test::DetachedResult made = run(
        dir, "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
         "-out", "cert.pem", "-days", "2", "-subj", "/CN=velk test publisher"});
    ASSERT_EQ(0, exit_status(made)) << made.err;
  }

  // Builds an installer of the source tree for `target`; its path.
  std::string build(const std::string& name, const std::string& target,
                    std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"build",
                                     "--from",
                                     (dir / "src").string(),
                                     "-o",
                                     (dir / name).string(),
                                     "--target",
                                     target};
    args.insert(args.end(), more.begin(), more.end());
    test::PackResult built = test::run_pack(args);
    EXPECT_EQ(0, built.status) << built.err;
    return (dir / name).string();
  }

  // Signs `in` as a publisher does on a Linux build machine.
  std::string sign(const std::string& in, const std::string& out) {
    fs::remove(out);  // osslsigncode writes no file over another
    test::DetachedResult signed_ =
        run(dir, "/usr/bin/osslsigncode",
            {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256",
             "-in", in, "-out", out});
    EXPECT_EQ(0, exit_status(signed_)) << signed_.out << signed_.err;
    return out;
  }

  test::DetachedResult osslsigncode_verify(const std::string& file,
                                           bool trust_the_certificate) {
    std::vector<std::string> args = {"verify", "-in", file};
    if (trust_the_certificate) args.insert(args.end(), {"-CAfile", "cert.pem"});
    return run(dir, "/usr/bin/osslsigncode", args);
  }

  // Runs `bytes` as SETUP.EXE under Wine in a fresh directory.
  test::DetachedResult install_under_wine(const Bytes& bytes,
                                          const TempDir& target) {
    test::write_bytes(target / kInstaller, bytes);
    return test::run_under_wine(target, kInstaller);
  }

  TempDir dir;
};

// The whole road: built, signed, accepted by osslsigncode, installed under
// Wine, then listed, verified and extracted by velk-pack. Compressed
// installers (sealed, behind the deflate stub) and stored ones (the
// original format, behind the small stub) alike.
TEST_F(SignedInstallerTest, ASignedInstallerInstallsAndReadsAsBuilt) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  struct Build {
    const char* what;
    std::vector<std::string> options;
  };
  for (const Build& b :
       {Build{"compressed", {}}, Build{"stored", {"--store"}}}) {
    SCOPED_TRACE(b.what);
    std::string built = build("setup.exe", "windows", b.options);
    std::string signed_file = sign(built, (dir / "signed.exe").string());
    Bytes bytes = test::bytes_of(test::read_file(signed_file));
    ProgramLayout layout = test::layout_of(bytes);
    ASSERT_TRUE(layout.is_signed());
    EXPECT_EQ(fs::file_size(built) + (8 - fs::file_size(built) % 8) % 8,
              layout.table_at);

    // osslsigncode finds the signature good; only the trust in a
    // certificate nobody vouches for is missing, until it is given.
    test::DetachedResult untrusted = osslsigncode_verify(signed_file, false);
    EXPECT_NE(0, exit_status(untrusted));
    EXPECT_NE(std::string::npos,
              (untrusted.out + untrusted.err).find("self-signed certificate"))
        << untrusted.out << untrusted.err;
    std::string digest = line_of(untrusted.out, "Current message digest    : ");
    EXPECT_FALSE(digest.empty()) << untrusted.out;
    EXPECT_EQ(digest, line_of(untrusted.out, "Calculated message digest : "));
    test::DetachedResult trusted = osslsigncode_verify(signed_file, true);
    EXPECT_EQ(0, exit_status(trusted)) << trusted.out << trusted.err;
    EXPECT_NE(std::string::npos,
              trusted.out.find("Signature verification: ok"));

    TempDir target;
    test::DetachedResult installed = install_under_wine(bytes, target);
    EXPECT_EQ(0, exit_status(installed)) << installed.out << installed.err;
    EXPECT_TRUE(test::wait_for_renamed_installer_to_go(target.path()));
    EXPECT_EQ(test::capture_tree(dir / "src"),
              test::capture_tree(target.path()));

    test::PackResult listed = test::run_pack({"list", signed_file});
    EXPECT_EQ(0, listed.status) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("MANUAL.TXT")) << listed.out;
    test::PackResult verified = test::run_pack({"verify", signed_file});
    EXPECT_EQ(0, verified.status) << verified.err;
    EXPECT_NE(std::string::npos, verified.out.find(": sound, "))
        << verified.out;
    EXPECT_NE(
        std::string::npos,
        verified.out.find("; signed: " + std::to_string(layout.table_size) +
                          " signature bytes\n"))
        << verified.out;
    fs::remove_all(dir / "out");
    test::PackResult extracted =
        test::run_pack({"extract", signed_file, (dir / "out").string()});
    EXPECT_EQ(0, extracted.status) << extracted.err;
    EXPECT_EQ(test::capture_tree(dir / "src"), test::capture_tree(dir / "out"));
  }
}

// A signed installer damaged after it was signed: in a member, or in its
// signature, cut short or changed. The installer under Wine refuses it
// before it writes anything (status 2), verify names it (status 1), and
// extract makes nothing.
TEST_F(SignedInstallerTest, ADamagedSignedInstallerIsRefused) {
  VELK_SKIP_WITHOUT_WINE_DEFLATE();
  std::string signed_file =
      sign(build("setup.exe", "windows"), (dir / "signed.exe").string());
  const Bytes good = test::bytes_of(test::read_file(signed_file));
  const ProgramLayout layout = test::layout_of(good);
  const size_t table_at = layout.table_at;
  const size_t entry = layout.certificates_entry_at;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* named;  // by verify and by the installer
  };
  const Case cases[] = {
      {"a byte of a member",
       [&](Bytes& b) { b[(table_at + layout.image_end) / 2] ^= 0x04; },
       "solid block"},
      {"the signature cut short",
       [](Bytes& b) { b.erase(b.end() - 100, b.end()); }, kSignature},
      {"the signature cut off after its first certificate's header",
       [&](Bytes& b) { b.erase(b.begin() + table_at + 8, b.end()); },
       kSignature},
      {"bytes added after the signature",
       [](Bytes& b) { b.insert(b.end(), 16, 0); }, kSignature},
      {"the table's offset moved into the payload",
       [&](Bytes& b) {
         write_le32(static_cast<uint32_t>(table_at - 64), b.data() + entry);
         write_le32(static_cast<uint32_t>(b.size() - table_at + 64),
                    b.data() + entry + 4);
       },
       kSignature},
      {"the table's size zero",
       [&](Bytes& b) { write_le32(0, b.data() + entry + 4); }, kSignature},
      {"a byte of the padding before the table",
       [&](Bytes& b) { b[table_at - 1] = 0x01; }, kSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.change(bytes);
    test::write_bytes(dir / "damaged.exe", bytes);
    fs::remove_all(dir / "out");
    test::PackResult verified =
        test::run_pack({"verify", (dir / "damaged.exe").string()});
    EXPECT_EQ(1, verified.status);
    EXPECT_NE(std::string::npos, verified.err.find(c.named)) << verified.err;
    test::PackResult extracted = test::run_pack(
        {"extract", (dir / "damaged.exe").string(), (dir / "out").string()});
    EXPECT_EQ(1, extracted.status);
    // A damaged signature is found as the installer is opened.
    if (std::string(c.named) == kSignature) {
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
    TempDir target;
    test::DetachedResult installed = install_under_wine(bytes, target);
    EXPECT_EQ(2, exit_status(installed));
    EXPECT_NE(std::string::npos, installed.err.find(c.named))
        << installed.out << installed.err;
    EXPECT_EQ(std::set<std::string>{kInstaller}, names_in(target.path()));
  }
  // osslsigncode, too, finds the member's change.
  Bytes changed = good;
  changed[(table_at + layout.image_end) / 2] ^= 0x04;
  test::write_bytes(dir / "changed.exe", changed);
  EXPECT_NE(0, exit_status(osslsigncode_verify("changed.exe", true)));
}

// One byte changed in front of the payload, or in it: the Seal covers the
// program, all but what signing rewrites. Verify and the installer (under
// Wine for Windows, as it is for Linux) agree on each.
TEST_F(SignedInstallerTest, OnlySigningMayChangeTheProgram) {
  struct Case {
    const char* what;
    const char* target;
    std::function<void(Bytes&, const ProgramLayout&)> change;
    const char* named;  // "" when the installer is sound
  };
  auto text_of_the_program = [](Bytes& b, const ProgramLayout&) {
    std::string text = "Installation complete";
    auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
    ASSERT_NE(b.end(), at);
    at[5] ^= 0x01;
  };
  auto byte_of_a_member = [](Bytes& b, const ProgramLayout&) {
    b[b.size() - 3000] ^= 0x01;
  };
  const char* kProgram = "the installer's program differs from what was built";
  const Case cases[] = {
      {"the program's text", "linux", text_of_the_program, kProgram},
      {"a member", "linux", byte_of_a_member, "solid block"},
      {"the program's text", "windows", text_of_the_program, kProgram},
      {"the PE checksum", "windows",
       [](Bytes& b, const ProgramLayout& l) { b[l.checksum_at + 1] ^= 0x01; },
       ""},
      {"the certificate table entry, with no signature", "windows",
       [](Bytes& b, const ProgramLayout& l) {
         b[l.certificates_entry_at + 1] ^= 0x01;
       },
       kSignature},
      {"the checksum and the certificate table entry, as signing writes them",
       "windows",
       [](Bytes& b, const ProgramLayout&) { test::sign_like_authenticode(b); },
       ""},
      {"a member", "windows", byte_of_a_member, "solid block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + ": " + c.what);
    bool windows = std::string(c.target) == "windows";
    if (windows && !test::windows_deflate_tests_unavailable().empty()) continue;
    Bytes bytes = test::bytes_of(test::read_file(build("setup", c.target)));
    c.change(bytes, test::layout_of(bytes));
    test::write_bytes(dir / "changed", bytes);
    test::PackResult verified =
        test::run_pack({"verify", (dir / "changed").string()});
    bool sound = std::string(c.named).empty();
    EXPECT_EQ(sound ? 0 : 1, verified.status) << verified.err;
    EXPECT_NE(std::string::npos, verified.err.find(c.named)) << verified.err;
    // Extract opens the installer as the installer does: a changed
    // program or signature is refused before DIR is made.
    if (!sound && std::string(c.named) != "solid block") {
      fs::remove_all(dir / "out");
      EXPECT_EQ(1, test::run_pack({"extract", (dir / "changed").string(),
                                   (dir / "out").string()})
                       .status);
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
    TempDir target;
    int status = 0;
    std::string said;
    if (windows) {
      test::DetachedResult installed = install_under_wine(bytes, target);
      status = exit_status(installed);
      said = installed.err;
    } else {
      test::write_bytes(target / "SETUP", bytes);
      fs::permissions(target / "SETUP", fs::perms::owner_all);
      test::DetachedResult installed = test::run_detached(
          (target / "SETUP").string(), target.path().string());
      status = exit_status(installed);
      said = installed.err;
    }
    EXPECT_EQ(sound ? 0 : 2, status) << said;
    EXPECT_NE(std::string::npos, said.find(c.named)) << said;
    if (!sound) {
      EXPECT_EQ(1u, names_in(target.path()).size());
    }
  }
}

}  // namespace
}  // namespace velk
