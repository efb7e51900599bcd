# Writes OUTPUT, a C++ source whose FUNCTION() (embedded_stub unless given)
# returns the bytes of INPUT. velk-pack carries the stubs it was built with
# this way, so that a copy of velk-pack on its own still makes working
# installers.
if(NOT FUNCTION)
  set(FUNCTION embedded_stub)
endif()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embed_file: ${INPUT} does not exist")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the source readable by tools that choke on
# megabyte-long lines.
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from a velk-install that was built with this velk-pack.
#include \"tools/embedded_stub.h\"

namespace velk::pack {
namespace {
const unsigned char kStub[] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() { return kStub; }

}  // namespace velk::pack
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
