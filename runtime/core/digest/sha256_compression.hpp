// Which compression function SHA-256 runs: the processor's SHA extensions on x86-64 hosts that
// have them (several times faster over the long state texts that revision digests cover), the
// portable code everywhere else, the WebAssembly guest included. Both give the same digests; the
// tests switch to the portable code to compare them.
#pragma once

namespace tesmar::core::digest {

bool sha256_uses_processor_extensions();
void sha256_use_portable_code(bool portable);

}  // namespace tesmar::core::digest
