#include "evaluator-guest/embedded_module.hpp"

// The module file is assembled into read-only data as it is, so the program carries exactly
// the bytes the build produced.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global tesmar_evaluator_guest_bytes_begin\n"
    "tesmar_evaluator_guest_bytes_begin:\n"
    ".incbin \"" TESMAR_EVALUATOR_GUEST_WASM
    "\"\n"
    ".global tesmar_evaluator_guest_bytes_end\n"
    "tesmar_evaluator_guest_bytes_end:\n"
    ".previous\n");

extern "C" const std::uint8_t tesmar_evaluator_guest_bytes_begin[];
extern "C" const std::uint8_t tesmar_evaluator_guest_bytes_end[];

namespace tesmar::evaluator_guest {

std::span<const std::uint8_t> embedded_evaluator_module() {
  return {tesmar_evaluator_guest_bytes_begin, tesmar_evaluator_guest_bytes_end};
}

}  // namespace tesmar::evaluator_guest
