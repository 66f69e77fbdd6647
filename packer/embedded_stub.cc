#include "packed_image.h"

// Defined by embedded_stub.S around the stub's bytes.
extern "C" const char veldor_stub_begin[];
extern "C" const char veldor_stub_end[];

namespace veldor {

std::string_view embedded_stub() {
  return {veldor_stub_begin, static_cast<size_t>(veldor_stub_end - veldor_stub_begin)};
}

}  // namespace veldor
